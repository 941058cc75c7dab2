#include "support/wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace varnel::test {

namespace {

using namespace std::chrono_literals;

// One turn of the event loop: what is queued runs, or the thread sleeps until something is
// queued, at most until the poll interval or the deadline.
void processOnce(const QDeadlineTimer &deadline)
{
    const auto remaining = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(std::min<std::chrono::milliseconds>(remaining, 5ms));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Counts the events delivered to the objects of the main thread, and notes when the marker
// posted to it comes back.
class Watch final : public QObject {
public:
    static constexpr QEvent::Type kMarkerType = QEvent::User;

    Watch() { QCoreApplication::instance()->installEventFilter(this); }
    ~Watch() override { QCoreApplication::instance()->removeEventFilter(this); }

    void postMarker()
    {
        markerBack = false;
        delivered = 0;
        QCoreApplication::postEvent(this, new QEvent(kMarkerType));
    }

    bool eventFilter(QObject *target, QEvent *event) override
    {
        if (target == this && event->type() == kMarkerType)
            markerBack = true;
        else if (!markerBack)
            ++delivered;
        return false;
    }

    bool markerBack = false;
    int delivered = 0;
};

} // namespace

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        processOnce(deadline);
    }
    return true;
}

bool settle(const std::function<bool()> &idle, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    const auto isIdle = [&idle] { return !idle || idle(); };
    Watch watch;
    for (;;) {
        if (!waitUntil(isIdle, std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0))))
            return false;
        // The marker goes to the back of the queue: when it comes back with nothing delivered
        // before it, nothing was queued, and when `idle` still holds, nothing runs elsewhere.
        watch.postMarker();
        while (!watch.markerBack) {
            if (deadline.hasExpired())
                return false;
            processOnce(deadline);
        }
        if (watch.delivered == 0 && isIdle())
            return true;
    }
}

} // namespace varnel::test
