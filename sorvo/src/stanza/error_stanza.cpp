#include "sorvo/stanza/error_stanza.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/stanza/value_parsing.h"

namespace sorvo {

ErrorStanza::ErrorStanza(std::optional<qint64> code, std::optional<QString> type, std::optional<QString> reason,
                         std::optional<QString> text)
    : code(code), type(std::move(type)), reason(std::move(reason)), text(std::move(text))
{
}

ErrorStanza ErrorStanza::fromXML(const XmlElement &element)
{
    if (element.localName() != u"error")
        throw SorvoInternalException::invalidNode(element.localName(), QStringLiteral("error"));
    ErrorStanza error;
    for (const XmlAttribute &attribute : element.attributes()) {
        if (attribute.prefix() == u"xmlns")
            continue;
        const QString local = attribute.localName();
        if (local == u"code" && !attribute.value.isEmpty())
            error.code = parseIntegerValue(attribute.value);
        else if (local == u"type")
            error.type = attribute.value.isEmpty() ? std::nullopt : std::optional<QString>(attribute.value);
    }
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        if (local == u"text")
            error.text = child->text();
        else if (!error.reason && isQualifiedXmlName(child->name()))
            // Only the local name is kept and written back as the element's name, so it must be
            // one that reads back as itself: "x:a:b:c" would be written <a:b:c>, an undeclared
            // prefix, and read as "b:c", then "c".
            error.reason = local;
    }
    return error;
}

XmlElement ErrorStanza::toXML() const
{
    XmlElement element(QStringLiteral("error"));
    if (type && !type->isEmpty())
        element.setAttribute(QStringLiteral("type"), *type);
    if (code && *code != 0)
        element.setAttribute(QStringLiteral("code"), QString::number(*code));
    if (reason && !reason->isEmpty()) {
        // A condition that cannot stand as an unprefixed name is no defined condition.
        const bool name = isQualifiedXmlName(*reason) && !reason->contains(u':');
        element.appendElement(XmlElement(name ? *reason : QStringLiteral("undefined-condition"), ns::kStanzas));
    }
    if (text && !text->isEmpty())
        element.appendElement(SorvoUtils::xmlElement(QStringLiteral("text"), {}, ns::kStanzas, *text));
    return element;
}

bool ErrorStanza::equals(const Stanza &other) const
{
    const auto *error = dynamic_cast<const ErrorStanza *>(&other);
    return error && *this == *error;
}

size_t qHash(const ErrorStanza &error, size_t seed) noexcept
{
    return qHashMulti(seed, error.code.value_or(0), error.code.has_value(), error.type.value_or(QString()),
                      error.reason.value_or(QString()), error.text.value_or(QString()));
}

} // namespace sorvo
