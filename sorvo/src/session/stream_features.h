#pragma once
// The server's stream:features element, as the negotiation reads it: STARTTLS (and whether it
// is required), the offered SASL mechanisms, resource binding and stream management. Other
// children are not interpreted; the element itself is kept whole.

#include "sorvo/stanza/stanza.h"

#include <QStringList>

#include <optional>

namespace sorvo {

class StreamFeatures : public Stanza {
public:
    // The feature names the negotiation knows, as advertise() reports them.
    static inline const QStringList kKnownFeatures{QStringLiteral("starttls"), QStringLiteral("mechanisms"),
                                                   QStringLiteral("bind"), QStringLiteral("sm")};

    bool starttls = false;
    bool starttlsRequired = false;
    QStringList mechanisms;         // in document order, each name once
    std::optional<XmlElement> bind; // the bind child, when offered
    bool sm = false;                // stream management offered
    QStringList advertised;         // the known features this element offers, each once
    XmlElement element;             // the element as received

    // Walks the children by local name. A starttls child in another namespace than
    // "urn:ietf:params:xml:ns:xmpp-tls" throws SorvoInternalException.
    static StreamFeatures fromXML(const XmlElement &element);

    bool offers(const QString &feature) const { return advertised.contains(feature); }

    QString name() const override { return QStringLiteral("stream:features"); }
    XmlElement toXML() const override { return element; }
};

} // namespace sorvo
