#pragma once
// XEP-0359 unique and stable stanza ids: the sender's <origin-id> and the server's <stanza-id>,
// both in "urn:xmpp:sid:0".

#include "sorvo/jid/jabber_id.h"
#include "sorvo/stanza/stanza.h"

#include <optional>

namespace sorvo {

class OriginID : public MessageStanza {
public:
    OriginID() = default;
    explicit OriginID(QString id) : id(std::move(id)) {}

    QString id;

    // A missing "id" throws MissingAttributeError (an empty one is accepted).
    static OriginID fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("origin-id"); }
    XmlElement toXML() const override;
};

class StanzaID : public MessageStanza {
public:
    QString id;
    std::optional<JabberID> by; // the entity that assigned the id

    // A missing "id" throws MissingAttributeError; a malformed "by" JabberIDException.
    static StanzaID fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("stanza-id"); }
    XmlElement toXML() const override;
};

} // namespace sorvo
