/*
 * Shows the grouped tab list in a scroll area and reports taps through a callback without changing
 * the selection itself. The owner answers by calling setState, which rebuilds the buttons only
 * when the groups or the language differ and then passes the selection to the buttons. A rebuild
 * replaces the whole list widget, so button pointers taken earlier do not outlive it. Each button
 * paints itself from two fractions, one for pointer or focus and one for selection, which fade
 * independently.
 */
#include "varnel/ui/settings/kav_settings_nav.h"
#include "varnel/ui/settings/settings_texts.h"

#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/linking/kav_link_label.h"
#include "varnel/ui/settings/kav_settings_metrics.h"
#include "varnel/ui/settings/kav_settings_model.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel::ui {

using N = KavSettingsNavMetrics;

// The constructor makes only the empty scroll area; the list itself waits for the first setState,
// which brings the role and the language.
KavSettingsNav::KavSettingsNav(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Viewport and scroll area both leave their background unfilled, so what lies behind the list
    // shows through.
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    applyKavScrollBehavior(scroll_);
    layout->addWidget(scroll_);
}

void KavSettingsNav::setState(KavSettingsTab selected, bool isAdmin, UiLanguage language)
{
    // Compared before the fields below are overwritten, or no change would be seen. A change of
    // tab alone keeps the existing buttons, so their fades can run and keyboard focus stays where
    // it is.
    const bool rebuildList = !built_ || admin_ != isAdmin || language_ != language;
    selected_ = selected;
    admin_ = isAdmin;
    language_ = language;
    scroll_->setAccessibleName(settings_text::kSections.in(language));
    if (rebuildList)
        rebuild();
    // Runs after a rebuild as well, since new buttons start unselected. If the selected tab has no
    // button, as with an administration tab for others, no button is marked.
    for (auto &[tab, button] : buttons_)
        button->setSelected(tab == selected_);
}

KavSettingsTabButton *KavSettingsNav::button(KavSettingsTab tab) const
{
    const auto found = buttons_.find(tab);
    return found != buttons_.end() ? found->second : nullptr;
}

bool KavSettingsNav::eventFilter(QObject *watched, QEvent *event)
{
    // Tab may come in from outside the list; the tab it reaches scrolls into view.
    if (event->type() == QEvent::FocusIn && watched->isWidgetType())
        scroll_->ensureWidgetVisible(static_cast<QWidget *>(watched), 0, 0);
    // The base returns false, so the button still receives its own focus event.
    return QWidget::eventFilter(watched, event);
}

void KavSettingsNav::rebuild()
{
    built_ = true;
    // Cleared first because setWidget below deletes the old list with its buttons, which would
    // leave these pointers dangling.
    buttons_.clear();
    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(N::kOuterH, 0, N::kOuterH, N::kOuterBottom);
    column->setSpacing(0);
    const QList<KavSettingsNavGroup> groups = kavSettingsNavGroupsFor(admin_);
    groups_ = int(groups.size());
    for (const KavSettingsNavGroup &group : groups) {
        auto *section = new KavSection(QMargins(), QMargins(0, N::kSectionTop, 0, N::kSectionBottom), list);
        QLabel *head = makeKavLinkLabel(kavSettingsGroupTitle(group, language_).toUpper(), N::kHeadPx, KavWeight::bold,
                                        &KavColors::heading, section);
        // The label's font is copied, changed and set back, since font() gives no writable
        // reference. The spacing is absolute, in pixels added between letters.
        QFont font = head->font();
        font.setLetterSpacing(QFont::AbsoluteSpacing, N::kHeadSpacing);
        head->setFont(font);
        head->setContentsMargins(N::kHeadPadH, N::kHeadPadV, N::kHeadPadH, N::kHeadPadV);
        section->content()->addWidget(head);
        for (KavSettingsTab tab : group.tabs) {
            auto *button = new KavSettingsTabButton(tab, section);
            button->setLabel(kavSettingsTabLabel(tab, language_));
            // The tap only asks; selected_ changes when the owner calls setState. The callback is
            // copied first so that it stays alive if the call replaces onSelect_.
            button->setOnTap([this, tab] {
                const std::function<void(KavSettingsTab)> onSelect = onSelect_;
                if (onSelect)
                    onSelect(tab);
            });
            section->content()->addWidget(button);
            // Lets eventFilter see the button gain focus and scroll it into view.
            button->installEventFilter(this);
            buttons_[tab] = button;
        }
        section->content()->addSpacing(N::kGroupBottom);
        column->addWidget(section);
    }
    // Takes up spare height so that the sections stay at the top when the view is taller than the
    // list.
    column->addStretch(1);
    // The old list goes with the scroll area's replacement.
    scroll_->setWidget(list);
    list_ = list;
}

