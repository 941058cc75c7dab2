/*
 * Keeps the bucket as an integer count that is brought up to date from the clock whenever it is
 * asked.
 */
#include "sorvo/transport/rate_limiter.h"

#include <algorithm>

namespace sorvo {

RateLimiter::RateLimiter(const Clock &clock) : clock_(clock), lastRefill_(clock_.steadyNow()) {}

void RateLimiter::replenish()
{
    const std::chrono::milliseconds now = clock_.steadyNow();
    const auto elapsed = now - lastRefill_;
    // Whole milliseconds only: a shorter interval carries over to the next call.
    if (elapsed.count() <= 0)
        return;
    // From 0 units, 3 ms add 300; a long idle time stops at 50000, the full bucket.
    units_ = std::clamp<qint64>(units_ + elapsed.count() * kPerMillisecond, 0, kCapacity * kUnit);
    lastRefill_ = now;
}

bool RateLimiter::tryTake()
{
    replenish();
    if (units_ < kUnit)
        return false;
    units_ -= kUnit;
    return true;
}

std::chrono::milliseconds RateLimiter::waitForToken()
{
    replenish();
    if (units_ >= kUnit)
        return std::chrono::milliseconds(0);
    const qint64 missing = kUnit - units_;
    // Rounded up, as a wait cut short would find no whole token: at 950 units, (50 + 99) / 100
    // gives 1 ms.
    return std::chrono::milliseconds((missing + kPerMillisecond - 1) / kPerMillisecond);
}

double RateLimiter::tokens()
{
    replenish();
    return double(units_) / kUnit;
}

} // namespace sorvo
