#include "varnel/ui/kit/kav_local_time.h"

#include <QDateTime>
#include <QHash>

#include <optional>

namespace varnel::ui {

namespace {

constexpr qint64 kQuarterMs = 15 * 60 * 1000;
constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kDayMinutes = 24 * 60;
constexpr qint64 kDayMs = kDayMinutes * kMinuteMs;

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - (a % b < 0 ? 1 : 0);
}

// Minutes since the epoch on the local clock.
qint64 localMinute(qint64 msSinceEpoch)
{
    return floorDiv(msSinceEpoch + qint64(kavLocalOffsetSeconds(msSinceEpoch)) * 1000, kMinuteMs);
}

} // namespace

int kavLocalOffsetSeconds(qint64 msSinceEpoch)
{
    static QHash<qint64, int> offsets; // quarter hour since the epoch -> seconds east of UTC
    // UTC day since the epoch -> its offset, where its first and last quarter have the same one:
    // no zone changes its offset and back within a day, so the whole day has it. A chat's rows
    // hours apart then cost two lookups a day instead of one each.
    static QHash<qint64, std::optional<int>> days;
    static qint64 offsetsMinute = 0;
    const qint64 nowMinute = QDateTime::currentMSecsSinceEpoch() / kMinuteMs;
    if (nowMinute != offsetsMinute || offsets.size() > 4096 || days.size() > 1024) {
        offsets.clear();
        days.clear();
        offsetsMinute = nowMinute;
    }
    const qint64 day = floorDiv(msSinceEpoch, kDayMs);
    auto wholeDay = days.constFind(day);
    if (wholeDay == days.constEnd()) {
        const int first = QDateTime::fromMSecsSinceEpoch(day * kDayMs).offsetFromUtc();
        const int last = QDateTime::fromMSecsSinceEpoch((day + 1) * kDayMs - kQuarterMs).offsetFromUtc();
        wholeDay = days.insert(day, first == last ? std::optional<int>(first) : std::nullopt);
    }
    if (*wholeDay)
        return **wholeDay;
    const qint64 quarter = floorDiv(msSinceEpoch, kQuarterMs);
    auto found = offsets.constFind(quarter);
    if (found == offsets.constEnd())
        found = offsets.insert(quarter, QDateTime::fromMSecsSinceEpoch(quarter * kQuarterMs).offsetFromUtc());
    return *found;
}

QString kavLocalClockText(qint64 msSinceEpoch)
{
    const qint64 minute = localMinute(msSinceEpoch);
    const int ofDay = int(minute - floorDiv(minute, kDayMinutes) * kDayMinutes);
    return QStringLiteral("%1:%2").arg(ofDay / 60, 2, 10, QLatin1Char('0')).arg(ofDay % 60, 2, 10, QLatin1Char('0'));
}

QDate kavLocalDate(qint64 msSinceEpoch)
{
    return QDate(1970, 1, 1).addDays(floorDiv(localMinute(msSinceEpoch), kDayMinutes));
}

} // namespace varnel::ui
