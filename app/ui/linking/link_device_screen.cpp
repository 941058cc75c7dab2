/*
 * Builds the card's widgets once and fits them to the window by laying them out again at a scale.
 * A resize leads to placeCard(), which measures the column at full size, picks a scale no larger
 * than 1, has applyScale() set fonts, gaps and sizes, and centres the card. The offer's text goes
 * straight to the QR box, and clicks go out through the callbacks given to the constructor.
 */
#include "varnel/ui/linking/link_device_screen.h"

#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/linking/kav_link_label.h"
#include "varnel/ui/linking/kav_link_text_button.h"
#include "varnel/ui/linking/kav_linking_metrics.h"
#include "varnel/ui/linking/kav_qr_box.h"
#include "varnel/ui/linking/linking_texts.h"
#include "varnel/ui/signin/login_screen.h"
#include "varnel/ui/signin/login_widgets.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace varnel::ui {

using LM = KavLinkScreenMetrics;
namespace T = linking_text;

namespace {

int scaled(qreal px, qreal scale)
{
    // Rounds to the nearest pixel, halves upward for positive sizes: 15 at 0.5 is 7.5 and gives 8.
    return int(std::lround(px * scale));
}

QFont sans(qreal px, int weight)
{
    return KavType::sansStyle({.size = px, .weight = weight}).font;
}

} // namespace

// The card: the sign-in screen's decoration around the column.
class LinkDeviceScreen::Card final : public QWidget {
public:
    explicit Card(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        kavRepaintOnThemeChange(this);
    }
    // Written by applyScale() and read at the next paint, so the decoration shrinks together with
    // the column.
    qreal scale = 1;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintLoginCard(painter, QRectF(rect()), scale);
    }
};

LinkDeviceScreen::LinkDeviceScreen(LinkDeviceScreenActions actions, UiLanguage language, QWidget *parent)
    : QWidget(parent), actions_(std::move(actions))
{
    kavRepaintOnThemeChange(this);
    card_ = new Card(this);
    column_ = new QVBoxLayout(card_);
    column_->setSpacing(0);

    // The order of this row matters: stretch, logo, gap, wordmark, stretch. applyScale() finds the
    // gap by its index, 2, so an item added before it would make that lookup hit something else.
    auto *brand = new QHBoxLayout;
    brand->setSpacing(0);
    brand->addStretch(1);
    logo_ = new VarnelLogo(card_);
    brand->addWidget(logo_, 0, Qt::AlignVCenter);
    brand->addSpacing(LM::kLogoGap);
    wordmark_ = new KavLoginWordmark(card_);
    brand->addWidget(wordmark_, 0, Qt::AlignVCenter);
    brand->addStretch(1);

    heading_ = makeKavLinkLabel(T::kHeading.in(language), LM::kHeadingPx, 600, &KavColors::text, card_);
    instructions_ =
        makeKavLinkLabel(T::kInstructions.in(language), LM::kInstructionsPx, 400, &KavColors::textSecondary, card_);
    qr_ = new KavQrBox(card_);
    qr_->setAccessibleName(T::kWaitingForOffer.in(language));
    scanPrompt_ = makeKavLinkLabel(T::kScanPrompt.in(language), LM::kPromptPx, 400, &KavColors::textSecondary, card_);
    scan_ = new KavLinkTextButton(T::kScanButton.in(language), QStringLiteral("scan"), card_);
    restorePrompt_ =
        makeKavLinkLabel(T::kRestorePrompt.in(language), LM::kPromptPx, 400, &KavColors::textSecondary, card_);
    restore_ = new KavLinkTextButton(T::kRestoreButton.in(language), QStringLiteral("key-round"), card_);
    signOut_ = new KavLinkTextButton(T::kSignOut.in(language), {}, card_);
    // The labels join the column without an alignment of their own and so take its full width;
    // centring has to happen inside each label.
    for (QLabel *label : {heading_, instructions_, scanPrompt_, restorePrompt_})
        label->setAlignment(Qt::AlignHCenter);

    // The callbacks run from copies: one of them may replace this screen.
    connect(scan_, &QAbstractButton::clicked, this, [this] {
        // A callback may be left unset, and the click then does nothing.
        const auto onScan = actions_.onScanInstead;
        if (onScan)
            onScan(this);
    });
    connect(restore_, &QAbstractButton::clicked, this, [this] {
        const auto onRestore = actions_.onRestoreFromPhrase;
        if (onRestore)
            onRestore(this);
    });
    connect(signOut_, &QAbstractButton::clicked, this, [this] {
        const auto onSignOut = actions_.onSignOut;
        if (onSignOut)
            onSignOut();
    });
    // The brand row has to be item 0 of the column, because applyScale() keeps that item and
    // throws away the ones after it. The scale is applied last, as it touches every widget created
    // above.
    column_->addLayout(brand);
    applyScale(1);
}

