/*
 * Builds a vertical rail of icon buttons and a drawer that slides this rail in over other content.
 * The rail creates its widgets once, in a fixed order; setState then stores a snapshot and
 * rebuildVisibility pushes it into badges, active marks, tooltips and visibility. Clicks only call
 * back to the owner, so the active button changes when a new state arrives, not on the click
 * itself. The drawer moves the rail by position_, from 0 (hidden) to 1 (fully in), and while
 * docked it leaves the rail's geometry to its host.
 */
#include "varnel/ui/shell/kav_rail.h"

#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/shell/shell_metrics.h"
#include "varnel/ui/shell/shell_texts.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

using namespace shell_text;

struct RailEntry {
    KavShellView view;
    const char *icon;
};

// Rows must stand in the numeric order of KavShellView, because entryFor indexes by int(view) and
// never compares the view field. A new view needs its row at the matching position, or the buttons
// after it get the wrong icons.
const RailEntry kEntries[] = {
    {KavShellView::messages, "message-circle"},
    {KavShellView::calls, "phone"},
    {KavShellView::rooms, "hash"},
    {KavShellView::mail, "mail"},
    {KavShellView::notes, "file-text"},
    {KavShellView::calendar, "calendar"},
    {KavShellView::reminders, "bell"},
    {KavShellView::agentmail, "bot"},
    {KavShellView::search, "search"},
    {KavShellView::contacts, "users"},
    {KavShellView::settings, "settings"},
};

const RailEntry &entryFor(KavShellView view)
{
    return kEntries[int(view)];
}

// The scrolling list: view and divider (-1 above, +1 below).
const std::pair<KavShellView, int> kScrollingItems[] = {
    {KavShellView::messages, 0},  {KavShellView::calls, 0},     {KavShellView::rooms, 0},
    {KavShellView::mail, -1},     {KavShellView::notes, 0},     {KavShellView::calendar, 0},
    {KavShellView::reminders, 1}, {KavShellView::agentmail, 1}, {KavShellView::search, 0},
};

// A one-pixel line centred in a button-wide box. The fixed height is the gap above, the line and
// the gap below.
class RailDivider final : public QWidget {
public:
    explicit RailDivider(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(KavRailMetrics::kButton, KavRailMetrics::kDividerGap * 2 + 1);
        kavRepaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const int x = (width() - KavRailMetrics::kDividerWidth) / 2;
        p.fillRect(QRect(x, KavRailMetrics::kDividerGap, KavRailMetrics::kDividerWidth, 1), kav().border);
    }
};

