/*
 * Converts the seconds a media library reports into bounded whole milliseconds, and formats that
 * bounded value as clock text.
 */
#include "varnel/ui/media/throttled_media_clock.h"

#include <cmath>

namespace varnel::ui {

qint64 mediaSecondsToMs(double seconds)
{
    const double ms = seconds * 1000.0;
    // Compared before converting: the clamp also catches infinities, and NaN fails both tests.
    if (!(ms > 0))
        return 0;
    if (ms >= double(kMaxMediaMs))
        return kMaxMediaMs;
    return std::llround(ms);
}

QString formatMediaTime(double seconds)
{
    // Rounding comes before the split, so the fields agree: 59.9996 s becomes 60000 ms and shows
    // "01:00". 3723.4 s gives whole 3723, then 1, 62 % 60 = 2 and 3: "1:02:03".
    const qint64 ms = mediaSecondsToMs(seconds);
    const qint64 whole = ms / 1000;
    const qint64 hours = whole / 3600;
    const qint64 minutes = (whole / 60) % 60;
    const qint64 secs = whole % 60;
    const QString mm = QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0'));
    const QString ss = QStringLiteral("%1").arg(secs, 2, 10, QLatin1Char('0'));
    if (hours < 1)
        return mm + QLatin1Char(':') + ss;
    return QString::number(hours) + QLatin1Char(':') + mm + QLatin1Char(':') + ss;
}

} // namespace varnel::ui
