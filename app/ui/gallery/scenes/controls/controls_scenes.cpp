/*
 * Builds four gallery pages that show the shared controls in fixed sample states. Each page
 * function makes a KavGalleryPage from the context and fills its body from top to bottom, putting
 * a caption above each group of samples; caption(), row() and pictureGrid() make the recurring
 * pieces. Pieces are created with new and no parent, and the layout they are added to gives them
 * one, so a piece left out of a layout has no owner. Tap and menu handlers are empty, as the pages
 * only need to look right. The registration function at the end hands the page functions to the
 * registry.
 */
#include "varnel/ui/gallery/scenes/controls/controls_scenes.h"

#include "varnel/ui/controls/kav_context_menu.h"
#include "varnel/ui/controls/kav_controls_metrics.h"
#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/controls/kav_status_hint.h"
#include "varnel/ui/controls/status_assets.h"
#include "varnel/ui/controls/status_l10n.h"
#include "varnel/ui/controls/status_pictures.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_gallery_page.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

// Spacing of the scene pages themselves (not of any control).
struct SceneMetrics {
    static constexpr int kGap = 16;
    static constexpr int kSmallGap = 8;
    static constexpr int kCaptionSize = 12;
    static constexpr int kTileWidth = 132;
    // The pictures take the first 32 px (8 above, 24 of picture), which leaves 26 px for the
    // caption; a larger picture needs a taller tile.
    static constexpr int kTileHeight = 58;
    static constexpr int kStandardTile = 24;
    // The difference to kStandardTile is even, so the small picture can be centred against the
    // large one on whole pixels.
    static constexpr int kSmallTile = 16;
    static constexpr int kFieldWidth = 320;
    static constexpr int kListHeight = 120;
    static constexpr int kNameSize = 14;
    // The orb sizes the screens use: video play, and the paste overlay's send.
    static constexpr int kPlayOrb = 52, kPlayGlyph = 22;
    static constexpr int kSendOrb = 40, kSendGlyph = 18;
};
using S = SceneMetrics;

// Plain text keeps markup characters in a caption visible as typed. The colour is set on a copy of
// the label's palette, which leaves its other roles as they were.
QLabel *caption(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(KavType::sansStyle({.size = S::kCaptionSize, .weight = KavWeight::semibold}).font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kav().textSecondary);
    label->setPalette(palette);
    return label;
}

// Lays widgets side by side in a new holder. The layout already belongs to the holder, so each
// widget added becomes its child; the holder itself has no parent until the caller adds it to a
// layout.
QWidget *row(std::initializer_list<QWidget *> widgets, int gap = S::kGap)
{
    auto *holder = new QWidget;
    auto *line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(gap);
    for (QWidget *widget : widgets)
        line->addWidget(widget, 0, Qt::AlignVCenter);
    // Takes up the spare width, so the widgets stay together at the left.
    line->addStretch(1);
    return holder;
}

// One picture at 24 and 16 px with its caption.
class PictureTile final : public QWidget {
public:
    PictureTile(QString path, QString label) : path_(std::move(path)), label_(std::move(label))
    {
        // Fixed, because pictureGrid() works out its number of columns from this same width.
        setFixedSize(S::kTileWidth, S::kTileHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(c.border, 1));
        painter.setBrush(c.bgElevated);
        // A 1 px pen is centred on the path, so half a pixel of inset on each side puts the border
        // on whole pixels and keeps it inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), KavInputMetrics::kRadius,
                                KavInputMetrics::kRadius);
        // Sizes below are in logical pixels; the ratio goes along so that the picture can match
        // the screen's density.
        const qreal dpr = devicePixelRatioF();
        painter.drawPixmap(S::kSmallGap, S::kSmallGap, statusPicture(path_, S::kStandardTile, dpr));
        // The small picture starts at x = 8 * 2 + 24 = 40 and y = 8 + (24 - 16) / 2 = 12, level
        // with the middle of the large one.
        painter.drawPixmap(S::kSmallGap * 2 + S::kStandardTile, S::kSmallGap + (S::kStandardTile - S::kSmallTile) / 2,
                           statusPicture(path_, S::kSmallTile, dpr));
        painter.setPen(c.text);
        painter.setFont(KavType::sansStyle({.size = S::kCaptionSize}).font);
        // The caption gets the room below the large picture, 116 by 26 px from y = 32. It is cut
        // with an ellipsis at that same width, measured with the font just set, so the font has to
        // be set first.
        painter.drawText(QRectF(S::kSmallGap, S::kStandardTile + S::kSmallGap, width() - 2 * S::kSmallGap,
                                height() - S::kStandardTile - S::kSmallGap),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetricsF(painter.font()).elidedText(label_, Qt::ElideRight, width() - 2 * S::kSmallGap));
    }

