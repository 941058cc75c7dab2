#pragma once
// Value conversions shared by the stanza and payload readers.
//
// Readers tell two kinds of failure apart: a library exception (SorvoException, for example a
// malformed JID value), after which the enclosing reader keeps the child as raw data, and the
// general errors below, which fail the enclosing element.

#include "sorvo/jid/jabber_id.h"
#include "sorvo/xml/xml_element.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace sorvo {

// A value that should be an integer and is not. Not a SorvoException.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const QString &message);
};

// A required attribute is missing. Not a SorvoException.
class MissingAttributeError : public std::runtime_error {
public:
    MissingAttributeError(const QString &attribute, const QString &element);
};

// A signed 64-bit integer: white space around it ignored, an optional sign, then decimal
// digits or "0x"/"0X" and hexadecimal digits. Anything else, the empty text included, throws
// FormatError.
qint64 parseIntegerValue(const QString &text);

// An unsigned 32-bit protocol counter (stream-management h): an integer value in 0..2^32-1.
quint32 parseCounterValue(const QString &text);

// The value of the last attribute with that local name (namespace declarations other than a
// plain "xmlns" never match), or nothing.
std::optional<QString> lastAttribute(const XmlElement &element, QStringView localName);

// As lastAttribute, but a missing attribute throws MissingAttributeError.
QString requiredAttribute(const XmlElement &element, QStringView localName);

// An attribute value turned into a JabberID; a malformed one throws JabberIDException.
JabberID jidValue(const QString &text);

} // namespace sorvo
