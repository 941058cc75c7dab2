/*
 * Simulates time with one elapsed value and a list of raw pointers to the live timers, which is
 * scanned for the earliest deadline whenever something should run. Clock and timers point at each
 * other and either may be destroyed first, so each destructor unhooks itself from the other side.
 * advance() and fireNext() both run callbacks through fire().
 */
#include "support/manual_clock.h"

#include <algorithm>
#include <utility>

namespace varnel::test {

class ManualClock::ManualTimer final : public sorvo::Timer {
public:
    explicit ManualTimer(ManualClock *clock) : clock_(clock) { clock_->timers_.push_back(this); }
    ~ManualTimer() override
    {
        if (clock_)
            std::erase(clock_->timers_, this);
    }

    void start(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        if (!clock_)
            return;
        clock_->armedDelays_.append(int(delay.count()));
        deadline_ = clock_->elapsed_ + delay;
        // Starting again overwrites the old deadline and callback, and the new number puts the
        // timer behind others with an equal deadline.
        sequence_ = ++clock_->sequence_;
        callback_ = std::move(callback);
    }
    void cancel() override { callback_ = nullptr; }
    bool isPending() const override { return bool(callback_); }

    ManualClock *clock_;
    ms deadline_{0};
    quint64 sequence_ = 0;
    // Doubles as the armed flag: empty means cancelled, fired or never started.
    std::function<void()> callback_;
};

ManualClock::ManualClock(qint64 wallStartMs) : wallStartMs_(wallStartMs) {}

ManualClock::~ManualClock()
{
    for (ManualTimer *timer : timers_)
        timer->clock_ = nullptr;
}

std::unique_ptr<sorvo::Timer> ManualClock::createTimer()
{
    ++timersCreated_;
    return std::make_unique<ManualTimer>(this);
}

ManualClock::ManualTimer *ManualClock::nextDue(ms limit) const
{
    ManualTimer *next = nullptr;
    for (ManualTimer *timer : timers_) {
        if (!timer->callback_ || timer->deadline_ > limit)
            continue;
        if (!next || timer->deadline_ < next->deadline_ ||
            (timer->deadline_ == next->deadline_ && timer->sequence_ < next->sequence_))
            next = timer;
    }
    return next;
}

void ManualClock::fire(ManualTimer *timer)
{
    // A negative delay gives a deadline already past; max() keeps time from moving back to it.
    elapsed_ = std::max(elapsed_, timer->deadline_);
    // Out of the timer first: the callback may arm it again.
    auto callback = std::exchange(timer->callback_, nullptr);
    // The timer is not touched after this, so the callback may destroy it.
    callback();
}

int ManualClock::advance(ms delta)
{
    const ms target = elapsed_ + delta;
    int fired = 0;
    // Searches afresh each round because a callback may arm, cancel or destroy timers. With a
    // timer that rearms itself every 30 ms, advance(100) from 0 fires at 30, 60 and 90, returns 3
    // and leaves a pending delay of 20.
    for (; ManualTimer *next = nextDue(target); ++fired)
        fire(next);
    elapsed_ = target;
    return fired;
}

bool ManualClock::fireNext()
{
    ManualTimer *next = nextDue(ms::max());
    if (!next)
        return false;
    fire(next);
    return true;
}

QList<int> ManualClock::pendingDelays() const
{
    QList<int> out;
    for (const ManualTimer *timer : timers_) {
        if (timer->callback_)
            out.append(int((timer->deadline_ - elapsed_).count()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace varnel::test
