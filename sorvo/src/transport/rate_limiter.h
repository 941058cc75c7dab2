#pragma once
// A token bucket: 50 tokens, refilled at 100 per second, on the client's monotonic clock (a
// clock that cannot run backwards, so the refill never stalls). Single-threaded: the ordered
// writer is its one user, so no locking is needed.

#include "sorvo/async/clock.h"

#include <QtGlobal>

#include <chrono>
#include <functional>

namespace sorvo {

class RateLimiter {
public:
    static constexpr int kCapacity = 50;
    static constexpr int kRefillPerSecond = 100;

    // Reads the clock's steadyNow(); the clock outlives the limiter.
    explicit RateLimiter(const Clock &clock);

    // Takes one token when there is one.
    bool tryTake();
    // How long until one token is there: ceil((1 - tokens) / 100 s), 0 when one is there now.
    std::chrono::milliseconds waitForToken();

    double tokens();

private:
    // Thousandths of a token, so that refills add up exactly (0.9 + 0.1 is one token).
    static constexpr qint64 kUnit = 1000;
    static constexpr qint64 kPerMillisecond = kRefillPerSecond * kUnit / 1000;

    void replenish();

    const Clock &clock_;
    qint64 units_ = kCapacity * kUnit;
    std::chrono::milliseconds lastRefill_;
};

} // namespace sorvo
