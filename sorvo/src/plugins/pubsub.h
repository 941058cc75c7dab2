#pragma once
// XEP-0060 publish-subscribe: the event notification a server pushes in a message (PEP
// updates among them), the <pubsub/> element of requests and results, and the handler that
// turns notifications into per-node events.
//
// An item keeps a tune and a mood by local name, any payload the dispatch knows, and every
// other child as a generic Node that writes back exactly what came in, so a notification the
// library does not understand (the encryption layer's device list) survives reading and
// writing unchanged.

#include "sorvo/plugins/mood.h"
#include "sorvo/plugins/tune.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/node.h"
#include "sorvo/stanza/stanza.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace sorvo {

// Lists filed under node names, in order of first insertion.
template <class T> class NodeMap {
public:
    using Entry = std::pair<QString, QList<T>>;

    // The list under the node, made empty when there is none.
    QList<T> &operator[](const QString &node)
    {
        for (Entry &entry : entries_) {
            if (entry.first == node)
                return entry.second;
        }
        entries_.append({node, {}});
        return entries_.last().second;
    }
    const QList<T> *find(const QString &node) const
    {
        for (const Entry &entry : entries_) {
            if (entry.first == node)
                return &entry.second;
        }
        return nullptr;
    }
    QStringList keys() const
    {
        QStringList out;
        for (const Entry &entry : entries_)
            out.append(entry.first);
        return out;
    }
    bool isEmpty() const { return entries_.isEmpty(); }
    qsizetype size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    QList<Entry> entries_;
};

class PubSubItem {
public:
    std::optional<QString> id;
    std::optional<QString> publisher;
    StanzaPtr stanza; // a recognised payload other than tune and mood (the last one)
    std::optional<Tune> tune;
    std::optional<Mood> mood;
    QList<NodePtr> nodes; // unrecognised children, in order

    // Never fails because of an unknown child. A tune with a bad integer, or a payload whose
    // reader fails with a general error (a form without type), fails the item.
    static PubSubItem fromXML(const XmlElement &element);
    // Attributes id, publisher; children tune, mood, payload, then the unrecognised ones.
    XmlElement toXML() const;
    // "PubSub Item (id: .., publisher: .., stanza: .., tune: .., mood: ..) "; absent: null.
    QString toString() const;
};

// The <retract/> of a request (node, notify, item) and of an event notification (id).
class PubSubRetract {
public:
    std::optional<QString> id; // the retracted item, in a notification
    std::optional<QString> node;
    std::optional<QString> notify; // as written
    std::optional<PubSubItem> item;

    // Every child element is read as an item; the last one counts.
    static PubSubRetract fromXML(const XmlElement &element);
    XmlElement toXML() const;
};

class PubSubPublish {
public:
    std::optional<QString> node;
    std::optional<PubSubItem> item;

    // Every child element is read as an item; the last one counts.
    static PubSubPublish fromXML(const XmlElement &element);
    XmlElement toXML() const;
};

class PubSubEvent : public MessageStanza {
public:
    QList<NodePtr> deletes;
    NodeMap<PubSubItem> items;
    NodeMap<PubSubRetract> retracts;

    // <items node="N"> files its <item/>s under N in items and its <retract/>s under N in
    // retracts (a missing node attribute gives the empty name); every <items/> leaves an entry
    // in items, empty or not. Children other than <items/> and <delete/> are skipped.
    static PubSubEvent fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("pubsubevent"); }
    // The deletes, then one <items node=".."> per entry of items, then one per entry of
    // retracts, each in the order the node names first appeared.
    XmlElement toXML() const override;
};

class PubSubStanza : public MessageStanza {
public:
    std::optional<PubSubPublish> publish;
    std::optional<PubSubRetract> retract;
    NodePtr configuration;     // a <configuration/> or <default/> child
    QList<NodePtr> nodes;      // every other child, in order
    NodeMap<PubSubItem> items; // the <items/> of a result, by node
    bool owner = false;        // read from the owner namespace: written back in it

    static PubSubStanza fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("pubsub"); }
    // publish, retract, configuration, nodes, then one <items node=".."> per entry of items.
    XmlElement toXML() const override;
};

// Incoming notifications: the handler behind the router entry "PubSub Event items".
class PubSub {
public:
    // The router handler's name and the descendant path its matcher looks for.
    static QString handlerName() { return QStringLiteral("PubSub Event items"); }
    static QString matcherPath() { return QStringLiteral("message/event/items"); }

    using EventEmitter = std::function<void(const QString &node, const StanzaPtr &payload)>;

    // For the first PubSubEvent of the message: one (node, payload) per node, in the order of
    // the node names, whose last item carries a recognised payload. Items holding only a tune,
    // a mood or unrecognised children give nothing; neither do retractions.
    static QList<std::pair<QString, StanzaPtr>> nodeEvents(const Message &message);

    // Emits nodeEvents through emitEvent. Returns whether anything was emitted: when nothing was,
    // the client must still deliver the message as an ordinary "message" event, because a
    // notification the library does not understand (an encryption device list) is read from
    // the message by the layers above.
    static bool handleEventItems(const Message &message, const EventEmitter &emitEvent);
};

} // namespace sorvo
