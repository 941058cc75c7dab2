/*
 * Reads and writes the software version payload, matching children by local name and skipping
 * unknown ones.
 */
#include "sorvo/plugins/version.h"

#include "sorvo/plugins/payload_xml.h"

namespace sorvo {

Version Version::fromXML(const XmlElement &element)
{
    Version result;
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        // An empty child still sets its field, to empty text; a missing one leaves it unset.
        if (local == u"name")
            result.softwareName = child->text();
        else if (local == u"version")
            result.version = child->text();
        else if (local == u"os")
            result.os = child->text();
    }
    return result;
}

XmlElement Version::toXML() const
{
    XmlElement element(QStringLiteral("query"), SorvoUtils::getNamespace(QStringLiteral("VERSION")));
    // With no field set the result is a bare query element, the form a request takes.
    payloadxml::appendNonEmpty(element, QStringLiteral("name"), softwareName);
    payloadxml::appendNonEmpty(element, QStringLiteral("version"), version);
    payloadxml::appendNonEmpty(element, QStringLiteral("os"), os);
    return element;
}

} // namespace sorvo