namespace {

// Mixes each channel linearly, alpha included: from 0.2 to 0.6 at t = 0.25 gives 0.3. A t of 0
// returns the first colour and 1 the second.
QColor mixColors(const QColor &from, const QColor &to, qreal t)
{
    const auto mix = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                            mix(from.alphaF(), to.alphaF()));
}

} // namespace

KavSettingsTabButton::KavSettingsTabButton(KavSettingsTab tab, QWidget *parent)
    : KavPaintedButton(parent), tab_(tab), selectFade_(N::kFadeMs, KavCurves::ease())
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumHeight(N::kButtonMinH);
    setHoverDuration(N::kFadeMs);
    connect(&selectFade_, &KavAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap_) {
            // A local copy, because the tap can lead to a rebuild that deletes this button and
            // onTap_ with it.
            const std::function<void()> onTap = onTap_;
            onTap();
        }
    });
}

void KavSettingsTabButton::setLabel(const QString &label)
{
    label_ = label;
    setAccessibleName(label);
    update();
}

// Runs from the fraction held at the last change towards the present target. Turned on from 0, it
// is 0.4 when the fade's value is 0.4; turned off there, it starts at 0.4 and is 0.2 when the new
// fade reaches 0.5.
qreal KavSettingsTabButton::selectedFraction() const
{
    const qreal target = selected_ ? 1 : 0;
    return selectedFrom_ + (target - selectedFrom_) * selectFade_.value();
}

void KavSettingsTabButton::setSelected(bool selected)
{
    // An unchanged state must not restart the fade, since setState calls this on every button each
    // time.
    if (selected_ == selected)
        return;
    // A list not yet on screen shows its selection at once.
    selectedFrom_ = isVisible() ? selectedFraction() : (selected ? 1 : 0);
    // Set after selectedFrom_ is taken, because selectedFraction reads selected_ as its target;
    // the other order would make the fade jump.
    selected_ = selected;
    selectFade_.start();
    update();
}

// The hint does not depend on the label, so setLabel needs a repaint but no new layout. A text too
// long for the width is cut in paintEvent.
QSize KavSettingsTabButton::sizeHint() const
{
    return QSize(N::kButtonOuterH * 2 + N::kButtonPadH * 2 + N::kIconPx + N::kIconGap + 120, N::kButtonMinH);
}

void KavSettingsTabButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel on each side centres the 1 px border on whole pixels, which keeps it sharp.
    const QRectF box = QRectF(rect()).adjusted(N::kButtonOuterH + 0.5, 0.5, -N::kButtonOuterH - 0.5, -0.5);
    const qreal selected = selectedFraction();
    // Focus tints as the pointer does; the selected fill covers both.
    const qreal over = hasFocus() ? 1 : overFraction();
    if (over > 0 && selected < 1) {
        p.setPen(Qt::NoPen);
        // The tint fades out as the selected fill fades in: fully hovered and a quarter selected,
        // it is drawn at 1 * (1 - 0.25) = 0.75.
        p.setOpacity(over * (1 - selected));
        p.setBrush(c.pressedBg);
        p.drawRoundedRect(box, N::kButtonRadius, N::kButtonRadius);
    }
    if (selected > 0) {
        p.setOpacity(selected);
        p.setPen(QPen(QColor::fromRgba(N::kSelectedBorder), 1));
        p.setBrush(c.selectedBg);
        p.drawRoundedRect(box, N::kButtonRadius, N::kButtonRadius);
    }
    // Icon and text are drawn at full strength, so the opacity left by either fill must be reset.
    p.setOpacity(1);
    const qreal x = box.left() + N::kButtonPadH;
    const QRectF icon(x, (height() - N::kIconPx) / 2.0, N::kIconPx, N::kIconPx);
    KavIcons::instance().paint(p, icon, kavSettingsTabIcon(tab_), c.secondary, N::kIconStroke);
    // Two mixes in turn: the pointer moves the text colour from secondary to normal, then
    // selection moves that result to its final colour. Focus alone tints the background but not
    // the text.
    const QColor idle = mixColors(c.textSecondary, c.text, overFraction());
    p.setPen(mixColors(idle, kavIsDark() ? c.accent : c.text, selected));
    // The weight changes at once with selected_, unlike the colours. The font must be set before
    // the text is elided, because the painter's metrics measure with it.
    p.setFont(
        KavType::sansStyle({.size = N::kLabelPx, .weight = selected_ ? KavWeight::semibold : KavWeight::regular}).font);
    const QRectF text(icon.right() + N::kIconGap, 0, box.right() - N::kButtonPadH - icon.right() - N::kIconGap,
                      height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(label_, Qt::ElideRight, int(text.width())));
}

} // namespace varnel::ui
