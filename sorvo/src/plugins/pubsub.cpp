/*
 * Reads and writes the publish-subscribe elements and turns an incoming event into pairs of node
 * and payload. The event and request readers walk their children by local name and hand items to
 * PubSubItem::fromXML, which sorts each child into a tune, a mood, a recognised payload or a
 * generic node. The writers go back down the same nesting, but group children by kind instead of
 * keeping the order they were read in. Emission depends on that sorting, because nodeEvents looks
 * only at the payload field of an item.
 */
#include "sorvo/plugins/pubsub.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/plugins/payload_xml.h"
#include "sorvo/stanza/value_parsing.h"

namespace sorvo {

namespace {

QString pubsubNamespace()
{
    return SorvoUtils::getNamespace(QStringLiteral("PUBSUB"));
}

QString textOrNull(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("null");
}

// Takes a raw pointer so that toString can pass both the shared payload and the address of a value
// inside an optional, with nullptr for an absent one.
template <class T> QString packetTextOrNull(const T *packet)
{
    return packet ? packet->toString() : QStringLiteral("null");
}

// <items node="N"> holding the written entries. The node attribute is written also when empty.
template <class T> XmlElement itemsElement(const QString &node, const QList<T> &entries)
{
    // T needs nothing but toXML, so the same helper writes lists of items and lists of
    // retractions.
    XmlElement element(QStringLiteral("items"));
    element.setAttribute(QStringLiteral("node"), node);
    for (const T &entry : entries)
        element.appendElement(entry.toXML());
    return element;
}

} // namespace

PubSubItem PubSubItem::fromXML(const XmlElement &element)
{
    PubSubItem item;
    item.id = lastAttribute(element, u"id");
    item.publisher = lastAttribute(element, u"publisher");
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        // Tune and mood are tested by local name before the general dispatch, so an element with
        // either name is taken here whatever its namespace. A second one replaces the first.
        if (local == u"tune") {
            item.tune = Tune::fromXML(*child);
        } else if (local == u"mood") {
            item.mood = Mood::fromXML(*child);
        } else {
            // An unknown child, or a known one whose reader refuses it with a library error,
            // stays as a generic node; any other failure fails the item.
            StanzaPtr payload;
            // A SorvoException leaves payload null, so the child takes the same Node branch below
            // as one for which the dispatch returns null.
            try {
                payload = Stanza::tryPayloadFromXML(*child);
            } catch (const SorvoException &) {
            }
            // Two recognised payloads leave only the second in stanza, while unrecognised children
            // all accumulate in nodes.
            if (payload)
                item.stanza = std::move(payload);
            else
                item.nodes.append(Node::fromXML(*child));
        }
    }
    return item;
}

XmlElement PubSubItem::toXML() const
{
    XmlElement element(QStringLiteral("item"));
    // The reader keeps an empty id or publisher, but neither is written, so after a round trip it
    // is absent.
    payloadxml::setNonEmpty(element, QStringLiteral("id"), id);
    payloadxml::setNonEmpty(element, QStringLiteral("publisher"), publisher);
    if (tune)
        element.appendElement(tune->toXML());
    if (mood)
        element.appendElement(mood->toXML());
    if (stanza)
        element.appendElement(stanza->toXML());
    // The list is public and may hold null pointers, which are skipped instead of dereferenced.
    for (const NodePtr &node : nodes) {
        if (node)
            element.appendElement(node->toXML());
    }
    return element;
}

QString PubSubItem::toString() const
{
    // An item with only the id a1 gives "PubSub Item (id: a1, publisher: null, stanza: null, tune:
    // null, mood: null) ", trailing space included.
    return QStringLiteral("PubSub Item (id: ") + textOrNull(id) + QStringLiteral(", publisher: ") +
           textOrNull(publisher) + QStringLiteral(", stanza: ") + packetTextOrNull(stanza.get()) +
           QStringLiteral(", tune: ") + packetTextOrNull(tune ? &*tune : nullptr) + QStringLiteral(", mood: ") +
           packetTextOrNull(mood ? &*mood : nullptr) + QStringLiteral(") ");
}

PubSubRetract PubSubRetract::fromXML(const XmlElement &element)
{
    PubSubRetract retract;
    retract.id = lastAttribute(element, u"id");
    retract.node = lastAttribute(element, u"node");
    retract.notify = lastAttribute(element, u"notify");
    for (const XmlElement *child : element.childElements())
        retract.item = PubSubItem::fromXML(*child);
    return retract;
}

XmlElement PubSubRetract::toXML() const
{
    XmlElement element(QStringLiteral("retract"));
    // Without its id a retraction notification would not say which item went away.
    payloadxml::setNonEmpty(element, QStringLiteral("id"), id);
    payloadxml::setNonEmpty(element, QStringLiteral("node"), node);
    payloadxml::setNonEmpty(element, QStringLiteral("notify"), notify);
    if (item)
        element.appendElement(item->toXML());
    return element;
}

