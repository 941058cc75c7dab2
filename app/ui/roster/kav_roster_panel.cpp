#include "varnel/ui/roster/kav_roster_panel.h"

#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_notice_card.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/roster/kav_roster_footer.h"
#include "varnel/ui/roster/roster_metrics.h"
#include "varnel/ui/roster/roster_texts.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

using P = KavRosterPanelMetrics;
namespace T = roster_text;

struct ViewText {
    const char *glyph;
    UiText placeholder;
    UiText action; // what the header's glyph button does, as a screen reader names it
};

// Search placeholders, header glyphs and their actions per view, in the enum's order; the titles
// are the views' names.
constexpr ViewText kViews[] = {
    {"page-pencil", T::kSearchChats, T::kNewChat},
    {"", T::kSearchCalls, {}},
    {"plus", T::kSearchRooms, T::kNewRoom},
    {"mail", T::kSearchMail, T::kNewMail},
    {"file-text", T::kSearchNotes, T::kNewNote},
    {"calendar", T::kSearchCalendar, T::kNewEvent},
    {"bell", T::kSearchReminders, T::kNewReminder},
    {"bot", T::kSearchAgentMail, T::kNewMail},
    {"search", T::kSearchEverything, T::kSearch},
    {"user-plus", T::kSearchContacts, T::kAddContact},
    {"", T::kSearchChats, {}},
};

// A square ink button with a line glyph, 6-px corners and a hover tint.
class PanelButton final : public KavPaintedButton {
public:
    PanelButton(QString glyph, QWidget *parent) : KavPaintedButton(parent), glyph_(std::move(glyph))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    void setGlyph(const QString &glyph, int size, int glyphSize)
    {
        glyph_ = glyph;
        glyphSize_ = glyphSize;
        setFixedSize(size, size);
        update();
    }
    QString glyph() const { return glyph_; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isOver() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(isDown() ? kav().pressedBg : kav().hoverTint);
            p.drawRoundedRect(QRectF(rect()), P::kActionRadius, P::kActionRadius);
        }
        const QRectF box((width() - glyphSize_) / 2.0, (height() - glyphSize_) / 2.0, glyphSize_, glyphSize_);
        paintKavIcon(p, glyph_, box, kav().textSecondary, P::kGlyphStroke * 24.0 / glyphSize_);
    }

private:
    QString glyph_;
    int glyphSize_ = P::kGlyph;
};

// The body of a view with nothing to show yet: a magnifier and "Search — coming soon".
class PlaceholderBody final : public QWidget {
public:
    PlaceholderBody(UiLanguage language, QWidget *parent) : QWidget(parent), language_(language)
    {
        kavRepaintOnThemeChange(this);
    }
    void setLanguage(UiLanguage language)
    {
        language_ = language;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const KavTextStyle style = KavType::sansStyle({.size = P::kEmptyTextSize});
        const qreal textH = style.lineHeightPx();
        const qreal total = P::kPlaceholderGlyph + P::kPlaceholderGap + textH;
        const qreal top = (height() - total) / 2;
        const QRectF glyph((width() - P::kPlaceholderGlyph) / 2.0, top, P::kPlaceholderGlyph, P::kPlaceholderGlyph);
        paintKavIcon(p, QStringLiteral("search"), glyph, kav().textMuted,
                     P::kPlaceholderStroke * 24.0 / P::kPlaceholderGlyph);
        p.setFont(style.font);
        p.setPen(kav().textMuted);
        p.drawText(QRectF(0, glyph.bottom() + P::kPlaceholderGap, width(), textH), Qt::AlignCenter,
                   T::kComingSoon.in(language_));
    }

private:
    UiLanguage language_;
};

} // namespace

QString kavShellViewTitle(KavShellView view, UiLanguage language)
{
    return common_text::viewName(view).in(language);
}

