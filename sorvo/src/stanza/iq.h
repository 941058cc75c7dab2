#pragma once
// The iq stanza.
//
// An IQ read from XML keeps deep copies of all its children and writes exactly those back, so
// that a received request is answered or re-sent unchanged; the typed payload, the error and
// the unrecognised child are for reading. An IQ built in code writes payload, error and the
// generic child instead.

#include "sorvo/stanza/attributes.h"
#include "sorvo/stanza/error_stanza.h"
#include "sorvo/stanza/node.h"
#include "sorvo/stanza/stanza.h"

#include <QList>

#include <optional>

namespace sorvo {

class IQ : public Stanza, public Attributes {
public:
    // With generateID, the id is a fresh SorvoUtils::generateUniqueID.
    explicit IQ(bool generateID = false);

    std::optional<ErrorStanza> error;
    StanzaPtr payload;             // the recognised child (a later one replaces an earlier one)
    NodePtr any;                   // the unrecognised child (likewise)
    QList<XmlElement> rawChildren; // copies of every child element of an IQ read from XML
    QString handlerName;           // a unique id + ":handler", names the one-shot reply handler

    // Parses the text as an XML document and reads its root; any failure (not well-formed,
    // not an iq, a failing child, a bad address) becomes SorvoInternalException::invalidXML.
    static IQ fromString(const QString &text);
    // Throws invalidNode unless the local name is "iq". A child whose dispatch fails with a
    // library exception becomes `any` and the failure is logged as a warning; other failures
    // pass out.
    static IQ fromXML(const XmlElement &element);

    // Makes this IQ an error reply: type "error" and the given error; nothing else changes.
    void makeError(const ErrorStanza &errorStanza);

    QString name() const override { return QStringLiteral("iq"); }
    XmlElement toXML() const override;

    // Equal when type, id and error are equal, the payloads are equal (ErrorStanza-style
    // value payloads by value, others by identity) and both hold the same `any` object.
    friend bool operator==(const IQ &a, const IQ &b);
};

} // namespace sorvo
