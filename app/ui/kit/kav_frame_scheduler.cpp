#include "varnel/ui/kit/kav_frame_scheduler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

namespace varnel::ui {

namespace {

// A window that was asked for a frame but is hidden before painting it never answers; the queue
// still runs after this long.
constexpr int kFrameFallbackMs = 100;

} // namespace

KavFrameScheduler &KavFrameScheduler::instance()
{
    static KavFrameScheduler *scheduler = new KavFrameScheduler;
    return *scheduler;
}

KavFrameScheduler::KavFrameScheduler() = default;

void KavFrameScheduler::afterNextFrame(QObject *context, std::function<void()> callback)
{
    queue_.push_back({context, std::move(callback)});
    requestFrame();
}

void KavFrameScheduler::setManual(bool manual)
{
    manual_ = manual;
    if (!manual_ && !queue_.empty())
        requestFrame();
}

int KavFrameScheduler::pump()
{
    if (frameRequested_) {
        frameRequested_ = false;
        QCoreApplication::instance()->removeEventFilter(this);
    }
    // What this frame runs is what was queued before it; callbacks queue for the next one.
    std::vector<Entry> frame;
    frame.swap(queue_);
    int ran = 0;
    for (Entry &entry : frame) {
        if (!entry.context)
            continue;
        entry.callback();
        ++ran;
    }
    if (!manual_ && !queue_.empty())
        requestFrame();
    return ran;
}

void KavFrameScheduler::requestFrame()
{
    if (manual_ || frameRequested_)
        return;
    frameRequested_ = true;
    bool asked = false;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isExposed()) {
            window->requestUpdate();
            asked = true;
        }
    }
    if (asked) {
        QCoreApplication::instance()->installEventFilter(this);
        QTimer::singleShot(kFrameFallbackMs, this, &KavFrameScheduler::autoFrame);
    } else {
        // Nothing on screen to wait for: the next turn of the loop is the next frame.
        QMetaObject::invokeMethod(this, &KavFrameScheduler::autoFrame, Qt::QueuedConnection);
    }
}

void KavFrameScheduler::autoFrame()
{
    // A frame asked for before the switch to manual frames is left to pump().
    if (frameRequested_ && !manual_)
        pump();
}

bool KavFrameScheduler::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::UpdateRequest && frameRequested_ && !flushPosted_) {
        // The repaint is being delivered now; the queue runs once it is done.
        flushPosted_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                flushPosted_ = false;
                autoFrame();
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace varnel::ui