namespace {

// The roster's key chip: "Ctrl+K" on a keycap; its outline and text light up under the pointer.
class PaletteChip final : public KavPaintedButton {
public:
    explicit PaletteChip(QWidget *parent) : KavPaintedButton(parent)
    {
        setText(QStringLiteral("Ctrl+K"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        const QFont font = KavType::sansStyle({.size = P::kChipText, .weight = KavWeight::semibold}).font;
        setFont(font);
        setFixedSize(QFontMetrics(font).horizontalAdvance(text()) + int(2 * P::kChipPad) + 1, int(P::kChipHeight) + 1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool hot = isOver();
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(hot ? kav().accent : kav().border, 1));
        p.setBrush(kav().bgPanel);
        p.drawRoundedRect(box, P::kChipRadius, P::kChipRadius);
        p.setPen(hot ? kav().text : kav().textMuted);
        p.drawText(box, Qt::AlignCenter, text());
    }
};

} // namespace

QString kavRosterSearchPlaceholder(KavShellView view, UiLanguage language)
{
    return kViews[int(view)].placeholder.in(language);
}

QString kavShellViewActionGlyph(KavShellView view)
{
    return QString::fromLatin1(kViews[int(view)].glyph);
}

KavRosterPanel::KavRosterPanel(KavRosterContext context, QWidget *parent) : QWidget(parent), context_(context)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, P::kTop, P::kEdge, 0);
    column->setSpacing(0);

    header_ = new KavSection(QMargins(P::kHeaderPadH, P::kHeaderPadV, P::kHeaderPadH, P::kHeaderPadV),
                             QMargins(int(KavLayout::sidebarHorizontal({}).left()), 0,
                                      int(KavLayout::sidebarHorizontal({}).right()), P::kSearchGap),
                             this);
    auto *headerRow = new QHBoxLayout;
    headerRow->setSpacing(0);
    drawer_ = new PanelButton(QStringLiteral("panel-left"), header_);
    title_ = new QLabel(header_);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(KavType::sansStyle({.size = P::kTitleSize, .weight = KavWeight::bold}).font);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    theme_ = new PanelButton(QStringLiteral("moon"), header_);
    action_ = new PanelButton(QStringLiteral("page-pencil"), header_);
    headerRow->addWidget(drawer_);
    headerRow->addSpacing(P::kDrawerGap);
    headerRow->addWidget(title_, 1);
    headerRow->addWidget(theme_);
    headerRow->addSpacing(P::kActionGap);
    headerRow->addWidget(action_);
    static_cast<KavSection *>(header_)->content()->addLayout(headerRow);

    searchWrap_ = new QWidget(header_);
    auto *searchLine = new QVBoxLayout(searchWrap_);
    searchLine->setContentsMargins(0, P::kSearchGap, 0, 0);
    search_ = new KavSearchField(searchWrap_);
    search_->setMetrics(P::kSearchHeight, P::kSearchFont, P::kSearchTrailing);
    searchLine->addWidget(search_);
    static_cast<KavSection *>(header_)->content()->addWidget(searchWrap_);
    column->addWidget(header_);

    bodies_ = new QStackedLayout;
    tree_ = new KavRosterTree(context_, this);
    placeholder_ = new PlaceholderBody(context_.language, this);
    bodies_->addWidget(tree_);
    bodies_->addWidget(placeholder_);
    column->addLayout(bodies_, 1);

    storageNotice_ = new KavNoticeCard(T::kDiskFull.in(context_.language), this);
    storageNotice_->setWordWrap(true);
    storageNotice_->setAccessibleName(T::kDiskFull.in(context_.language));
    storageNotice_->hide();
    // Inset like the cards around it.
    auto *noticeRow = new QHBoxLayout;
    noticeRow->setContentsMargins(int(KavLayout::sidebarHorizontal({}).left()), 0,
                                  int(KavLayout::sidebarHorizontal({}).right()), 0);
    noticeRow->addWidget(storageNotice_);
    column->addLayout(noticeRow);

    footer_ = new KavRosterFooter(context_, this);
    // The promotion strip belongs to the demo chrome, which starts off.
    footer_->setShowPromo(false);
    column->addWidget(footer_);

