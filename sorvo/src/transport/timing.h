#pragma once
// The clock and the one-shot timers of one client. Production code uses the steady clock and
// QTimers; tests hand in a manual clock whose timers fire when the test advances it, so no test
// waits out a protocol delay.

#include "sorvo/native/poll_timer.h"

#include <memory>

#include <chrono>
#include <functional>

namespace sorvo {

class Log;

struct Timing {
    // One-shot timers on the client's thread (the same seam as the poll pump's timer).
    PollTimerFactory timers;
    // Monotonic time; only differences are used.
    std::function<std::chrono::milliseconds()> now;

    // Qt timers and the steady clock.
    static Timing system();

    std::unique_ptr<PollTimer> makeTimer() const;

    // The same timers with each shot run as a boundary of the client's work: under the client's
    // logger, and with anything it throws logged and dropped instead of reaching the event loop.
    Timing guarded(std::shared_ptr<Log> log) const;
};

}  // namespace sorvo
