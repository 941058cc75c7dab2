#pragma once
// The presence stanza.
//
// Unrecognised children are kept thinly: a child with attributes becomes a MessageExtension
// with its name and non-empty attributes only (no text, no children, no copy), a child without
// attributes is dropped. Payloads are read but not written.

#include "sorvo/stanza/attributes.h"
#include "sorvo/stanza/error_stanza.h"
#include "sorvo/stanza/node.h"
#include "sorvo/stanza/stanza.h"

#include <QList>

#include <optional>

namespace sorvo {

class Presence : public Stanza, public Attributes {
public:
    Presence() = default;

    std::optional<QString> show;
    std::optional<QString> status;
    std::optional<QString> nick;
    std::optional<qint64> priority;
    std::optional<ErrorStanza> error;
    QList<StanzaPtr> payloads;
    QList<MessageExtensionPtr> extensions;

    // Any failure becomes SorvoInternalException::invalidXML.
    static Presence fromString(const QString &text);
    // Throws invalidNode unless the local name is "presence"; a malformed priority, a failing
    // error child or a bad address fail the read.
    static Presence fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("presence"); }
    // The attribute block, show, status, nick, priority (when not 0), the error, then the
    // extensions in their Node form.
    XmlElement toXML() const override;
};

} // namespace sorvo
