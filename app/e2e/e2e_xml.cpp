/*
 * Builds request stanzas as element trees that become text only in iqText(), and reads replies
 * through child lookups and strict number parsing that answer a missing or malformed value with
 * null or none.
 */
#include "varnel/e2e/e2e_xml.h"

#include "sorvo/xml/xml_writer.h"

#include <QUuid>

namespace varnel::e2e::xml {

sorvo::XmlElement element(const QString &name, QList<sorvo::XmlAttribute> attributes)
{
    // The declaration goes in front of the caller's attributes, so a caller must not pass an xmlns
    // of its own.
    attributes.prepend({QStringLiteral("xmlns"), kNamespace});
    return sorvo::XmlElement(name, std::move(attributes));
}

sorvo::XmlElement textElement(const QString &name, const QString &text)
{
    sorvo::XmlElement element(name);
    element.appendText(text);
    return element;
}

QString iqText(const QString &type, const QString &id, const QString &to, sorvo::XmlElement payload)
{
    sorvo::XmlElement iq(QStringLiteral("iq"),
                         {{QStringLiteral("type"), type}, {QStringLiteral("id"), id}, {QStringLiteral("to"), to}});
    iq.appendElement(std::move(payload));
    return sorvo::XmlWriter::write(iq);
}

std::optional<qint64> decimalOrNone(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return std::nullopt;
    const QString &v = *value;
    const qsizetype start = v.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (start == v.size())
        return std::nullopt;
    // Digits are checked by hand because toLongLong() would also accept forms such as "+5" or "
    // 5".
    for (qsizetype i = start; i < v.size(); ++i) {
        if (v.at(i) < QLatin1Char('0') || v.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    // Only the range can still fail here: "9223372036854775808" is all digits but one past the
    // largest qint64, so it gives none.
    bool ok = false;
    const qint64 n = v.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

qint64 decimal(const std::optional<QString> &value)
{
    // Callers that must tell a real 0 from a missing value need decimalOrNone().
    return decimalOrNone(value).value_or(0);
}

const sorvo::XmlElement *payload(const sorvo::XmlElement &iq, QStringView localName)
{
    for (const sorvo::XmlElement *candidate : iq.childElements(localName)) {
        if (candidate->namespaceUri() == kNamespace)
            return candidate;
    }
    return nullptr;
}

const sorvo::XmlElement *child(const sorvo::XmlElement &element, QStringView localName)
{
    return element.firstChildElement(localName);
}

bool isErrorReply(const sorvo::XmlElement &iq)
{
    return iq.attributeValue(u"type") == QLatin1String("error");
}

QString newRequestId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace varnel::e2e::xml
