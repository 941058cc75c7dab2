/*
 * Reads and writes the two stanza id elements, which share a namespace and a mandatory id
 * attribute and differ in that the stanza id can also name its assigner.
 */
#include "sorvo/plugins/id.h"

#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/stanza/value_parsing.h"

namespace sorvo {

OriginID OriginID::fromXML(const XmlElement &element)
{
    return OriginID(requiredAttribute(element, u"id"));
}

XmlElement OriginID::toXML() const
{
    XmlElement element(QStringLiteral("origin-id"), ns::kSid);
    element.setAttribute(QStringLiteral("id"), id);
    return element;
}

StanzaID StanzaID::fromXML(const XmlElement &element)
{
    StanzaID stanzaId;
    stanzaId.id = requiredAttribute(element, u"id");
    // A missing "by" just leaves the address unset; one that is present has to parse, or the whole
    // read fails.
    if (const auto by = lastAttribute(element, u"by"))
        stanzaId.by = jidValue(*by);
    return stanzaId;
}

XmlElement StanzaID::toXML() const
{
    XmlElement element(QStringLiteral("stanza-id"), ns::kSid);
    element.setAttribute(QStringLiteral("id"), id);
    if (by)
        element.setAttribute(QStringLiteral("by"), by->full());
    return element;
}

} // namespace sorvo
