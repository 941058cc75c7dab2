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
    units_ = std::clamp<qint64>(units_ + elapsed.count() * perMillisecond, 0, capacity * unit);
    lastRefill_ = now;
}

bool RateLimiter::tryTake()
{
    replenish();
    if (units_ < unit)
        return false;
    units_ -= unit;
    return true;
}

std::chrono::milliseconds RateLimiter::waitForToken()
{
    replenish();
    if (units_ >= unit)
        return std::chrono::milliseconds(0);
    const qint64 missing = unit - units_;
    return std::chrono::milliseconds((missing + perMillisecond - 1) / perMillisecond);
}

double RateLimiter::tokens()
{
    replenish();
    return double(units_) / unit;
}

} // namespace sorvo