// The product mark: a green orb with the product word's first two letters.
class WorkspaceMark final : public QWidget {
public:
    explicit WorkspaceMark(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(KavRailMetrics::kButton, KavRailMetrics::kButton);
        setToolTip(QStringLiteral("Varnel"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal d = KavRailMetrics::kMarkDiameter;
        const QRectF circle((width() - d) / 2, (height() - d) / 2, d, d);
        // The highlight's offset is a fraction of the radius (d / 2), as is the gradient's own
        // radius, so the shading keeps its proportions if the diameter changes.
        const QPointF centre =
            circle.center() + QPointF(KavRailMetrics::kMarkCentreX * d / 2, KavRailMetrics::kMarkCentreY * d / 2);
        QRadialGradient gradient(centre, KavRailMetrics::kMarkRadius * d / 2);
        gradient.setColorAt(0, KavRailMetrics::kMarkStops[0]);
        gradient.setColorAt(KavRailMetrics::kMarkStopMid, KavRailMetrics::kMarkStops[1]);
        gradient.setColorAt(1, KavRailMetrics::kMarkStops[2]);
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawEllipse(circle);
        KavTextStyle style =
            KavType::sansStyle({.size = KavRailMetrics::kMarkText, .weight = KavWeight::bold, .height = 1});
        p.setFont(style.font);
        p.setPen(KavRailMetrics::kOnBadge);
        p.drawText(circle, Qt::AlignCenter, QStringLiteral("Va"));
    }
};

} // namespace

// ---- button -------------------------------------------------------------------------------------

KavRailButton::KavRailButton(QString icon, QWidget *parent) : KavPaintedButton(parent), icon_(std::move(icon))
{
    setHoverDuration(KavRailMetrics::kHoverMs);
    setHoverCurve(QEasingCurve(QEasingCurve::Linear));
    setFixedSize(KavRailMetrics::kButton, KavRailMetrics::kButton);
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab; a click leaves the focus where the typing is.
    setFocusPolicy(Qt::TabFocus);
}

void KavRailButton::setIcon(const QString &icon)
{
    if (icon_ == icon)
        return;
    icon_ = icon;
    update();
}

void KavRailButton::setActive(bool active)
{
    if (active_ == active)
        return;
    active_ = active;
    update();
}

void KavRailButton::setBadge(int count)
{
    // Clamping comes before the comparison, so a change from 0 to -3 counts as no change and
    // causes no repaint. Zero means no badge is drawn.
    count = qMax(0, count);
    if (badge_ == count)
        return;
    badge_ = count;
    update();
}

QSize KavRailButton::sizeHint() const
{
    return {KavRailMetrics::kButton, KavRailMetrics::kButton};
}

void KavRailButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    const bool dark = KavThemeController::instance().theme().dark;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    const qreal hover = overFraction();
    // An active button ignores hover. Otherwise hover fades the pressed colour in by scaling that
    // colour's own alpha: an alpha of 0.4 at half hover gives 0.2.
    QColor fill = c.clear;
    if (active_)
        fill = c.selectedBg;
    else if (hover > 0)
        fill = KavColors::withOpacity(c.pressedBg, c.pressedBg.alphaF() * hover);
    // A held button replaces whichever fill was chosen above, laying the hover tint over the
    // selected or the pressed colour.
    if (isDown())
        fill = KavColors::composite(c.hoverTint, active_ ? c.selectedBg : c.pressedBg);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    QRectF area = box;
    // A one-pixel pen is centred on its path, so the box shrinks by half a pixel on each side to
    // keep the whole outline inside the widget. Without the outline the fill uses the full box.
    if (active_ && !dark) {
        p.setPen(QPen(KavRailMetrics::kActiveBorderLight, 1));
        area = box.adjusted(0.5, 0.5, -0.5, -0.5);
    }
    p.drawRoundedRect(area, KavRailMetrics::kButtonRadius, KavRailMetrics::kButtonRadius);

    QColor iconColor = c.textSecondary;
    if (active_)
        iconColor = dark ? c.accent : c.railActive;
    else if (isOver())
        iconColor = dark ? c.accentLight : c.text;
    const qreal s = KavRailMetrics::kIcon;
    KavIcons::instance().paint(p, QRectF((width() - s) / 2, (height() - s) / 2, s, s), icon_, iconColor,
                               KavRailMetrics::kIconStroke);

    if (badge_ > 0) {
        const KavTextStyle style =
            KavType::sansStyle({.size = KavRailMetrics::kBadgeText, .weight = KavWeight::bold, .height = 1});
        const QString text = QString::number(badge_);
        const QFontMetricsF metrics(style.font);
        // The minimum width keeps short numbers from making a sliver. With a padding of 4, a
        // number 20 pixels wide asks for 28. The right edge is fixed at the widget's edge, so
        // longer numbers grow to the left.
        const qreal w = qMax<qreal>(KavRailMetrics::kBadgeMinWidth,
                                    metrics.horizontalAdvance(text) + 2 * KavRailMetrics::kBadgePadding);
        const QRectF badge(width() - w, 0, w, KavRailMetrics::kBadgeHeight);
        const qreal r = badge.height() / 2;
        // Outlining in the rail's background colour cuts a visible ring between the badge and the
        // button beneath it.
        p.setPen(QPen(c.railBg, KavRailMetrics::kBadgeBorder));
        p.setBrush(c.danger);
        p.drawRoundedRect(badge, r, r);
        p.setFont(style.font);
        p.setPen(KavRailMetrics::kOnBadge);
        p.drawText(badge, Qt::AlignCenter, text);
    }
}

