#pragma once
// XEP-0430 conversation inbox: the query, one entry per conversation and the closing fin.
// The readers take the elements of "urn:xmpp:inbox:1" and of the older pre-standard inbox
// namespace alike; the writers always use "urn:xmpp:inbox:1".

#include "sorvo/plugins/forwarded.h"
#include "sorvo/plugins/rsm.h"
#include "sorvo/stanza/stanza.h"

#include <optional>

namespace sorvo {

class InboxQuery : public IQStanza {
public:
    std::optional<RSMSet> set;
    bool unreadOnly = false; // "true" or "1"
    bool messages = true;    // false only for "false" or "0"

    static InboxQuery fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("inbox"); }
    XmlElement toXML() const override;
};

class InboxResult : public MessageStanza {
public:
    std::optional<QString> jid; // as written; not parsed
    std::optional<QString> queryId;
    std::optional<qint64> unread;
    std::optional<QString> id;
    std::optional<Forwarded> forwarded;

    // "queryid" and "queryID" both give the query id, the later one winning. A non-integer
    // "unread" or <mute/> throws FormatError.
    static InboxResult fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("result"); }
    XmlElement toXML() const override;
};

class InboxFin : public IQStanza {
public:
    std::optional<RSMSet> set;
    qint64 activeConversations = 0; // 0 stands for "not given"
    qint64 count = 0;
    qint64 unreadMessages = 0;

    // A counter that is not an integer throws FormatError. The counters are matched by their
    // name as written, so a prefixed one is not a counter.
    static InboxFin fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("fin"); }
    XmlElement toXML() const override;
};

} // namespace sorvo
