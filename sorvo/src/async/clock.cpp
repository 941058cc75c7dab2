/*
 * Backs the process-wide clock with Qt and the standard library: wall time from QDateTime,
 * intervals from the steady clock, timers from a single-shot QTimer. Each timer holds at most one
 * callback. A start replaces both the delay and the callback, and a shot or a cancel leaves it
 * empty.
 */
#include "sorvo/async/clock.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

namespace sorvo {

namespace {

class QtTimer final : public Timer {
public:
    QtTimer()
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Moved out first: the callback may start the timer again.
            auto callback = std::move(callback_);
            // A moved-from std::function has an unspecified value, so it is emptied by hand; doing
            // so before the call keeps a callback set by a re-arm from being wiped.
            callback_ = nullptr;
            if (callback)
                callback();
        });
    }

    void start(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        callback_ = std::move(callback);
        timer_.start(delay);
    }

    void cancel() override
    {
        timer_.stop();
        callback_ = nullptr;
    }

    bool isPending() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> callback_;
};

class SystemClock final : public Clock {
public:
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }

    std::chrono::milliseconds steadyNow() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    std::unique_ptr<Timer> createTimer() override { return std::make_unique<QtTimer>(); }
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace sorvo