    connect(action_, &QAbstractButton::clicked, this, [this] {
        if (view_ == KavShellView::messages && onNewChat_) {
            auto open = onNewChat_;
            open();
        }
    });
    connect(theme_, &QAbstractButton::clicked, this, [this] {
        if (auto toggle = onToggleTheme_)
            toggle();
    });
    connect(drawer_, &QAbstractButton::clicked, this, [this] {
        if (auto open = onOpenDrawer_)
            open();
    });
    connect(search_->lineEdit(), &QLineEdit::textChanged, this, &KavRosterPanel::searchTextChanged);
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this, [this] {
        QPalette palette = title_->palette();
        palette.setColor(QPalette::WindowText, kav().heading);
        title_->setPalette(palette);
    });
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, kav().heading);
    title_->setPalette(palette);
    kavRepaintOnThemeChange(this);
    refresh();
}

void KavRosterPanel::setView(KavShellView view)
{
    view_ = view;
    refresh();
}

void KavRosterPanel::setLayoutMode(bool fullWidth, bool tabletLayout)
{
    fullWidth_ = fullWidth;
    tablet_ = tabletLayout;
    refresh();
}

void KavRosterPanel::setSessions(QList<ChatSession> sessions)
{
    tree_->setSessions(std::move(sessions));
}

void KavRosterPanel::setTreeCollapse(std::optional<TreeCollapseMap> collapse,
                                     std::function<void(const QString &)> onToggle)
{
    tree_->setTreeCollapse(std::move(collapse), std::move(onToggle));
}

void KavRosterPanel::setConnection(bool connecting, std::optional<QString> error)
{
    footer_->setConnection(connecting, std::move(error));
}

void KavRosterPanel::setStorageFull(bool full)
{
    storageNotice_->setVisible(full);
}

void KavRosterPanel::setOnRetry(std::function<void()> onRetry)
{
    footer_->setOnRetry(std::move(onRetry));
}

void KavRosterPanel::setOnNewChat(std::function<void()> onNewChat)
{
    onNewChat_ = std::move(onNewChat);
}

void KavRosterPanel::setThemeToggle(bool isDark, std::function<void()> onToggleTheme)
{
    dark_ = isDark;
    onToggleTheme_ = std::move(onToggleTheme);
    refresh();
}

void KavRosterPanel::setOnOpenRailDrawer(std::function<void()> onOpen)
{
    onOpenDrawer_ = std::move(onOpen);
    refresh();
}

void KavRosterPanel::setShowDemoChrome(bool show)
{
    demo_ = show;
    // The promotion strip belongs to the demo chrome: its own width rule only while that is on.
    footer_->setShowPromo(show ? std::nullopt : std::optional<bool>(false));
    refresh();
}

void KavRosterPanel::setViewBody(KavShellView view, QWidget *body)
{
    if (QWidget *old = viewBodies_.take(int(view)); old && old != body) {
        bodies_->removeWidget(old);
        old->hide();
    }
    if (body) {
        viewBodies_.insert(int(view), body);
        bodies_->addWidget(body);
    }
    refresh();
}

void KavRosterPanel::setTitleBadge(QWidget *badge)
{
    if (badge_)
        badge_->deleteLater();
    badge_ = badge;
    if (badge_) {
        auto *row = static_cast<QHBoxLayout *>(static_cast<KavSection *>(header_)->content()->itemAt(0)->layout());
        row->insertWidget(row->indexOf(title_) + 1, badge_);
    }
    refresh();
}

QString KavRosterPanel::title() const
{
    return title_->text();
}

void KavRosterPanel::setLanguage(UiLanguage language)
{
    if (context_.language == language)
        return;
    context_.language = language;
    static_cast<PlaceholderBody *>(placeholder_)->setLanguage(language);
    tree_->setLanguage(language);
    footer_->setLanguage(language);
    storageNotice_->setText(T::kDiskFull.in(language));
    storageNotice_->setAccessibleName(T::kDiskFull.in(language));
    if (paletteChip_) {
        const QString label = roster_text::kCommandPalette.in(language);
        paletteChip_->setToolTip(label);
        paletteChip_->setAccessibleName(label);
    }
    refresh();
}

