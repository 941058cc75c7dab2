/*
 * Keeps a settable time and a list of live timers, so timeouts run without real waiting. start()
 * only records a due time and a callback; callbacks run inside advance(), on its caller's stack.
 * The clock must outlive its timers, which hold a reference to it.
 */
#pragma once
// A clock that moves only when the test says so. advance() fires every timer that falls due on
// the way, in time order, with the clock set to each timer's due time.

#include "varnel/service/service_clock.h"

#include <algorithm>
#include <map>
#include <memory>

namespace varnel::test {

class ManualClock : public ServiceClock {
public:
    explicit ManualClock(qint64 startMs = 1700000000000) : now_(startMs) {}

    qint64 nowMs() const override { return now_; }
    std::unique_ptr<ServiceTimer> createTimer() override { return std::make_unique<Timer>(*this); }

    void advance(qint64 ms)
    {
        const qint64 target = now_ + ms;
        // Each round searches the whole list again, because a callback may start, cancel or
        // destroy timers. From 1000, advance(100) fires a timer due at 1050 that re-arms itself
        // for 30 at 1050 and 1080, and leaves it pending for 1110.
        for (;;) {
            Timer *next = nullptr;
            for (Timer *timer : timers_) {
                if (timer->pending_ && timer->due_ <= target && (!next || timer->due_ < next->due_))
                    next = timer;
            }
            if (!next)
                break;
            now_ = std::max(now_, next->due_);
            // Cleared before the call, so a callback that re-arms its own timer is not undone
            // afterwards.
            next->pending_ = false;
            auto callback = std::move(next->callback_);
            if (callback)
                callback();
        }
        now_ = target;
    }

private:
    class Timer : public ServiceTimer {
    public:
        explicit Timer(ManualClock &clock) : clock_(clock) { clock_.timers_.push_back(this); }
        ~Timer() override { std::erase(clock_.timers_, this); }
        void start(std::chrono::milliseconds delay, std::function<void()> callback) override
        {
            due_ = clock_.now_ + delay.count();
            callback_ = std::move(callback);
            pending_ = true;
        }
        void cancel() override
        {
            pending_ = false;
            callback_ = nullptr;
        }
        bool isPending() const override { return pending_; }

        ManualClock &clock_;
        qint64 due_ = 0;
        bool pending_ = false;
        std::function<void()> callback_;
    };

    qint64 now_;
    // Not owned: each Timer adds itself when built and erases itself when destroyed.
    std::vector<Timer *> timers_;
};

}  // namespace varnel::test
