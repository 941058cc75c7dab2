#include "sorvo/stanza/value_parsing.h"

#include <limits>

namespace sorvo {

FormatError::FormatError(const QString &message) : std::runtime_error(message.toStdString()) {}

MissingAttributeError::MissingAttributeError(const QString &attribute, const QString &element)
    : std::runtime_error(
          QStringLiteral("Missing required attribute \"%1\" on element <%2>").arg(attribute, element).toStdString())
{
}

qint64 parseIntegerValue(const QString &text)
{
    const QString trimmed = text.trimmed();
    QStringView digits(trimmed);
    bool negative = false;
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
        negative = digits.startsWith(u'-');
        digits = digits.mid(1);
    }
    int base = 10;
    if (digits.startsWith(u"0x") || digits.startsWith(u"0X")) {
        base = 16;
        digits = digits.mid(2);
    }
    // toULongLong would accept its own prefixes and signs; only bare digits may reach it.
    bool plain = !digits.isEmpty();
    for (const QChar c : digits) {
        const bool digit = c.isDigit() && c.unicode() < 0x80;
        const bool hexLetter = (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!digit && !(base == 16 && hexLetter))
            plain = false;
    }
    bool ok = false;
    const qulonglong magnitude = plain ? digits.toULongLong(&ok, base) : 0;
    const qulonglong limit =
        negative ? qulonglong(std::numeric_limits<qint64>::max()) + 1 : qulonglong(std::numeric_limits<qint64>::max());
    if (!ok || magnitude > limit)
        throw FormatError(QStringLiteral("Invalid integer: \"%1\"").arg(text));
    if (negative)
        return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    return qint64(magnitude);
}

quint32 parseCounterValue(const QString &text)
{
    const qint64 value = parseIntegerValue(text);
    if (value < 0 || value > qint64(std::numeric_limits<quint32>::max()))
        throw FormatError(QStringLiteral("Counter out of range: \"%1\"").arg(text));
    return quint32(value);
}

std::optional<QString> lastAttribute(const XmlElement &element, QStringView localName)
{
    static constexpr QStringView declaration = u"xmlns";
    const QString *found = nullptr;
    for (const XmlAttribute &attribute : element.attributes()) {
        const QStringView name(attribute.name);
        const qsizetype colon = name.indexOf(u':');
        if (colon < 0 ? name == localName : name.first(colon) != declaration && name.sliced(colon + 1) == localName)
            found = &attribute.value;
    }
    return found ? std::optional<QString>(*found) : std::nullopt;
}

QString requiredAttribute(const XmlElement &element, QStringView localName)
{
    if (std::optional<QString> value = lastAttribute(element, localName))
        return *value;
    throw MissingAttributeError(localName.toString(), element.localName());
}

JabberID jidValue(const QString &text)
{
    return JabberID(text);
}

} // namespace sorvo