private:
    QString path_;
    QString label_;
};

// Fills a grid row by row with one tile for each path and caption pair. The width is that of the
// whole page, so the page's padding is taken off here.
QWidget *pictureGrid(const QList<QPair<QString, QString>> &tiles, int width)
{
    auto *grid = new QWidget;
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(S::kSmallGap);
    // n tiles need only n - 1 gaps, so one gap is added to the room before dividing. With 552 px
    // inside the padding, (552 + 8) / (132 + 8) gives 4 columns, which fill it exactly; without
    // the added gap it would be 3. A very narrow page still gets one column, which also keeps the
    // divisions below from dividing by zero.
    const int columns =
        std::max(1, (width - 2 * KavGalleryPage::kPadding + S::kSmallGap) / (S::kTileWidth + S::kSmallGap));
    for (int i = 0; i < tiles.size(); ++i)
        layout->addWidget(new PictureTile(tiles[i].first, tiles[i].second), i / columns, i % columns);
    // This column lies one past the last tile and takes the spare width, so the tiles keep to the
    // left at an even spacing.
    layout->setColumnStretch(columns, 1);
    return grid;
}

// Both grids are filled from the status tables, so a status added to a table shows up here without
// a change to this page.
QWidget *statusesScene(const KavGalleryContext &ctx)
{
    auto *page = new KavGalleryPage(ctx, QStringLiteral("Presence pictures"));
    QVBoxLayout *body = page->body();
    body->setSpacing(S::kSmallGap);
    QList<QPair<QString, QString>> standard;
    for (const StandardStatus &status : standardStatuses())
        standard.append({status.assetPath(), stdStatusLabel(UiLanguage::English, status.id)});
    // Offline is appended by hand and so comes last, after the entries of the table.
    standard.append({standardStatusIcon(QStringLiteral("offline")), QStringLiteral("Offline")});
    body->addWidget(caption(QStringLiteral("Standard statuses")));
    body->addWidget(pictureGrid(standard, ctx.width));
    QList<QPair<QString, QString>> extended;
    for (const XStatusAsset &asset : xStatusAssets())
        extended.append({asset.assetPath(), asset.caption});
    // The unset picture and the birthday picture are appended by hand too, with captions of their
    // own.
    extended.append({kXStatusUnsetAsset, QStringLiteral("No x-status")});
    extended.append({kBirthdayAsset, kBirthdayTitle.in(UiLanguage::English)});
    body->addSpacing(S::kSmallGap);
    body->addWidget(caption(QStringLiteral("Extended statuses")));
    body->addWidget(pictureGrid(extended, ctx.width));
    body->addSpacing(S::kSmallGap);
    body->addWidget(caption(QStringLiteral("Beside a name")));
    auto *name = new QLabel(QStringLiteral("Mira Okafor"));
    name->setFont(KavType::sansStyle({.size = S::kNameSize, .weight = KavWeight::semibold}).font);
    auto *inlineIcons = new KavXStatusInline(UiLanguage::English);
    inlineIcons->setStatus(xStatusAssetById(QStringLiteral("status_038")), true, QStringLiteral("Coffee break"), {});
    // The gap of 0 adds no space between the name and the icons, so the distance seen is the one
    // the widgets bring themselves.
    body->addWidget(row({name, inlineIcons}, 0));
    return page;
}

