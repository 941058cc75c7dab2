#pragma once
// A clock that moves only when the test says so, and one-shot timers that fire when it passes
// their deadline: in deadline order, ties in the order they were armed. Timers armed while
// advance() runs fire in the same advance when they fall due.

#include "sorvo/transport/timing.h"

#include <QList>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

class ManualClock : public std::enable_shared_from_this<ManualClock> {
public:
    using ms = std::chrono::milliseconds;

    static std::shared_ptr<ManualClock> make() { return std::shared_ptr<ManualClock>(new ManualClock); }

    ms now() const { return now_; }

    sorvo::Timing timing()
    {
        sorvo::Timing timing;
        std::weak_ptr<ManualClock> self = shared_from_this();
        timing.now = [self] { auto clock = self.lock(); return clock ? clock->now_ : ms(0); };
        timing.timers = [self]() -> std::unique_ptr<sorvo::PollTimer> { return std::make_unique<Timer>(self); };
        return timing;
    }

    // Runs every timer due up to now + delta, then stands at now + delta.
    void advance(ms delta)
    {
        const ms target = now_ + delta;
        for (;;) {
            Timer *next = nullptr;
            for (Timer *timer : timers_) {
                if (!timer->callback_ || timer->deadline_ > target)
                    continue;
                if (!next || timer->deadline_ < next->deadline_
                    || (timer->deadline_ == next->deadline_ && timer->sequence_ < next->sequence_))
                    next = timer;
            }
            if (!next)
                break;
            now_ = std::max(now_, next->deadline_);
            auto callback = std::exchange(next->callback_, nullptr);
            callback();
        }
        now_ = target;
    }
    void advance(int milliseconds) { advance(ms(milliseconds)); }

    // Armed timers and their delays from now.
    QList<int> pendingDelays() const
    {
        QList<int> out;
        for (Timer *timer : timers_) {
            if (timer->callback_)
                out.append(int((timer->deadline_ - now_).count()));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    ManualClock() = default;

    class Timer final : public sorvo::PollTimer {
    public:
        explicit Timer(std::weak_ptr<ManualClock> clock) : clock_(std::move(clock))
        {
            if (auto c = clock_.lock())
                c->timers_.insert(this);
        }
        ~Timer() override
        {
            if (auto c = clock_.lock())
                c->timers_.erase(this);
        }
        void start(std::chrono::milliseconds delay, std::function<void()> callback) override
        {
            auto c = clock_.lock();
            if (!c)
                return;
            deadline_ = c->now_ + delay;
            sequence_ = ++c->sequence_;
            callback_ = std::move(callback);
        }
        void cancel() override { callback_ = nullptr; }
        bool isPending() const override { return bool(callback_); }

        std::weak_ptr<ManualClock> clock_;
        ms deadline_{0};
        quint64 sequence_ = 0;
        std::function<void()> callback_;
    };

    ms now_{1000000};
    quint64 sequence_ = 0;
    std::set<Timer *> timers_;
};
