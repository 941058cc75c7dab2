/*
 * Repaints a widget on each clock tick while it is shown, by watching its show and hide events.
 */
#include "varnel/ui/linking/kav_frame_ticker.h"

#include "varnel/ui/kit/kav_animation.h"

#include <QEvent>
#include <QWidget>

namespace varnel::ui {

KavFrameTicker::KavFrameTicker(QWidget *widget) : QObject(widget), widget_(widget)
{
    widget->installEventFilter(this);
    // An already visible widget sends no further Show event, so the hold is taken here.
    if (widget->isVisible())
        hold();
}

KavFrameTicker::~KavFrameTicker()
{
    release();
}

qreal KavFrameTicker::phase(int periodMs)
{
    if (periodMs <= 0 || KavMotion::reduced())
        return 0;
    // Stays below 1: with a period of 1000, time 2250 gives 0.25.
    return qreal(KavAnimationClock::current().nowMs() % periodMs) / periodMs;
}

bool KavFrameTicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget_) {
        if (event->type() == QEvent::Show)
            hold();
        else if (event->type() == QEvent::Hide)
            release();
    }
    return QObject::eventFilter(watched, event);
}

void KavFrameTicker::hold()
{
    // A set clock_ means frames are held, so holds and releases stay paired even when Show
    // repeats.
    if (clock_ || KavMotion::reduced())
        return;
    clock_ = &KavAnimationClock::current();
    clock_->holdFrames();
    tick_ = connect(clock_, &KavAnimationClock::tick, widget_, [this] { widget_->update(); });
}

void KavFrameTicker::release()
{
    disconnect(tick_);
    if (clock_)
        clock_->releaseFrames();
    clock_ = nullptr;
}

} // namespace varnel::ui
