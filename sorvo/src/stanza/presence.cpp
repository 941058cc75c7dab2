/*
 * Reads a presence element into fields and writes those fields back. Each child is sorted by local
 * name: the known names fill fields, the others are tried as payloads through the dispatch table,
 * and what remains may become an extension. The stanza's own attributes are loaded after the
 * children. Writing does not mirror reading, so a round trip can lose data.
 */
#include "sorvo/stanza/presence.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/stanza/value_parsing.h"
#include "sorvo/xml/xml_parser.h"

namespace sorvo {

Presence Presence::fromString(const QString &text)
{
    // Parse errors and every std::exception from fromXML end up as the same exception, so a caller
    // cannot tell malformed text from a wrong root element.
    try {
        return fromXML(parseXmlDocument(text));
    } catch (const std::exception &) {
        throw SorvoInternalException::invalidXML();
    }
}

Presence Presence::fromXML(const XmlElement &element)
{
    if (element.localName() != u"presence")
        throw SorvoInternalException::invalidNode(element.localName(), QStringLiteral("presence"));
    Presence presence;
    // The comparison ignores the child's namespace and prefix. When a single-valued child such as
    // show is repeated, the last one wins, while payloads and extensions accumulate in document
    // order.
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        if (local == u"show") {
            presence.show = child->text();
        } else if (local == u"status") {
            presence.status = child->text();
        } else if (local == u"nick") {
            presence.nick = child->text();
        } else if (local == u"priority") {
            presence.priority = parseIntegerValue(child->text());
        } else if (local == u"error") {
            presence.error = ErrorStanza::fromXML(*child);
        } else {
            StanzaPtr payload;
            // A payload that is recognised but malformed must not cost the whole presence. The
            // exception leaves payload null, and the child then goes through the same extension
            // test as an unknown one.
            try {
                payload = Stanza::tryPayloadFromXML(*child);
            } catch (const std::exception &) {
            }
            if (payload) {
                presence.payloads.append(std::move(payload));
            } else if (isQualifiedXmlName(child->name()) && !child->attributes().isEmpty()) {
                // Only the local name is kept, so it must be one that reads back as itself: the
                // local part of "a:b:c" is "b:c", written as such and read again as "c".
                auto extension = std::make_shared<MessageExtension>(local);
                // addAttribute drops empty values, so a child whose attributes are all empty still
                // yields an extension, just one without attributes.
                for (const XmlAttribute &attribute : child->attributes())
                    extension->addAttribute(attribute.name, attribute.value);
                presence.extensions.append(extension);
            }
        }
    }
    presence.loadAttributes(element);
    return presence;
}

XmlElement Presence::toXML() const
{
    XmlElement element = stanzaElement(QStringLiteral("presence"));
    // Absent and empty values are both left out, so an empty status that was read is not written
    // again.
    auto textChild = [&element](const char *name, const std::optional<QString> &value) {
        if (value && !value->isEmpty())
            element.appendElement(SorvoUtils::xmlElement(QString::fromLatin1(name), {}, std::nullopt, *value));
    };
    textChild("show", show);
    textChild("status", status);
    textChild("nick", nick);
    // Zero is the priority XMPP assumes when the element is missing, so leaving it out keeps the
    // meaning.
    if (priority && *priority != 0)
        textChild("priority", QString::number(*priority));
    if (error)
        element.appendElement(error->toXML());
    for (const MessageExtensionPtr &extension : extensions) {
        if (extension)
            element.appendElement(extension->toXML());
    }
    return element;
}

} // namespace sorvo
