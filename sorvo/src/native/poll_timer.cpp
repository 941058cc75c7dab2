#include "sorvo/native/poll_timer.h"

#include <QObject>
#include <QTimer>

namespace sorvo {

namespace {

class QtPollTimer final : public PollTimer {
public:
    QtPollTimer()
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // A copy: the callback usually re-arms, which replaces callback_.
            auto callback = callback_;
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

}  // namespace

std::unique_ptr<PollTimer> makeQtPollTimer()
{
    return std::make_unique<QtPollTimer>();
}

}  // namespace sorvo
