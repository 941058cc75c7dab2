#pragma once
// A clock whose timer shots each run as a boundary of one client's work: under the client's
// logger, and with anything a shot throws logged and dropped instead of reaching the event loop.
// Time itself is the inner clock's.

#include "sorvo/async/clock.h"

#include <memory>

namespace sorvo {

class Log;

class GuardedClock final : public Clock {
public:
    // The inner clock must outlive this one and every timer it creates.
    GuardedClock(Clock &inner, std::shared_ptr<Log> log) : inner_(inner), log_(std::move(log)) {}

    qint64 nowMs() const override { return inner_.nowMs(); }
    std::chrono::milliseconds steadyNow() const override { return inner_.steadyNow(); }
    std::unique_ptr<Timer> createTimer() override;

private:
    Clock &inner_;
    std::shared_ptr<Log> log_;
};

} // namespace sorvo
