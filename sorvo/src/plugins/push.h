#pragma once
// XEP-0357 push notifications ("urn:xmpp:push:0"): enabling and disabling a push service for
// this account.

#include "sorvo/jid/jabber_id.h"
#include "sorvo/plugins/form.h"
#include "sorvo/stanza/stanza.h"

#include <optional>

namespace sorvo {

// <enable jid=".." node=".."> with an optional publish-options form.
class Enable : public IQStanza {
public:
    std::optional<JabberID> jid; // the push service
    std::optional<QString> node;
    std::optional<Form> form; // publish options

    // A malformed "jid" throws JabberIDException; a form without a type MissingAttributeError.
    // Other children are skipped.
    static Enable fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("enable"); }
    XmlElement toXML() const override;
};

// <disable jid=".." node=".."/>; without "node" every node of that service is disabled.
class Disable : public IQStanza {
public:
    std::optional<JabberID> jid; // absent when the attribute is missing
    std::optional<QString> node;

    // A malformed "jid" throws JabberIDException.
    static Disable fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("disable"); }
    XmlElement toXML() const override;
};

} // namespace sorvo