PubSubPublish PubSubPublish::fromXML(const XmlElement &element)
{
    PubSubPublish publish;
    publish.node = lastAttribute(element, u"node");
    for (const XmlElement *child : element.childElements())
        publish.item = PubSubItem::fromXML(*child);
    return publish;
}

XmlElement PubSubPublish::toXML() const
{
    XmlElement element(QStringLiteral("publish"));
    payloadxml::setNonEmpty(element, QStringLiteral("node"), node);
    if (item)
        element.appendElement(item->toXML());
    return element;
}

PubSubEvent PubSubEvent::fromXML(const XmlElement &element)
{
    PubSubEvent event;
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        if (local == u"delete") {
            event.deletes.append(Node::fromXML(*child));
        } else if (local == u"items") {
            // By its full name: a prefixed node attribute is not the node.
            const QString node = child->attribute(u"node").value_or(QString());
            // Fetched before the entries are read, so an <items/> without children still gets its
            // entry, and a repeated node name extends the existing list. The reference stays valid
            // because the loop below adds no new node to event.items, which could move the lists.
            QList<PubSubItem> &items = event.items[node];
            for (const XmlElement *entry : child->childElements()) {
                const QString entryName = entry->localName();
                if (entryName == u"item")
                    items.append(PubSubItem::fromXML(*entry));
                else if (entryName == u"retract")
                    event.retracts[node].append(PubSubRetract::fromXML(*entry));
            }
        }
    }
    return event;
}

XmlElement PubSubEvent::toXML() const
{
    XmlElement element(QStringLiteral("event"), pubsubNamespace() + QStringLiteral("#event"));
    for (const NodePtr &node : deletes) {
        if (node)
            element.appendElement(node->toXML());
    }
    // Reading <items node="N"> with a single retract leaves an empty list in items and one entry
    // in retracts. It is therefore written as an empty <items node="N"/> followed by a second one
    // holding the retract.
    for (const auto &[node, list] : items)
        element.appendElement(itemsElement(node, list));
    for (const auto &[node, list] : retracts)
        element.appendElement(itemsElement(node, list));
    return element;
}

PubSubStanza PubSubStanza::fromXML(const XmlElement &element)
{
    PubSubStanza pubsub;
    // Compares namespace and name together. Any other namespace leaves owner false, and toXML then
    // writes the plain pubsub namespace.
    pubsub.owner = SorvoUtils::generateNamespacedElement(element) == SorvoUtils::pubsubOwnerTag();
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        if (local == u"publish") {
            pubsub.publish = PubSubPublish::fromXML(*child);
        } else if (local == u"retract") {
            pubsub.retract = PubSubRetract::fromXML(*child);
        } else if (local == u"configuration" || local == u"default") {
            // Both names fill the same field, so a later one replaces an earlier one.
            pubsub.configuration = Node::fromXML(*child);
        } else if (local == u"items") {
            // Unlike the event reader, this one reads each child of <items/> as an item, whatever
            // its name.
            QList<PubSubItem> &items = pubsub.items[child->attribute(u"node").value_or(QString())];
            for (const XmlElement *entry : child->childElements())
                items.append(PubSubItem::fromXML(*entry));
        } else {
            pubsub.nodes.append(Node::fromXML(*child));
        }
    }
    return pubsub;
}

XmlElement PubSubStanza::toXML() const
{
    const QString uri = pubsubNamespace() + (owner ? QStringLiteral("#owner") : QString());
    XmlElement element(QStringLiteral("pubsub"), uri);
    if (publish)
        element.appendElement(publish->toXML());
    if (retract)
        element.appendElement(retract->toXML());
    if (configuration)
        element.appendElement(configuration->toXML());
    for (const NodePtr &node : nodes) {
        if (node)
            element.appendElement(node->toXML());
    }
    for (const auto &[node, list] : items)
        element.appendElement(itemsElement(node, list));
    return element;
}

QList<std::pair<QString, StanzaPtr>> PubSub::nodeEvents(const Message &message)
{
    QList<std::pair<QString, StanzaPtr>> events;
    const QList<std::shared_ptr<PubSubEvent>> found = message.get<PubSubEvent>();
    if (found.isEmpty())
        return events;
    // Only the last item of a node counts. If the first item has a payload and the last has just a
    // tune, the node yields nothing; the loop does not look back.
    for (const auto &[node, list] : found.first()->items) {
        if (!list.isEmpty() && list.last().stanza)
            events.append({node, list.last().stanza});
    }
    return events;
}

bool PubSub::handleEventItems(const Message &message, const EventEmitter &emitEvent)
{
    const auto events = nodeEvents(message);
    // An empty emitEvent is tested for because calling an empty std::function throws. The return
    // value looks at the collected events only, not at whether an emitter was given.
    for (const auto &[node, payload] : events) {
        if (emitEvent)
            emitEvent(node, payload);
    }
    return !events.isEmpty();
}

} // namespace sorvo
