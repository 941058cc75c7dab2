#pragma once
// Local wall-clock time of an instant, for the many rows a list builds at once. A conversion to
// local time per row (QDateTime::toLocalTime) asks the C library about the zone each time, which
// was a large share of building a long roster or a chat window. Zones change their offset only
// on a quarter hour of UTC, so the offset is looked up once per quarter hour and the rest is
// arithmetic. The offsets are forgotten every minute, so a change of the system's zone shows
// within one. GUI thread only.

#include <QDate>
#include <QString>

namespace varnel::ui {

// Seconds east of UTC of the local zone at the instant.
int kavLocalOffsetSeconds(qint64 msSinceEpoch);
// The local clock time, "HH:mm", 24-hour.
QString kavLocalClockText(qint64 msSinceEpoch);
// The local calendar day of the instant.
QDate kavLocalDate(qint64 msSinceEpoch);

} // namespace varnel::ui