// ---- rail -----------------------------------------------------------------------------------------

KavRail::KavRail(QWidget *parent) : QWidget(parent)
{
    setFixedWidth(KavRailMetrics::kWidth);
    // This promises Qt that paintEvent covers every pixel, so Qt does not clear the area first.
    // paintEvent must therefore go on filling the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    kavRepaintOnThemeChange(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, int(KavLayout::railTopInset()), KavRailMetrics::kEdge,
                              int(KavLayout::railBottomInset()));
    outer->setSpacing(0);

    mark_ = new WorkspaceMark(this);
    outer->addWidget(mark_, 0, Qt::AlignHCenter);
    outer->addSpacing(KavRailMetrics::kMarkGap);

    auto *scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // Tab goes to the buttons, not to the list that holds them.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The rail paints its own background under the list.
    QPalette clear = scroll->palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base})
        clear.setColor(role, kav().clear);
    scroll->setPalette(clear);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setPalette(clear);
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget(scroll);
    list->setPalette(clear);
    list->setAutoFillBackground(false);
    column_ = new QVBoxLayout(list);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(KavRailMetrics::kButtonGap);
    column_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    // Shared by the scrolling list and the bottom group, which differ only in owner and layout.
    // onSelect_ is read at click time, so a callback set after construction still works. Each
    // button is also recorded in buttons_, which button() and rebuildVisibility depend on.
    auto addView = [this](KavShellView view, QWidget *owner, QVBoxLayout *layout) {
        auto *button = new KavRailButton(QString::fromLatin1(entryFor(view).icon), owner);
        connect(button, &QAbstractButton::clicked, this, [this, view] {
            if (onSelect_)
                onSelect_(view);
        });
        layout->addWidget(button, 0, Qt::AlignHCenter);
        buttons_.emplace_back(view, button);
    };
    // A negative mark puts the line before its button, a positive one after it. The table thus
    // gives three lines: above mail, below reminders and below agentmail.
    for (const auto &[view, divider] : kScrollingItems) {
        if (divider < 0) {
            auto *line = new RailDivider(list);
            column_->addWidget(line, 0, Qt::AlignHCenter);
            dividers_.emplace_back(line, std::make_pair(view, divider));
        }
        addView(view, list, column_);
        if (divider > 0) {
            auto *line = new RailDivider(list);
            column_->addWidget(line, 0, Qt::AlignHCenter);
            dividers_.emplace_back(line, std::make_pair(view, divider));
        }
    }
    scroll->setWidget(list);
    // The stretch of 1 gives the list all the spare height, which pins the bottom group to the
    // lower end and makes the list scroll when the window is short.
    outer->addWidget(scroll, 1);

    auto *bottom = new QVBoxLayout();
    bottom->setContentsMargins(0, KavRailMetrics::kButtonGap, 0, 0);
    bottom->setSpacing(KavRailMetrics::kButtonGap);
    addView(KavShellView::contacts, this, bottom);
    // This button and the theme button stand for no view, so they are not in buttons_ and
    // rebuildVisibility updates them separately.
    simCall_ = new KavRailButton(QStringLiteral("phone-incoming"), this);
    connect(simCall_, &QAbstractButton::clicked, this, [this] {
        if (onSimulateCall_)
            onSimulateCall_();
    });
    bottom->addWidget(simCall_, 0, Qt::AlignHCenter);
    theme_ = new KavRailButton(QStringLiteral("moon"), this);
    connect(theme_, &QAbstractButton::clicked, this, [this] {
        if (onToggleTheme_)
            onToggleTheme_();
    });
    bottom->addWidget(theme_, 0, Qt::AlignHCenter);
    addView(KavShellView::settings, this, bottom);
    outer->addLayout(bottom);

    // Needed even though setState follows later: setState returns early for a state equal to the
    // default one, and the tooltips and visibility would then never be set.
    rebuildVisibility();
}

QString KavRail::label(KavShellView view, UiLanguage language)
{
    return common_text::viewName(view).in(language);
}

