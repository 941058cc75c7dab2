#pragma once
// The one time source of every layer: the wall clock, a monotonic clock and one-shot timers.
// Production code runs on Clock::system() (QDateTime, the steady clock and QTimer on the calling
// thread's event loop); tests hand in a manual clock whose timers fire when the test moves it,
// so no test waits out a protocol delay.
//
// Threads: a timer fires on the thread that created it, and is started, cancelled and destroyed
// there. nowMs() and steadyNow() of the system clock may be read from any thread.

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace sorvo {

class Timer {
public:
    virtual ~Timer() = default;
    // Arms the timer, replacing a pending shot. The callback may re-arm or cancel the timer.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
    virtual void cancel() = 0;
    virtual bool isPending() const = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch: the time that is stored and sent.
    virtual qint64 nowMs() const = 0;
    // Monotonic time for measuring intervals; only differences mean anything.
    virtual std::chrono::milliseconds steadyNow() const = 0;
    virtual std::unique_ptr<Timer> createTimer() = 0;

    // The wall clock, the steady clock and QTimers; lives as long as the process.
    static Clock &system();
};

} // namespace sorvo
