#include "varnel/service/service_clock.h"

#include <QDateTime>
#include <QTimer>

namespace varnel {

namespace {

class QtServiceTimer : public ServiceTimer {
public:
    QtServiceTimer()
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Moved out first: the callback may start the timer again.
            auto callback = std::move(callback_);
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

class SystemClock : public ServiceClock {
public:
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    std::unique_ptr<ServiceTimer> createTimer() override { return std::make_unique<QtServiceTimer>(); }
};

}  // namespace

ServiceClock &ServiceClock::system()
{
    static SystemClock clock;
    return clock;
}

}  // namespace varnel
