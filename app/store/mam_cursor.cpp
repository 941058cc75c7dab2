#include "varnel/store/mam_cursor.h"

#include "varnel/store/side_file.h"

#include <QJsonArray>
#include <algorithm>

namespace varnel {

void MamCursor::addCover(qint64 a, qint64 b)
{
    covered.append({std::min(a, b), std::max(a, b)});
    std::stable_sort(covered.begin(), covered.end(),
                     [](const Interval &x, const Interval &y) { return x.first < y.first; });
    QList<Interval> merged;
    for (const Interval &interval : std::as_const(covered)) {
        // Whole milliseconds: a start right after an end leaves no gap.
        if (merged.isEmpty() || interval.first > merged.last().second + 1)
            merged.append(interval);
        else if (interval.second > merged.last().second)
            merged.last().second = interval.second;
    }
    covered = std::move(merged);
}

bool MamCursor::covers(qint64 a, qint64 b) const
{
    const qint64 lo = std::min(a, b);
    const qint64 hi = std::max(a, b);
    return std::any_of(covered.begin(), covered.end(),
                       [&](const Interval &i) { return i.first <= lo && i.second >= hi; });
}

std::optional<MamCursor::Interval> MamCursor::firstUncoveredHole(const QList<qint64> &times) const
{
    if (times.size() < 2)
        return std::nullopt;
    std::optional<qint64> newer;
    std::optional<qint64> older;
    for (qsizetype i = 0; i + 1 < times.size(); ++i) {
        const qint64 x = times[i];
        const qint64 y = times[i + 1];
        if (x <= y)
            continue; // equal or rising times neither start nor end a hole
        if (!covers(y, x)) {
            if (!newer)
                newer = x;
            older = y;
        } else if (newer) {
            break;
        }
    }
    if (newer && older)
        return Interval{*older, *newer};
    return std::nullopt;
}

QJsonObject MamCursor::toJson() const
{
    QJsonArray cov;
    for (const Interval &i : covered)
        cov.append(QJsonArray{i.first, i.second});
    QJsonObject o;
    o.insert(QStringLiteral("tail"), tailTs ? QJsonValue(*tailTs) : QJsonValue());
    o.insert(QStringLiteral("head"), headTs ? QJsonValue(*headTs) : QJsonValue());
    o.insert(QStringLiteral("done"), archiveComplete);
    o.insert(QStringLiteral("cov"), cov);
    return o;
}

MamCursor MamCursor::fromJson(const QJsonObject &json)
{
    MamCursor cursor;
    const QJsonValue cov = json.value(QStringLiteral("cov"));
    if (cov.isArray()) {
        for (const QJsonValue &element : cov.toArray()) {
            const QJsonArray pair = element.toArray();
            if (!element.isArray() || pair.size() < 2 || !pair[0].isDouble() || !pair[1].isDouble())
                continue;
            const auto start = jsonTruncatedInteger(pair[0]);
            const auto end = jsonTruncatedInteger(pair[1]);
            if (start && end)
                cursor.covered.append({*start, *end});
        }
    }
    // The store writes only numbers or null here; anything else reads as absent.
    cursor.tailTs = jsonTruncatedInteger(json.value(QStringLiteral("tail")));
    cursor.headTs = jsonTruncatedInteger(json.value(QStringLiteral("head")));
    const QJsonValue done = json.value(QStringLiteral("done"));
    cursor.archiveComplete = done.isBool() && done.toBool();
    return cursor;
}

} // namespace varnel