// Shows the fields in their different states: the first sign-in field has only a hint, the second
// a value, and the third an obscured value. The search boxes likewise come empty and filled.
QWidget *inputsScene(const KavGalleryContext &ctx)
{
    auto *page = new KavGalleryPage(ctx, QStringLiteral("Inputs and search"));
    QVBoxLayout *body = page->body();
    body->setSpacing(S::kSmallGap);
    body->addWidget(caption(QStringLiteral("Sign-in fields")));
    auto *user = new KavLoginTextInput;
    user->setHint(QStringLiteral("Username"));
    auto *filled = new KavLoginTextInput;
    filled->setValue(QStringLiteral("mira@varnel.chat"));
    auto *password = new KavLoginTextInput;
    password->setObscure(true);
    password->setValue(QStringLiteral("correct horse"));
    for (QWidget *field :
         {static_cast<QWidget *>(user), static_cast<QWidget *>(filled), static_cast<QWidget *>(password)}) {
        // A maximum and not a fixed width, so the field can still shrink on a narrow page.
        field->setMaximumWidth(S::kFieldWidth);
        body->addWidget(field);
    }
    body->addSpacing(S::kSmallGap);
    body->addWidget(caption(QStringLiteral("Extended-status description")));
    // The decoration is passed as a function, so it is made from the colours and the hint that the
    // field hands in.
    auto *description = new KavDecoratedField(
        [](const KavColors &c, const QString &hint) { return KavInputDecorations::statusDescription(c, hint); });
    description->setHint(QStringLiteral("What are you up to?"));
    description->setTextStyle(KavType::sansStyle({.size = KavInputMetrics::kStatusHintSize}));
    description->setMaximumWidth(S::kFieldWidth);
    body->addWidget(description);
    body->addSpacing(S::kSmallGap);
    body->addWidget(caption(QStringLiteral("Search boxes")));
    auto *compact = new KavSearchField;
    compact->setHint(QStringLiteral("Search chats"));
    auto *large = new KavSearchField;
    // Only the large box gets its own metrics; the compact one keeps the defaults of
    // KavSearchField.
    large->setMetrics(KavSearchFieldMetrics::kLargeHeight, KavSearchFieldMetrics::kLargeFont,
                      KavSearchFieldMetrics::kDefaultTrailing);
    large->lineEdit()->setText(QStringLiteral("invoice from march"));
    for (QWidget *field : {static_cast<QWidget *>(compact), static_cast<QWidget *>(large)}) {
        field->setMaximumWidth(S::kFieldWidth + S::kGap);
        body->addWidget(field);
    }
    return page;
}

QWidget *controlsScene(const KavGalleryContext &ctx)
{
    auto *page = new KavGalleryPage(ctx, QStringLiteral("Shared controls"));
    QVBoxLayout *body = page->body();
    body->setSpacing(S::kSmallGap);
    body->addWidget(caption(QStringLiteral("Glossy button, orbs and logo")));
    auto *play = new KavLimeOrb(new KavOrbGlyph(QStringLiteral("play"), S::kPlayGlyph), S::kPlayOrb);
    play->setOnTap([] {});
    auto *send = new KavLimeOrb(new KavOrbGlyph(QStringLiteral("send"), S::kSendGlyph), S::kSendOrb);
    send->setOnTap([] {});
    auto *disabled = new KavLimeOrb(new KavOrbGlyph(QStringLiteral("send"), S::kSendGlyph), S::kSendOrb);
    // Has a tap handler like the orb before it, so being disabled is the only difference between
    // the two.
    disabled->setOnTap([] {});
    disabled->setEnabled(false);
    body->addWidget(row({new KavGlossyButton(QStringLiteral("Add contact")), play, send, disabled, new VarnelLogo}));
    body->addSpacing(S::kSmallGap);
    body->addWidget(caption(QStringLiteral("Section")));
    // The top margin comes to 16 / 2 + 8 = 16, the same as the other three sides.
    auto *section = new KavSection(QMargins(S::kGap, S::kGap / 2 + S::kSmallGap, S::kGap, S::kGap));
    auto *list = new QListWidget;
    list->setFrameShape(QFrame::NoFrame);
    // The fixed height makes the list scroll inside the section when its rows need more than 120
    // px, instead of stretching the page.
    list->setFixedHeight(S::kListHeight);
    applyKavScrollBehavior(list);
    for (const XStatusAsset &asset : xStatusAssets())
        list->addItem(asset.caption);
    QPalette palette = list->palette();
    // The list would otherwise fill its viewport with the base colour and hide the section's own
    // background.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, kav().text);
    list->setPalette(palette);
    section->content()->addWidget(caption(QStringLiteral("Extended statuses")));
    section->content()->addWidget(list);
    section->setMaximumWidth(S::kFieldWidth + S::kGap);
    body->addWidget(section);
    body->addSpacing(S::kSmallGap);
    body->addWidget(caption(QStringLiteral("Feedback guide")));
    auto *guide = new KavFeedbackGuide;
    guide->setGuide(QStringLiteral("Tell us what went wrong:\n• Open this chat\n• Describe what you saw\n"
                                   "• Attach the log if asked"),
                    QStringLiteral("The log stays on this computer until you send it."));
    guide->setSend(QStringLiteral("Send feedback"), [] {});
    body->addWidget(guide);
    return page;
}

