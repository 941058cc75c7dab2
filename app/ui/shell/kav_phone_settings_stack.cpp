/*
 * Slides an options pane in from the right over a roster that shifts sideways beneath a scrim. One
 * linear progress, value_, drives everything: setDetailOpen and closeDetail choose a target, runTo
 * animates towards it, and each tick has place() derive geometry, opacity and visibility afresh.
 * open_ mirrors the owner's flag, while closing_ marks a slide-out that must end in the close
 * callback. closeDetail leaves open_ set, so the owner has to answer the callback with
 * setDetailOpen(false).
 */
#include "varnel/ui/shell/kav_phone_settings_stack.h"

#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/shell/shell_metrics.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace varnel::ui {

using M = KavPhoneSettingsStackMetrics;

// The dimmed ground over the list, and the pane's shadow cast to its left.
class KavPhoneSettingsStack::Scrim final : public QWidget {
public:
    explicit Scrim(KavPhoneSettingsStack *stack) : QWidget(stack), stack_(stack) {}
    qreal opacity = 0;
    QRect paneRect;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setOpacity(opacity);
        p.fillRect(rect(), QColor::fromRgba(M::kScrim));
        // The shadow keeps its full strength at any scrim opacity; it comes and goes by moving
        // with paneRect.
        p.setOpacity(1);
        if (paneRect.isValid())
            paintKavShadow(p, QRectF(paneRect), 0,
                           {QColor::fromRgba(M::kShadow), QPointF(M::kShadowX, 0), M::kShadowBlur, 0});
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        stack_->closeDetail();
    }

private:
    KavPhoneSettingsStack *stack_;
};

KavPhoneSettingsStack::KavPhoneSettingsStack(QWidget *parent)
    : QWidget(parent), scrim_(new Scrim(this)), animation_(M::kForwardMs)
{
    connect(&animation_, &KavAnimation::valueChanged, this, [this](qreal t) {
        value_ = from_ + (to_ - from_) * t;
        place();
    });
    connect(&animation_, &KavAnimation::finished, this, [this] {
        place();
        // Slides started by setDetailOpen clear closing_ first, so they end here without calling
        // the owner.
        if (!closing_)
            return;
        closing_ = false;
        if (onClose_) {
            // Called through a copy, so a callback that replaces onClose_ does not destroy the
            // function while it is running.
            const std::function<void()> onClose = onClose_;
            onClose();
        }
    });
    scrim_->hide();
}

QWidget *KavPhoneSettingsStack::scrim() const
{
    return scrim_;
}

qreal KavPhoneSettingsStack::scrimOpacity() const
{
    return scrim_->opacity;
}

void KavPhoneSettingsStack::setRoster(QWidget *roster)
{
    if (roster_ == roster)
        return;
    if (roster_ && roster_->parentWidget() == this)
        roster_->hide();
    roster_ = roster;
    if (roster_) {
        roster_->setParent(this);
        roster_->show();
    }
    place();
}

void KavPhoneSettingsStack::setPane(QWidget *pane)
{
    if (pane_ == pane)
        return;
    if (pane_ && pane_->parentWidget() == this)
        pane_->hide();
    pane_ = pane;
    // setParent hides the widget; place() shows it again if the stack is open or still sliding.
    if (pane_)
        pane_->setParent(this);
    place();
}

void KavPhoneSettingsStack::setDetailOpen(bool open, bool animate)
{
    if (!started_ || !animate) {
        animation_.stop();
        closing_ = false;
        // A stack first shown with the pane open shows it without sliding.
        started_ = true;
        open_ = open;
        value_ = open ? 1 : 0;
        place();
        return;
    }
    if (open_ == open)
        return;
    open_ = open;
    closing_ = false;
    runTo(open ? 1 : 0);
}

void KavPhoneSettingsStack::closeDetail()
{
    // Already fully closed, so no slide is needed and the owner is told at once.
    if (!open_ && value_ == 0 && !animation_.isRunning()) {
        if (onClose_) {
            const std::function<void()> onClose = onClose_;
            onClose();
        }
        return;
    }
    closing_ = true;
    runTo(0);
}

void KavPhoneSettingsStack::runTo(qreal target)
{
    // From where it stands: the remaining distance at the leg's pace.
    from_ = value_;
    to_ = target;
    const int leg = target > value_ ? M::kForwardMs : M::kReverseMs;
    animation_.stop();
    // Turning round midway takes only the share of time left: with a 170 ms reverse leg, a pane at
    // 0.5 gets 85 ms to reach 0.
    animation_.setDuration(int(std::lround(leg * std::abs(target - value_))));
    animation_.start();
}

void KavPhoneSettingsStack::place()
{
    const QRect area = rect();
    const qreal eased = KavCurves::standard().valueForProgress(value_);
    // open_ counts even at value 0, so the pane is already visible, just past the right edge, when
    // its slide begins.
    const bool paneShown = open_ || value_ > 0;
    // While the pane shows, the scrim over the whole area keeps the list from the pointer.
    if (roster_) {
        roster_->setGeometry(area.translated(int(std::lround(M::kRosterShift * eased * area.width())), 0));
        // Covered whole by the open pane, the list is out of the keyboard's reach.
        roster_->setVisible(!(open_ && pane_ && value_ >= 1));
    }
    scrim_->opacity = KavCurves::easeOut().valueForProgress(value_);
    scrim_->setVisible(paneShown);
    if (pane_)
        pane_->setVisible(paneShown);
    if (!paneShown)
        return;
    // At width 400 and an eased value of 0.25 the pane stands 300 pixels to the right.
    const QRect paneRect = area.translated(int(std::lround((1 - eased) * area.width())), 0);
    scrim_->setGeometry(area);
    scrim_->paneRect = paneRect;
    // Raising the scrim first and the pane second keeps the order roster, scrim, pane.
    scrim_->raise();
    scrim_->update();
    if (pane_) {
        pane_->setGeometry(paneRect);
        pane_->raise();
    }
}

void KavPhoneSettingsStack::resizeEvent(QResizeEvent *)
{
    place();
}

} // namespace varnel::ui
