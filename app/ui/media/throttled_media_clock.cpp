#include "varnel/ui/media/throttled_media_clock.h"

#include <cmath>

namespace varnel::ui {

QString formatMediaTime(double seconds)
{
    const qint64 ms = std::llround(seconds * 1000.0);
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
