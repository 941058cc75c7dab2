/*
 * Converts the resource binding payload between its XML element and two optional strings.
 */
#include "sorvo/plugins/bind.h"

#include "sorvo/plugins/payload_xml.h"

namespace sorvo {

Bind Bind::fromXML(const XmlElement &element)
{
    Bind result;
    // Children are matched by local name alone; their namespace is not looked at.
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        if (local == u"resource")
            result.resource = child->text();
        else if (local == u"jid")
            result.jid = child->text();
    }
    return result;
}

XmlElement Bind::toXML() const
{
    XmlElement element(QStringLiteral("bind"), SorvoUtils::getNamespace(QStringLiteral("BIND")));
    // A resource that is set but empty is left out, so an empty <resource/> that was read is not
    // written back.
    if (resource && !resource->isEmpty())
        element.appendElement(payloadxml::textElement(QStringLiteral("resource"), *resource));
    if (jid && !jid->isEmpty())
        element.appendElement(payloadxml::textElement(QStringLiteral("jid"), *jid));
    return element;
}

} // namespace sorvo
