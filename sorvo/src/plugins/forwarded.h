#pragma once
// XEP-0297 forwarding: a whole message with its delay, as carbons, archive results and inbox
// results carry it.

#include "sorvo/plugins/delay.h"
#include "sorvo/stanza/message.h"

#include <optional>

namespace sorvo {

class Forwarded : public MessageStanza {
public:
    std::optional<DelayStanza> delay;
    std::optional<Message> message;

    // Children "delay" and "message" by local name, a later one replacing an earlier one.
    // Every failure of either fails the forwarded element with the same exception.
    static Forwarded fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("forwarded"); }
    XmlElement toXML() const override;
};

} // namespace sorvo
