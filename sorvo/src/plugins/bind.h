#pragma once
// Resource binding (RFC 6120 section 7): <bind xmlns="urn:ietf:params:xml:ns:xmpp-bind"> with
// the requested resource in a request and the bound full JID in the server's result.

#include "sorvo/stanza/stanza.h"

#include <QString>

#include <optional>

namespace sorvo {

class Bind : public IQStanza {
public:
    std::optional<QString> resource;
    std::optional<QString> jid;

    // The inner texts of the last "resource" and "jid" children; other children are ignored.
    // The JID is not checked here: the session parses it when it takes the result.
    static Bind fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("bind"); }
    // "resource" when non-empty, then "jid" when non-empty.
    XmlElement toXML() const override;
};

} // namespace sorvo
