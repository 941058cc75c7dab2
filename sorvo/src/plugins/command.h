#pragma once
// XEP-0050 ad-hoc commands: <command xmlns="http://jabber.org/protocol/commands">. The state
// travels in attributes (kept as text, not checked against the XEP's words); the content,
// usually a data form, as payloads read through the payload dispatch.

#include "sorvo/stanza/stanza.h"

#include <QList>
#include <QString>

#include <optional>

namespace sorvo {

class Command : public IQStanza {
public:
    std::optional<QString> node;
    std::optional<QString> action;
    std::optional<QString> sessionId;
    std::optional<QString> status;
    QList<StanzaPtr> payloads;

    // <actions/> is skipped. Every other child must be a payload the dispatch knows: an
    // unknown one (a <note/>, or a child without its own xmlns) throws stanzaNotFound, and a
    // payload reader's own failure passes through.
    static Command fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("command"); }
    XmlElement toXML() const override;
};

} // namespace sorvo
