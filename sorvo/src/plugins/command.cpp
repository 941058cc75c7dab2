/*
 * Converts an ad-hoc command between XML and its fields, delegating nested content both ways:
 * Stanza::payloadFromXML() builds each payload on reading, and the payload's own toXML() writes
 * it.
 */
#include "sorvo/plugins/command.h"

#include "sorvo/plugins/payload_xml.h"
#include "sorvo/stanza/value_parsing.h"

namespace sorvo {

Command Command::fromXML(const XmlElement &element)
{
    Command command;
    command.status = lastAttribute(element, u"status");
    command.sessionId = lastAttribute(element, u"sessionid");
    command.action = lastAttribute(element, u"action");
    command.node = element.attribute(u"node");
    for (const XmlElement *child : element.childElements()) {
        // Must come before the dispatch below, which throws for elements it does not know.
        if (child->localName() == u"actions")
            continue;
        command.payloads.append(Stanza::payloadFromXML(SorvoUtils::generateNamespacedElement(*child), *child));
    }
    return command;
}

XmlElement Command::toXML() const
{
    using payloadxml::setNonEmpty;
    XmlElement element(QStringLiteral("command"), ns::kCommands);
    setNonEmpty(element, QStringLiteral("sessionid"), sessionId);
    setNonEmpty(element, QStringLiteral("node"), node);
    setNonEmpty(element, QStringLiteral("action"), action);
    setNonEmpty(element, QStringLiteral("status"), status);
    for (const StanzaPtr &payload : payloads) {
        // The list is public, so a caller can put a null pointer in it; such an entry is passed
        // over instead of dereferenced.
        if (payload)
            element.appendElement(payload->toXML());
    }
    return element;
}

} // namespace sorvo
