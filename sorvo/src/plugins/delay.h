#pragma once
// XEP-0203 delayed delivery: <delay xmlns="urn:xmpp:delay" from=".." stamp="..">text</delay>.
// The stamp is kept exactly as received and written back so; its time is read on demand, as an
// XEP-0082 date and time (a stamp without a zone is local time).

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

    // The stamp's time in milliseconds since the epoch, rounded down (so an instant just before
    // the epoch stays before it); none when there is no stamp or it does not read.
    std::optional<qint64> stampMs() const;
    // An XEP-0082 date and time ("2024-01-02T03:04:05.678Z", a zone offset with or without its
    // colon, a date alone) in microseconds since the epoch; digits past the microsecond are cut.
    // None for anything else.
    static std::optional<qint64> parseDateTime(const QString &text);

    QString name() const override { return QStringLiteral("delay"); }
    XmlElement toXML() const override;
};

} // namespace sorvo
