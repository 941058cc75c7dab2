/*
 * Converts the inbox query, the per-conversation results and the closing fin to and from XML. The
 * result set and the forwarded message are recognised by a full key built once before the loop,
 * the other children by their name as written. Exceptions from number parsing and from nested
 * readers are not caught, so one bad counter fails the whole element. None of the readers checks
 * the element it is given, so the caller has to pick the right one.
 */
#include "sorvo/plugins/inbox.h"

#include "sorvo/plugins/payload_xml.h"
#include "sorvo/stanza/value_parsing.h"

namespace sorvo {

namespace {

QString inboxNamespace()
{
    return SorvoUtils::getNamespace(QStringLiteral("INBOX"));
}

} // namespace

InboxQuery InboxQuery::fromXML(const XmlElement &element)
{
    InboxQuery query;
    // The two flags lean opposite ways, so an unknown word falls back to each one's default: "yes"
    // leaves unreadOnly false and messages true.
    if (const auto unreadOnly = lastAttribute(element, u"unread-only"))
        query.unreadOnly = *unreadOnly == u"true" || *unreadOnly == u"1";
    if (const auto messages = lastAttribute(element, u"messages"))
        query.messages = !(*messages == u"false" || *messages == u"0");
    const QString setKey = RSMSet::key();
    for (const XmlElement *child : element.childElements()) {
        if (payloadxml::hasKey(*child, setKey))
            query.set = RSMSet::fromXML(*child);
    }
    return query;
}

XmlElement InboxQuery::toXML() const
{
    XmlElement element(QStringLiteral("inbox"), inboxNamespace());
    // Only values that differ from the defaults are written; a reader that finds neither attribute
    // arrives at the same defaults.
    if (unreadOnly)
        element.setAttribute(QStringLiteral("unread-only"), QStringLiteral("true"));
    if (!messages)
        element.setAttribute(QStringLiteral("messages"), QStringLiteral("false"));
    if (set)
        element.appendElement(set->toXML());
    return element;
}

InboxResult InboxResult::fromXML(const XmlElement &element)
{
    InboxResult result;
    for (const XmlAttribute &attribute : element.attributes()) {
        // Without this skip a declaration such as xmlns:id="..." would be taken as the id.
        if (attribute.prefix() == u"xmlns")
            continue;
        const QString local = attribute.localName();
        if (local == u"queryid" || local == u"queryID")
            result.queryId = attribute.value;
        else if (local == u"jid")
            result.jid = attribute.value;
        else if (local == u"unread")
            result.unread = parseIntegerValue(attribute.value);
        else if (local == u"id")
            result.id = attribute.value;
    }
    const QString forwardedKey = SorvoUtils::tag(ns::kForward, QStringLiteral("forwarded"));
    // The mute number is parsed and then dropped, so its one effect is the exception: text such as
    // "abc" there fails the whole result.
    for (const XmlElement *child : element.childElements()) {
        if (payloadxml::hasKey(*child, forwardedKey))
            result.forwarded = Forwarded::fromXML(*child);
        else if (child->name() == u"mute")
            parseIntegerValue(child->text());
        // <box/> and <archive/> say where the conversation lives; nothing reads them.
    }
    return result;
}

XmlElement InboxResult::toXML() const
{
    XmlElement element(QStringLiteral("result"), inboxNamespace());
    // The written spelling is "queryID", even when the value was read from "queryid".
    payloadxml::setNonEmpty(element, QStringLiteral("queryID"), queryId);
    payloadxml::setNonEmpty(element, QStringLiteral("jid"), jid);
    // Tests whether the count is set, not whether it is non-zero, so a known count of 0 is written
    // as "0" and an unknown one is left out.
    if (unread)
        element.setAttribute(QStringLiteral("unread"), QString::number(*unread));
    payloadxml::setNonEmpty(element, QStringLiteral("id"), id);
    if (forwarded)
        element.appendElement(forwarded->toXML());
    return element;
}

InboxFin InboxFin::fromXML(const XmlElement &element)
{
    InboxFin fin;
    const QString setKey = RSMSet::key();
    for (const XmlElement *child : element.childElements()) {
        const QString &name = child->name();
        if (payloadxml::hasKey(*child, setKey))
            fin.set = RSMSet::fromXML(*child);
        else if (name == u"active-conversations")
            fin.activeConversations = parseIntegerValue(child->text());
        else if (name == u"count")
            fin.count = parseIntegerValue(child->text());
        else if (name == u"unread-messages")
            fin.unreadMessages = parseIntegerValue(child->text());
    }
    return fin;
}

XmlElement InboxFin::toXML() const
{
    using payloadxml::textElement;
    XmlElement element(QStringLiteral("fin"), inboxNamespace());
    if (set)
        element.appendElement(set->toXML());
    // All three counters are written even at 0, so a fin read without them is written back with
    // three explicit zeros.
    element.appendElement(textElement(QStringLiteral("active-conversations"), QString::number(activeConversations)));
    element.appendElement(textElement(QStringLiteral("count"), QString::number(count)));
    element.appendElement(textElement(QStringLiteral("unread-messages"), QString::number(unreadMessages)));
    return element;
}

} // namespace sorvo