void LinkDeviceScreen::applyScale(qreal scale)
{
    // Each size below is worked out from the full-size metric, not from the current one, so
    // repeated calls do not add up: going to 0.8 and back to 1 restores the first layout.
    scale_ = scale;
    card_->scale = scale;
    // The column is rebuilt from the same widgets with the gaps at this scale.
    while (column_->count() > 1)
        delete column_->takeAt(1);
    const auto add = [&](QWidget *widget, int gapBefore, Qt::Alignment align = {}) {
        // A gap of 0 adds no spacer, which puts a button directly under the prompt it answers.
        if (gapBefore > 0)
            column_->addSpacing(scaled(gapBefore, scale));
        column_->addWidget(widget, 0, align);
    };
    add(heading_, LM::kHeadingGap);
    add(instructions_, LM::kInstructionsGap);
    add(qr_, LM::kCodeGap, Qt::AlignHCenter);
    add(scanPrompt_, LM::kPromptGap);
    add(scan_, 0, Qt::AlignHCenter);
    add(restorePrompt_, LM::kButtonGap);
    add(restore_, 0, Qt::AlignHCenter);
    add(signOut_, LM::kButtonGap, Qt::AlignHCenter);
    column_->setContentsMargins(scaled(LM::kPadH, scale), scaled(LM::kPadV, scale), scaled(LM::kPadH, scale),
                                scaled(LM::kPadV, scale));
    // The brand row survives the rebuild, so its gap is resized in place. The casts and the index
    // rely on the order in which the constructor filled the row.
    static_cast<QHBoxLayout *>(column_->itemAt(0)->layout())
        ->itemAt(2)
        ->spacerItem()
        ->changeSize(scaled(LM::kLogoGap, scale), 0);

    logo_->setFixedSize(scaled(LM::kLogoSize, scale), scaled(LM::kLogoSize, scale));
    wordmark_->setScale(scale);
    heading_->setFont(sans(LM::kHeadingPx * scale, KavWeight::semibold));
    instructions_->setFont(sans(LM::kInstructionsPx * scale, KavWeight::regular));
    scanPrompt_->setFont(sans(LM::kPromptPx * scale, KavWeight::regular));
    restorePrompt_->setFont(sans(LM::kPromptPx * scale, KavWeight::regular));
    // A changed scale makes the box drop its rendered code, which is drawn anew at the new size
    // instead of being stretched.
    qr_->setScale(scale);
    for (KavLinkTextButton *button : {scan_, restore_, signOut_})
        button->setScale(scale);
    // Drops the column's cached sizes, since placeCard() measures it straight after this call.
    column_->invalidate();
}

int LinkDeviceScreen::naturalCardHeight(int width)
{
    // The height includes the padding and holds only for the scale applied last, so callers set
    // the scale first.
    return column_->totalHeightForWidth(width);
}

void LinkDeviceScreen::placeCard()
{
    const int width = std::min(this->width() - 2 * LM::kOuterMargin, LM::kCardMaxWidth);
    const int room = height() - 2 * LM::kOuterMargin;
    // With no room inside the margins the card keeps its last geometry and scale, and the division
    // below never sees a zero or negative height.
    if (width <= 0 || room <= 0)
        return;
    // Measured at full size; shrunk as a whole only when the window is too short for it.
    if (scale_ != 1)
        applyScale(1);
    const int natural = naturalCardHeight(width);
    // With a room of 500 and a natural height of 625 the scale is 0.8, and a card 384 wide becomes
    // 307.
    const qreal scale = natural > room ? qreal(room) / natural : 1;
    if (scale != 1)
        applyScale(scale);
    const int cardWidth = scaled(width, scale);
    // Rounded sizes and line breaks do not shrink in exact proportion, so the height is measured
    // again at the new width. The cap at the room keeps the outer margin if the result is still a
    // little too tall.
    const int cardHeight = std::min(naturalCardHeight(cardWidth), std::max(room, 1));
    card_->setGeometry((this->width() - cardWidth) / 2, (height() - cardHeight) / 2, cardWidth, cardHeight);
}

void LinkDeviceScreen::setQrPayload(const std::optional<QString> &payload)
{
    // The box keeps an empty text as none, so qrPayload() returns none after it. The box's size
    // does not depend on the payload, so the card need not be placed again.
    qr_->setPayload(payload);
}

std::optional<QString> LinkDeviceScreen::qrPayload() const
{
    return qr_->payload();
}

QWidget *LinkDeviceScreen::card() const
{
    return card_;
}

QAbstractButton *LinkDeviceScreen::scanButton() const
{
    return scan_;
}

QAbstractButton *LinkDeviceScreen::restoreButton() const
{
    return restore_;
}

QAbstractButton *LinkDeviceScreen::signOutButton() const
{
    return signOut_;
}

QSize LinkDeviceScreen::sizeHint() const
{
    // Asks for the card at its widest plus the margin on both sides: 384 and twice 20 make 424.
    const int width = LM::kCardMaxWidth + 2 * LM::kOuterMargin;
    return QSize(width, column_->totalHeightForWidth(LM::kCardMaxWidth) + 2 * LM::kOuterMargin);
}

void LinkDeviceScreen::resizeEvent(QResizeEvent *)
{
    // This is the only call of placeCard(). Qt sends a pending resize event before a widget is
    // first shown, so the card is in place by then.
    placeCard();
}

void LinkDeviceScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The card is a translucent child, so this background shows wherever the card paints nothing.
    painter.fillRect(rect(), kav().desktopBg(QRectF(rect())));
}

} // namespace varnel::ui