// Returns null for a view without a button. visibleOrder uses the result unchecked, which holds
// because it asks only for views the constructor added.
KavRailButton *KavRail::button(KavShellView view) const
{
    for (const auto &[v, button] : buttons_) {
        if (v == view)
            return button;
    }
    return nullptr;
}

void KavRail::setState(const KavRailState &state)
{
    if (state == state_)
        return;
    state_ = state;
    rebuildVisibility();
}

// Applies the whole of state_ to widgets that already exist; nothing is created or reordered here.
// It can run repeatedly, as the button setters skip values that have not changed.
void KavRail::rebuildVisibility()
{
    const KavRailState &s = state_;
    mark_->setVisible(s.demoChrome);
    for (const auto &[view, button] : buttons_) {
        // With demoChrome on, every view button shows; with it off, only those that isDemoChrome
        // does not claim.
        button->setVisible(s.demoChrome || !isDemoChrome(view));
        button->setActive(view == s.view);
        button->setToolTip(label(view, s.language));
        int badge = 0;
        // Three views take their counts from dedicated state fields, two are fixed at none, and
        // the rest look theirs up by view number in workspaceBadges. A new view falls into that
        // last group unless it gets its own case.
        switch (view) {
        case KavShellView::messages:
            badge = s.unreadTotal;
            break;
        case KavShellView::contacts:
            badge = s.unreadConversations;
            break;
        case KavShellView::settings:
            badge = s.inviteRequests;
            break;
        case KavShellView::calls:
        case KavShellView::search:
            badge = 0; // the workspace badges hold none for these
            break;
        default:
            badge = s.workspaceBadges.value(int(view));
            break;
        }
        button->setBadge(badge);
    }
    for (const auto &[line, where] : dividers_)
        line->setVisible(s.demoChrome);
    simCall_->setVisible(s.demoChrome);
    simCall_->setToolTip(kSimulateCall.in(s.language));
    // Icon and tooltip name the theme a click leads to, not the current one: in the dark theme the
    // button shows a sun and the light mode text.
    theme_->setIcon(s.dark ? QStringLiteral("sun") : QStringLiteral("moon"));
    theme_->setToolTip((s.dark ? kLightMode : kDarkMode).in(s.language));
    scroll_->setAccessibleName(kNavigation.in(s.language));
}

QStringList KavRail::visibleOrder() const
{
    // Lists the entries from top to bottom. isHidden is asked rather than isVisible because it
    // reports only the widget's own hidden flag, so the answer is right even before the window is
    // shown.
    QStringList order;
    if (!mark_->isHidden())
        order << QStringLiteral("mark");
    for (const auto &[view, divider] : kScrollingItems) {
        if (divider < 0 && state_.demoChrome)
            order << QStringLiteral("divider");
        if (!button(view)->isHidden())
            order << QString::number(int(view));
        if (divider > 0 && state_.demoChrome)
            order << QStringLiteral("divider");
    }
    if (!button(KavShellView::contacts)->isHidden())
        order << QString::number(int(KavShellView::contacts));
    if (!simCall_->isHidden())
        order << QStringLiteral("sim-call");
    order << QStringLiteral("theme") << QString::number(int(KavShellView::settings));
    return order;
}

void KavRail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kav().railBg);
    // The constructor's layout keeps a right margin of the same width, so no child covers this
    // border.
    p.fillRect(QRect(width() - KavRailMetrics::kEdge, 0, KavRailMetrics::kEdge, height()), kav().border);
}

// ---- drawer ---------------------------------------------------------------------------------------

namespace {

// Dims the content behind the drawer and reports a tap on release, not on press. Accepting the
// press keeps it from the parent and makes this widget receive the release; letting go outside the
// rectangle cancels the tap.
class DrawerScrim final : public QWidget {
public:
    std::function<void()> onTap;
    explicit DrawerScrim(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), KavRailMetrics::kDrawerScrim); }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        if (rect().contains(event->position().toPoint()) && onTap)
            onTap();
    }
};

} // namespace

