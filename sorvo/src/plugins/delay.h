#pragma once
// XEP-0203 delayed delivery: <delay xmlns="urn:xmpp:delay" from=".." stamp="..">text</delay>.
// The stamp is kept exactly as received; readers of the time parse it themselves.

#include "sorvo/jid/jabber_id.h"
#include "sorvo/stanza/stanza.h"

#include <optional>

namespace sorvo {

class DelayStanza : public MessageStanza {
public:
    std::optional<JabberID> from;
    std::optional<QString> stamp;
    QString text;

    // A malformed "from" throws JabberIDException.
    static DelayStanza fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("delay"); }
    XmlElement toXML() const override;
};

} // namespace sorvo
