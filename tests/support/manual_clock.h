#pragma once
// A clock that moves only when the test says so. advance() fires every timer that falls due on
// the way, in deadline order (ties in the order they were armed), with the clock standing at each
// timer's deadline while it runs; timers armed meanwhile fire in the same advance when they fall
// due. The wall clock and the monotonic clock move together.
//
// Timers may outlive the clock: they then stay idle.

#include "sorvo/async/clock.h"

#include <QList>

#include <chrono>
#include <memory>
#include <vector>

namespace varnel::test {

class ManualClock final : public sorvo::Clock {
public:
    using ms = std::chrono::milliseconds;

    explicit ManualClock(qint64 wallStartMs = 1700000000000);
    ~ManualClock() override;
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    qint64 nowMs() const override { return wallStartMs_ + elapsed_.count(); }
    ms steadyNow() const override { return kSteadyStart + elapsed_; }
    std::unique_ptr<sorvo::Timer> createTimer() override;

    // Runs every timer due up to now + delta, then stands at now + delta. Returns how many ran.
    int advance(ms delta);
    int advance(qint64 milliseconds) { return advance(ms(milliseconds)); }

    // Moves to the earliest armed deadline and runs that timer; false when none is armed.
    bool fireNext();

    // Armed timers and their delays from now, shortest first.
    QList<int> pendingDelays() const;
    // Every delay a timer was started with, in order.
    const QList<int> &armedDelays() const { return armedDelays_; }
    int timersCreated() const { return timersCreated_; }

private:
    class ManualTimer;
    static constexpr ms kSteadyStart{1000000};

    ManualTimer *nextDue(ms limit) const;
    void fire(ManualTimer *timer);

    qint64 wallStartMs_;
    ms elapsed_{0};
    quint64 sequence_ = 0;
    int timersCreated_ = 0;
    QList<int> armedDelays_;
    std::vector<ManualTimer *> timers_;
};

} // namespace varnel::test
