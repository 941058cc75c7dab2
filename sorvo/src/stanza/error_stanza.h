#pragma once
// The error element of a message, iq or presence (RFC 6120), and of a stream error.
//
// Written form: <error type=".." code=".."> holding the defined condition as an empty element
// in "urn:ietf:params:xml:ns:xmpp-stanzas" and, when there is one, a <text> in the same
// namespace. The reader takes the first child other than "text" whose name is a qualified XML
// name as the condition, whatever its namespace, so it reads back what the writer writes as well
// as stream errors; a condition that is no name without a prefix is written "undefined-condition".

#include "sorvo/stanza/stanza.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace sorvo {

class ErrorStanza : public Stanza {
public:
    ErrorStanza() = default;
    ErrorStanza(std::optional<qint64> code, std::optional<QString> type, std::optional<QString> reason,
                std::optional<QString> text = std::nullopt);

    std::optional<qint64> code;
    std::optional<QString> type;   // "cancel", "modify", "auth", "wait", "continue"
    std::optional<QString> reason; // the defined condition ("feature-not-implemented")
    std::optional<QString> text;

    // Throws invalidNode unless the local name is "error"; a "code" that is not an integer
    // throws FormatError.
    static ErrorStanza fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("error"); }
    XmlElement toXML() const override;
    bool equals(const Stanza &other) const override;

    friend bool operator==(const ErrorStanza &a, const ErrorStanza &b)
    {
        return a.code == b.code && a.type == b.type && a.reason == b.reason && a.text == b.text;
    }
};

size_t qHash(const ErrorStanza &error, size_t seed = 0) noexcept;

} // namespace sorvo