KavRailDrawerOverlay::KavRailDrawerOverlay(QWidget *content, KavRail *rail, QWidget *parent)
    : QWidget(parent), content_(content), rail_(rail),
      slide_(new KavAnimation(KavRailMetrics::kDrawerMs, KavCurves::easeOut(), this))
{
    content_->setParent(this);
    auto *scrim = new DrawerScrim(this);
    // A tap only asks the owner to close. The drawer stays open until the owner calls
    // setOpen(false).
    scrim->onTap = [this] {
        if (onClose_)
            onClose_();
    };
    scrim_ = scrim;
    scrim_->hide();
    rail_->setParent(this);
    auto *shadow = new QGraphicsDropShadowEffect(rail_);
    shadow->setBlurRadius(KavRailMetrics::kDrawerShadowBlur);
    shadow->setOffset(0, 0);
    shadow->setColor(KavColors::withOpacity(KavRailMetrics::kDrawerShadow, KavRailMetrics::kDrawerShadowOpacity));
    rail_->setGraphicsEffect(shadow);
    rail_->raise();
    // Interpolates between the ends that setOpen stored. Closing from 0.6, for example, gives 0.3
    // when the animation reports 0.5.
    connect(slide_, &KavAnimation::valueChanged, this, [this](qreal t) {
        position_ = from_ + (to_ - from_) * t;
        place();
    });
    place();
}

void KavRailDrawerOverlay::setOpen(bool open)
{
    if (open_ == open)
        return;
    open_ = open;
    // Starting from the current position lets a drawer reversed midway turn round without a jump.
    // The duration is not rescaled, so a partial slide runs more slowly.
    from_ = position_;
    to_ = open ? 1 : 0;
    // The scrim switches at once in both directions; only the rail slides.
    scrim_->setVisible(open);
    slide_->start();
}

// Docking hands the rail's layout to its host, and undocking takes the rail back as a closed
// drawer.
void KavRailDrawerOverlay::setDocked(bool docked)
{
    if (docked_ == docked)
        return;
    docked_ = docked;
    if (docked_) {
        open_ = false;
        // Stopped before position_ is reset, so that no later tick moves it away from 0.
        slide_->stop();
        position_ = 0;
        scrim_->hide();
        // Qt deletes the installed effect when it is replaced by null, which is why undocking
        // builds a new shadow instead of keeping the old one.
        rail_->setGraphicsEffect(nullptr);
    } else {
        // The host may have moved the rail into its own layout while docked, so it is made a child
        // of the overlay again before place() positions it.
        rail_->setParent(this);
        auto *shadow = new QGraphicsDropShadowEffect(rail_);
        shadow->setBlurRadius(KavRailMetrics::kDrawerShadowBlur);
        shadow->setOffset(0, 0);
        shadow->setColor(KavColors::withOpacity(KavRailMetrics::kDrawerShadow, KavRailMetrics::kDrawerShadowOpacity));
        rail_->setGraphicsEffect(shadow);
    }
    place();
}

void KavRailDrawerOverlay::resizeEvent(QResizeEvent *)
{
    place();
}

void KavRailDrawerOverlay::place()
{
    content_->setGeometry(rect());
    scrim_->setGeometry(rect());
    // Content and scrim still follow the overlay's size when docked, but the rail must not be
    // moved here or it would fight its host's layout.
    if (docked_)
        return;
    const int hidden = -(KavRailMetrics::kWidth + KavRailMetrics::kDrawerHiddenGap);
    // If width and gap add up to 80, position 0 puts the rail at -80, 0.25 at -60 and 1 at 0.
    const int x = qRound(hidden * (1 - position_));
    rail_->setGeometry(x, 0, KavRailMetrics::kWidth, height());
    // Hiding the rail at position 0 also takes its buttons out of the Tab order; merely being off
    // screen would not.
    rail_->setVisible(position_ > 0);
    // The scrim goes above the content first and the rail above both after it, so the rail's
    // buttons stay clickable while the rest is covered.
    if (open_)
        scrim_->raise();
    rail_->raise();
}

} // namespace varnel::ui
