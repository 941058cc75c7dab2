#include "varnel/ui/kit/kav_frame_scheduler.h"

#include <QCoreApplication>
#include <QEvent>

namespace varnel::ui {

namespace {

// Ends a frame once the loop has delivered every repaint posted before it.
class FrameEnd final : public QEvent {
public:
    static QEvent::Type kind()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    explicit FrameEnd(quint64 serial) : QEvent(kind()), serial(serial) {}
    const quint64 serial;
};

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
    // The frame is the repaint already on its way: widgets post their update requests at low
    // priority, and the frame ends after the first one delivered (see eventFilter). Asking the
    // windows for one (QWindow::requestUpdate) would repaint every widget of the window. With
    // nothing to repaint the frame ends once the loop has delivered everything posted before it:
    // the end is posted below the update requests' priority.
    QCoreApplication::instance()->installEventFilter(this);
    QCoreApplication::postEvent(this, new FrameEnd(++frameSerial_), Qt::LowEventPriority - 1);
}

bool KavFrameScheduler::event(QEvent *event)
{
    if (event->type() == FrameEnd::kind()) {
        // A frame that ended through a repaint already ran; a later request posts its own end.
        if (static_cast<FrameEnd *>(event)->serial == frameSerial_)
            autoFrame();
        return true;
    }
    return QObject::event(event);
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
