/*
 * Reads and writes a delay element and turns its stamp into a time on request. fromXML() and
 * toXML() carry the stamp as plain text, while stampMs() hands it to parseDateTime(). That parser
 * moves one cursor through the string, collects date, time, fraction and zone, and converts them
 * to microseconds at the end. An unreadable stamp gives nullopt instead of an exception, so it
 * does not stop the element from being read.
 */
#include "sorvo/plugins/delay.h"

#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/stanza/value_parsing.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace sorvo {

DelayStanza DelayStanza::fromXML(const XmlElement &element)
{
    DelayStanza delay;
    if (const auto from = lastAttribute(element, u"from"))
        delay.from = jidValue(*from);
    delay.stamp = lastAttribute(element, u"stamp");
    delay.text = element.text();
    return delay;
}

XmlElement DelayStanza::toXML() const
{
    XmlElement element(QStringLiteral("delay"), ns::kDelay);
    if (from)
        element.setAttribute(QStringLiteral("from"), from->full());
    if (stamp && !stamp->isEmpty())
        element.setAttribute(QStringLiteral("stamp"), *stamp);
    element.appendText(text);
    return element;
}

std::optional<qint64> DelayStanza::stampMs() const
{
    if (!stamp)
        return std::nullopt;
    const std::optional<qint64> micros = parseDateTime(*stamp);
    if (!micros)
        return std::nullopt;
    // Rounded toward negative infinity, so an instant just before the epoch stays before it.
    qint64 ms = *micros / 1000;
    // Integer division truncates toward zero: -1 microsecond gives 0 with remainder -1, and the
    // decrement makes it -1 ms. An exact -1000 is already -1 and stays.
    if (*micros % 1000 < 0)
        --ms;
    return ms;
}

namespace {

// Reads exactly `count` decimal digits at pos.
bool readDigits(QStringView text, qsizetype &pos, int count, int &value)
{
    if (pos + count > text.size())
        return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text[pos + i];
        // isDigit() also accepts digits of other scripts; the upper bound leaves just ASCII, which
        // the subtraction of '0' relies on.
        if (!c.isDigit() || c.unicode() > '9')
            return false;
        value = value * 10 + (c.unicode() - '0');
    }
    // The cursor moves only after a full read. On failure pos is unchanged, but value may hold a
    // partial number.
    pos += count;
    return true;
}

} // namespace

std::optional<qint64> DelayStanza::parseDateTime(const QString &input)
{
    const QStringView text = QStringView(input).trimmed();
    qsizetype pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool negativeYear = false;
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+')) {
        negativeYear = text[pos] == u'-';
        ++pos;
    }
    if (!readDigits(text, pos, 4, year))
        return std::nullopt;
    if (negativeYear)
        year = -year;
    // The order inside the condition matters: the bounds test guards the read, the read steps past
    // the separator, and the digits start from there.
    if (pos >= text.size() || text[pos++] != u'-' || !readDigits(text, pos, 2, month))
        return std::nullopt;
    if (pos >= text.size() || text[pos++] != u'-' || !readDigits(text, pos, 2, day))
        return std::nullopt;
    qint64 fractionMicros = 0;
    // A date alone skips this block, keeps 00:00:00 and, having no zone, is taken as local
    // midnight. A zone directly after the date is refused as a bad separator.
    if (pos < text.size()) {
        const QChar separator = text[pos++];
        if (separator != u'T' && separator != u't' && separator != u' ')
            return std::nullopt;
        if (!readDigits(text, pos, 2, hour))
            return std::nullopt;
        if (pos >= text.size() || text[pos++] != u':' || !readDigits(text, pos, 2, minute))
            return std::nullopt;
        // Seconds may be absent, as in "03:04Z"; a fraction is accepted only after seconds.
        if (pos < text.size() && text[pos] == u':') {
            ++pos;
            if (!readDigits(text, pos, 2, second))
                return std::nullopt;
            if (pos < text.size() && (text[pos] == u'.' || text[pos] == u',')) {
                ++pos;
                int digits = 0;
                while (pos < text.size() && text[pos].isDigit() && text[pos].unicode() <= '9') {
                    // Digits past the sixth are consumed but not added: ".1234567" gives 123456.
                    if (digits < 6)
                        fractionMicros = fractionMicros * 10 + (text[pos].unicode() - '0');
                    ++digits;
                    ++pos;
                }
                if (digits == 0)
                    return std::nullopt;
                // Scales a short fraction up to microseconds: ".678" leaves digits at 3, so 678
                // becomes 678000.
                for (; digits < 6; ++digits)
                    fractionMicros *= 10;
            }
        }
    }
    std::optional<int> offsetSeconds; // none: local time
    if (pos < text.size()) {
        const QChar zone = text[pos++];
        if (zone == u'Z' || zone == u'z') {
            offsetSeconds = 0;
        } else if (zone == u'+' || zone == u'-') {
            int oh = 0, om = 0;
            if (!readDigits(text, pos, 2, oh))
                return std::nullopt;
            if (pos < text.size() && text[pos] == u':')
                ++pos;
            // The zone may end after its hours: "+05" leaves om at 0.
            if (pos < text.size() && !readDigits(text, pos, 2, om))
                return std::nullopt;
            if (oh > 23 || om > 59)
                return std::nullopt;
            // "+05:30" gives 19800. The offset is subtracted below because such a clock runs ahead
            // of UTC.
            offsetSeconds = (zone == u'-' ? -1 : 1) * (oh * 3600 + om * 60);
        } else {
            return std::nullopt;
        }
    }
    // Leftover text makes the whole stamp unreadable.
    if (pos != text.size())
        return std::nullopt;

    const QDate date(year, month, day);
    // QDate has no year 0, so "0000" fails here. Hour 24 passes: the sum below carries it into the
    // next day, while the local branch adds the day itself because QTime stops at hour 23.
    if (!date.isValid() || hour > 24 || minute > 59 || second > 59)
        return std::nullopt;
    qint64 seconds;
    if (offsetSeconds) {
        // The Julian day difference counts days since the epoch: 1970-01-02T00:00:00+01:00 gives
        // 86400 - 3600 = 82800.
        seconds = (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + hour * 3600 + minute * 60 + second -
                  *offsetSeconds;
    } else {
        const QTime time(hour % 24, minute, second);
        const QDateTime local(hour == 24 ? date.addDays(1) : date, time, Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        seconds = local.toSecsSinceEpoch();
    }
    // The fraction is added before the epoch too: 1969-12-31T23:59:59.5Z is -1000000 + 500000 =
    // -500000.
    return seconds * 1000000 + fractionMicros;
}

} // namespace sorvo
