#pragma once
// ThrottledMediaClock: lets a player view redraw for a position at most once per interval. A
// tick is accepted when none was before or the interval has passed since the last accepted one;
// reset() forgets the last one, so the first position after a resume shows at once. Also the
// duration text the player views share. GUI thread.

#include "sorvo/async/clock.h"

#include <QString>

#include <chrono>
#include <optional>

namespace varnel::ui {

class ThrottledMediaClock {
public:
    static constexpr std::chrono::milliseconds kInterval{250};

    explicit ThrottledMediaClock(sorvo::Clock &clock = sorvo::Clock::system(),
                                 std::chrono::milliseconds interval = kInterval)
        : clock_(&clock), interval_(interval)
    {
    }

    bool tick()
    {
        const std::chrono::milliseconds now = clock_->steadyNow();
        if (last_ && now - *last_ < interval_)
            return false;
        last_ = now;
        return true;
    }
    void reset() { last_.reset(); }

private:
    sorvo::Clock *clock_;
    std::chrono::milliseconds interval_;
    std::optional<std::chrono::milliseconds> last_;
};

// The longest time a player reports, in milliseconds (about 31 years): a file's header may state
// any duration (a WebM saying 1e300 s), and rounding that to a 64-bit integer has no result.
inline constexpr qint64 kMaxMediaMs = 1'000'000'000'000;
// Seconds as a media library reports them, to the nearest millisecond, within 0..kMaxMediaMs
// (NaN gives 0).
qint64 mediaSecondsToMs(double seconds);

// "00:07", "12:05", "1:02:03": seconds to the nearest millisecond (as mediaSecondsToMs), minutes
// and seconds two digits, hours unpadded and only from one hour on.
QString formatMediaTime(double seconds);

} // namespace varnel::ui