bool KavRosterPanel::showsPlaceholder() const
{
    return bodies_->currentWidget() == placeholder_;
}

void KavRosterPanel::refresh()
{
    const bool settings = view_ == KavShellView::settings;
    if (fullWidth_) {
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        setFixedWidth((tablet_ ? P::kTabletWidth : P::kWidth) + P::kEdge);
    }
    title_->setText(kavShellViewTitle(view_, context_.language));
    if (badge_)
        badge_->setVisible(!tablet_ && !settings);
    const int size = settings ? P::kActionSettings : fullWidth_ ? P::kActionFull : P::kActionCompact;
    const int glyph = settings ? P::kGlyphSettings : P::kGlyph;
    const QString actionGlyph = kavShellViewActionGlyph(view_);
    const bool trailing = !actionGlyph.isEmpty() && (demo_ || view_ == KavShellView::messages);
    static_cast<PanelButton *>(action_)->setGlyph(actionGlyph, size, glyph);
    action_->setVisible(trailing);
    action_->setAccessibleName(kViews[int(view_)].action.in(context_.language));
    static_cast<PanelButton *>(theme_)->setGlyph(dark_ ? QStringLiteral("sun") : QStringLiteral("moon"), size, glyph);
    theme_->setVisible(trailing && bool(onToggleTheme_));
    theme_->setAccessibleName((dark_ ? T::kLightMode : T::kDarkMode).in(context_.language));
    static_cast<PanelButton *>(drawer_)->setGlyph(QStringLiteral("panel-left"), size, glyph);
    drawer_->setVisible(bool(onOpenDrawer_));
    drawer_->setAccessibleName(T::kShowNavigation.in(context_.language));
    header_->setMinimumHeight(0);
    title_->setFixedHeight(settings ? P::kSettingsHeaderHeight : P::kHeaderHeight);
    searchWrap_->setVisible(!settings);
    search_->setHint(kavRosterSearchPlaceholder(view_, context_.language));

    QWidget *body = placeholder_;
    if (view_ == KavShellView::messages)
        body = tree_;
    else if (QWidget *given = viewBodies_.value(int(view_)))
        body = given;
    bodies_->setCurrentWidget(body);
}

void KavRosterPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF column(0, 0, width() - P::kEdge, height());
    p.fillRect(column, kav().gradSidebar(column));
    p.fillRect(QRectF(width() - P::kEdge, 0, P::kEdge, height()), kav().border);
}

void KavRosterPanel::setOnOpenPalette(std::function<void()> onOpen)
{
    delete paletteChip_;
    paletteChip_ = nullptr;
    if (!onOpen) {
        search_->setMetrics(P::kSearchHeight, P::kSearchFont, P::kSearchTrailing);
        return;
    }
    search_->setMetrics(P::kSearchHeight, P::kSearchFont, P::kChipTrailing);
    paletteChip_ = new PaletteChip(search_);
    search_->installEventFilter(this);
    const QString label = roster_text::kCommandPalette.in(context_.language);
    paletteChip_->setToolTip(label);
    paletteChip_->setAccessibleName(label);
    connect(paletteChip_, &QAbstractButton::clicked, this, std::move(onOpen));
    placePaletteChip();
    paletteChip_->show();
}

bool KavRosterPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == search_ && event->type() == QEvent::Resize)
        placePaletteChip();
    return QWidget::eventFilter(watched, event);
}

void KavRosterPanel::placePaletteChip()
{
    if (!paletteChip_)
        return;
    const QRectF box = search_->box();
    paletteChip_->move(int(box.right() - P::kChipInset) - paletteChip_->width(),
                       int(box.center().y()) - paletteChip_->height() / 2);
}

} // namespace varnel::ui