// Places the menus and the card directly on the page, each in a holder with room for its shadow,
// so no popup has to be opened to see them.
QWidget *popupScene(const KavGalleryContext &ctx)
{
    auto *page = new KavGalleryPage(ctx, QStringLiteral("Chat menu and status card"));
    QVBoxLayout *body = page->body();
    body->setSpacing(S::kSmallGap);
    const auto framed = [](QWidget *menu) {
        // Shown as a linked popup shows it: the body in the room its shadow needs.
        auto *holder = new QWidget;
        auto *box = new QVBoxLayout(holder);
        // Rounded up so that a fraction of a pixel is not lost. An extent of 20.5 gives 21 px at
        // the sides and below, and 21 / 2 = 10 px above.
        const int margin = qCeil(kavPopupFrameExtent());
        box->setContentsMargins(margin, margin / 2, margin, margin);
        menu->setFixedWidth(KavPopupMetrics::kWidth);
        box->addWidget(menu);
        return holder;
    };
    auto *full = new KavChatActionMenu(
        {.canVerify = true, .onVerify = [] {}, .canCall = true, .onCall = [] {}, .onDelete = [] {}, .onClose = [] {}},
        UiLanguage::English);
    // Built with the same actions as the full menu, so the delete row is the only thing that
    // differs between the two.
    auto *armed = new KavChatActionMenu(
        {.canVerify = true, .onVerify = [] {}, .canCall = true, .onCall = [] {}, .onDelete = [] {}, .onClose = [] {}},
        UiLanguage::English);
    // Sets the armed wording directly on the row, so the state shows without a click.
    armed->deleteRow()->setLabel(kMenuDeleteArmed.in(UiLanguage::English), true);
    // The verify and call members are left out and keep their default values, which leaves the
    // delete and close handlers as the only ones given.
    auto *group = new KavChatActionMenu({.onDelete = [] {}, .onClose = [] {}}, UiLanguage::Russian);
    body->addWidget(caption(QStringLiteral("Conversation menu · armed delete")));
    body->addWidget(row({framed(full), framed(armed)}, 0));
    body->addWidget(caption(QStringLiteral("Group chat (Russian)")));
    body->addWidget(row({framed(group)}, 0));
    body->addWidget(caption(QStringLiteral("Status card")));
    auto *card =
        new KavStatusHintCard(QStringLiteral("Coffee break"), QStringLiteral("Back in ten, ping me if urgent"));
    // The width is fixed, so the height has to be asked for that width; a longer text can wrap
    // onto more lines.
    card->setFixedSize(KavStatusHintMetrics::kCardWidth, card->heightForWidth(KavStatusHintMetrics::kCardWidth));
    // The card's shadow is drawn around it: give it the same room the menus have.
    auto *cardHolder = new QWidget;
    auto *cardBox = new QVBoxLayout(cardHolder);
    const int cardMargin = qCeil(KavStatusHintMetrics::kShadowBlur + KavStatusHintMetrics::kShadowOffset);
    cardBox->setContentsMargins(cardMargin, cardMargin / 2, cardMargin, cardMargin);
    cardBox->addWidget(card);
    body->addWidget(row({cardHolder}, 0));
    return page;
}

} // namespace

// Each entry has an id, a description and the function that builds the page. Only the functions
// are handed over, so no page is built here.
void registerControlsScenes(KavGalleryRegistry &registry)
{
    registry.add({QStringLiteral("controls"), QStringLiteral("Glossy button, orbs, section, feedback guide, logo"),
                  controlsScene});
    registry.add(
        {QStringLiteral("inputs"), QStringLiteral("Sign-in fields, status description, search boxes"), inputsScene});
    registry.add(
        {QStringLiteral("statuses"), QStringLiteral("Every presence picture with its caption"), statusesScene});
    registry.add({QStringLiteral("popup"), QStringLiteral("The chat action menu and the status card"), popupScene});
}

} // namespace varnel::ui
