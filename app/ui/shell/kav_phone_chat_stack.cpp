#include "varnel/ui/shell/kav_phone_chat_stack.h"

#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/shell/shell_metrics.h"

#include <QElapsedTimer>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <optional>

namespace varnel::ui {

namespace {

// The dimmed roster under the detail, and the detail's shadow along its left edge. The shadow is
// painted here rather than as a graphics effect on the detail: an effect renders the whole detail
// into a pixmap and blurs it on every repaint of anything inside it (each frame of the slide, each
// scrolled row), which costs tens of milliseconds on a full-height pane.
class Backdrop final : public QWidget {
public:
    std::function<void()> onTap;
    qreal opacity = 0;
    std::optional<int> detailLeft; // none: no detail shown
    explicit Backdrop(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setOpacity(opacity);
        p.fillRect(rect(), KavStackMetrics::kBackdrop);
        p.setOpacity(1);
        if (detailLeft && *detailLeft > 0)
            paintDetailShadow(p, *detailLeft);
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        if (onTap)
            onTap();
    }

private:
    // The blurred edge of the detail's box moved left by the shadow's offset: full strength at
    // the detail's edge, half at the moved edge, nothing half a blur beyond it.
    void paintDetailShadow(QPainter &p, int left)
    {
        using M = KavStackMetrics;
        const qreal edge = left + M::kDetailShadowDx;
        const qreal outer = edge - M::kDetailShadowBlur / 2;
        QColor clear = M::kDetailShadow;
        clear.setAlpha(0);
        QColor half = M::kDetailShadow;
        half.setAlphaF(M::kDetailShadow.alphaF() / 2);
        QLinearGradient fade(outer, 0, left, 0);
        fade.setColorAt(0, clear);
        fade.setColorAt((edge - outer) / (left - outer), half);
        fade.setColorAt(1, M::kDetailShadow);
        p.fillRect(QRectF(outer, 0, left - outer, height()), fade);
    }
};

// Takes horizontal drags along the left edge; a press that turns out not to be a drag is
// passed on to the detail below.
class SwipeStrip final : public QWidget {
public:
    KavPhoneChatStack *stack;
    SwipeStrip(KavPhoneChatStack *owner) : QWidget(owner), stack(owner) { setAttribute(Qt::WA_NoSystemBackground); }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        last_ = event->globalPosition().x();
        clock_.start();
        velocity_ = 0;
        stack->beginDrag();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        const qreal x = event->globalPosition().x();
        const qreal elapsed = qMax<qint64>(1, clock_.restart());
        velocity_ = (x - last_) * 1000 / elapsed;
        stack->dragBy(x - last_);
        last_ = x;
    }
    void mouseReleaseEvent(QMouseEvent *) override { stack->endDrag(velocity_); }

private:
    qreal last_ = 0;
    qreal velocity_ = 0;
    QElapsedTimer clock_;
};

} // namespace

KavPhoneChatStack::KavPhoneChatStack(QWidget *roster, QWidget *parent)
    : QWidget(parent), roster_(roster),
      animation_(new KavAnimation(KavStackMetrics::kForwardMs, KavCurves::standard(), this))
{
    if (roster_)
        roster_->setParent(this);
    auto *backdrop = new Backdrop(this);
    backdrop->onTap = [this] { close(); };
    backdrop_ = backdrop;
    strip_ = new SwipeStrip(this);
    connect(animation_, &KavAnimation::valueChanged, this, [this](qreal t) {
        value_ = from_ + (to_ - from_) * t;
        place();
    });
    connect(animation_, &KavAnimation::finished, this, [this] {
        if (!closing_)
            return;
        closing_ = false;
        if (onClose_)
            onClose_();
    });
    place();
}

void KavPhoneChatStack::setRoster(QWidget *roster)
{
    roster_ = roster;
    if (roster_) {
        roster_->setParent(this);
        roster_->show();
        roster_->lower();
    }
    place();
}

void KavPhoneChatStack::setDetail(QWidget *detail)
{
    if (detail_ == detail)
        return;
    // The owner keeps the detail it hands over; a released one is only hidden.
    if (detail_)
        detail_->hide();
    detail_ = detail;
    if (detail_)
        detail_->setParent(this);
    place();
}

void KavPhoneChatStack::setOpen(bool open)
{
    if (open == open_) {
        // A new detail after a closing slide comes in again.
        if (open_ && !animation_->isRunning() && value_ <= 0)
            slideIn();
        return;
    }
    open_ = open;
    if (open_) {
        closing_ = false;
        value_ = 0;
        slideIn();
    } else if (!animation_->isRunning()) {
        value_ = 0;
        place();
    }
}

void KavPhoneChatStack::runTo(qreal target, int durationMs, int aheadMs)
{
    from_ = value_;
    to_ = target;
    animation_->setDuration(durationMs);
    animation_->start(aheadMs);
}

void KavPhoneChatStack::slideIn()
{
    // The first frame after the tap already shows the detail a frame in: one at the start point
    // would show nothing new, yet repaint the whole roster under the backdrop, and the detail's
    // content would reach the screen a frame later.
    runTo(1, KavStackMetrics::kForwardMs, KavAnimationClock::kDisplayFrameMs);
}

void KavPhoneChatStack::close()
{
    if (!canClose()) {
        if (onClose_)
            onClose_();
        return;
    }
    closing_ = true;
    runTo(0, KavStackMetrics::kReverseMs);
}

bool KavPhoneChatStack::closesOnRelease(qreal value, qreal velocityPxPerSecond)
{
    return value < KavStackMetrics::kCloseBelow || velocityPxPerSecond > KavStackMetrics::kCloseVelocity;
}

void KavPhoneChatStack::beginDrag()
{
    if (!open_)
        return;
    animation_->stop();
    dragging_ = true;
}

void KavPhoneChatStack::dragBy(qreal dx)
{
    if (!dragging_ || width() <= 0)
        return;
    value_ = qBound<qreal>(0, value_ - dx / width(), 1);
    place();
}

void KavPhoneChatStack::endDrag(qreal velocityPxPerSecond)
{
    if (!dragging_)
        return;
    dragging_ = false;
    if (closesOnRelease(value_, velocityPxPerSecond))
        close();
    else
        runTo(1, KavStackMetrics::kForwardMs);
}

void KavPhoneChatStack::resizeEvent(QResizeEvent *)
{
    place();
}

void KavPhoneChatStack::place()
{
    const int w = width();
    if (roster_)
        roster_->setGeometry(qRound(-KavStackMetrics::kRosterShift * w * value_), 0, w, height());
    const bool showDetail = open_ || value_ > 0;
    backdrop_->setVisible(showDetail);
    strip_->setVisible(showDetail && open_);
    if (showDetail) {
        backdrop_->setGeometry(rect());
        static_cast<Backdrop *>(backdrop_)->opacity = KavCurves::easeOut().valueForProgress(value_);
        static_cast<Backdrop *>(backdrop_)->detailLeft =
            detail_ ? std::optional<int>(qRound(w * (1 - value_))) : std::nullopt;
        backdrop_->update();
        backdrop_->raise();
    }
    if (detail_) {
        detail_->setVisible(showDetail);
        detail_->setGeometry(qRound(w * (1 - value_)), 0, w, height());
        detail_->raise();
    }
    strip_->setGeometry(0, 0, KavStackMetrics::kSwipeStrip, height());
    strip_->raise();
}

} // namespace varnel::ui
