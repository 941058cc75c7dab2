/*
 * Turns a message element into text fields, typed payloads and generic extensions, and writes
 * these out again. Reading sorts children by local name in one loop: fixed names go to their
 * fields, the rest to the payload dispatch, and what that does not yield is kept as an extension.
 * Writing starts from the shared attribute block and appends the groups in a fixed order.
 */
#include "sorvo/stanza/message.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_parser.h"

namespace sorvo {

Message Message::fromString(const QString &text)
{
    try {
        return fromXML(parseXmlDocument(text));
    } catch (const std::exception &) {
        throw SorvoInternalException::invalidXML();
    }
}

Message Message::fromXML(const XmlElement &element)
{
    // Views with their lengths fixed at compile time: every received message compares each
    // child's name against them.
    static constexpr QStringView subject = u"subject", body = u"body", thread = u"thread", nick = u"nick",
                                 markable = u"markable", error = u"error";
    Message message;
    for (const XmlNode &node : element.nodes()) {
        const XmlElement *child = node.element();
        if (!child)
            continue;
        const QStringView name(child->name());
        // Cuts off a prefix without building a string. In "a:body" the colon is at 1, so the slice
        // starts at 2 and gives "body"; in "body" indexOf returns -1, so it starts at 0 and keeps
        // the whole name.
        const QStringView local = name.sliced(name.indexOf(u':') + 1);
        // For a repeated text child the last one wins, since each assignment replaces the one
        // before.
        if (local == subject) {
            message.subject = child->text();
        } else if (local == body) {
            message.body = child->text();
        } else if (local == thread) {
            message.thread = child->text();
        } else if (local == nick) {
            message.nick = child->text();
        } else if (local == markable) {
            // Recognised and dropped: never a payload, never written back.
        } else if (local == error) {
            message.error = ErrorStanza::fromXML(*child);
        } else {
            StanzaPtr payload;
            // A library exception leaves payload null, so a malformed payload is kept as an
            // extension, just like an unknown one. Other exceptions pass out.
            try {
                payload = Stanza::tryPayloadFromXML(*child);
            } catch (const SorvoException &) {
            }
            if (payload)
                message.payloads.append(std::move(payload));
            else
                message.extensions.append(MessageExtension::fromMessageChild(*child));
        }
    }
    message.loadAttributes(element);
    return message;
}

static void appendTextChild(XmlElement &element, const char *name, const std::optional<QString> &value)
{
    if (value && !value->isEmpty())
        element.appendElement(SorvoUtils::xmlElement(QString::fromLatin1(name), {}, std::nullopt, *value));
}

XmlElement Message::toXML() const
{
    XmlElement element = stanzaElement(QStringLiteral("message"));
    appendTextChild(element, "subject", subject);
    appendTextChild(element, "body", body);
    appendTextChild(element, "nick", nick);
    appendTextChild(element, "thread", thread);
    for (const StanzaPtr &payload : payloads) {
        // The lists are public and may hold null entries; those are skipped.
        if (payload)
            element.appendElement(payload->toXML());
    }
    for (const MessageExtensionPtr &extension : extensions) {
        if (extension)
            element.appendElement(extension->toXML());
    }
    return element;
}

bool operator==(const Message &a, const Message &b)
{
    // The id, addresses, lang and nick are not compared: two messages built with body "hi" and ids
    // "1" and "2" are equal.
    return a.type == b.type && a.subject == b.subject && a.body == b.body && a.thread == b.thread &&
           a.error == b.error && a.payloads == b.payloads && a.extensions == b.extensions;
}

} // namespace sorvo
