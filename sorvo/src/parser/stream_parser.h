#pragma once
// The stream parser: the server's text, one WebSocket message at a time, to stream objects.
//
// With RFC 7395 framing every complete top-level element (open and close included) becomes one
// StreamElement, in document order; markup cut at the end of a text is held back and completes
// with a later text, and each text is decoded once (a large stanza arriving in many pieces costs
// time linear in its size). The older framing with a "stream:stream" root gives a StreamHeader
// for the root's start tag, its children as StreamElements, and a StreamFooter for its end tag.
//
// Hostile input is capped: one element's size, its nesting depth and the attributes of one
// element (kStreamParserLimits). Text that is not well-formed, a document type or entity
// declaration, or a capped element makes feed() throw XmlParseError; the parser then holds
// nothing usable and must be reset (the transport also ends the connection).

#include "sorvo/xml/xml_element.h"
#include "sorvo/xml/xml_parser.h"

#include <QByteArrayView>
#include <QMap>
#include <QString>

#include <variant>
#include <vector>

namespace sorvo {

// Caps of one stanza: the WebSocket layer accepts messages of up to 4 MiB, so no stanza can be
// larger; no real stanza nests anywhere near 64 deep or carries 64 attributes on one element.
inline constexpr XmlParserLimits kStreamParserLimits{64, 64, 4 * 1024 * 1024};

struct StreamHeader {
    QMap<QString, QString> attributes; // qualified name ("xml:lang") to value
};

struct StreamElement {
    XmlElement element;
};

struct StreamFooter {};

using StreamObject = std::variant<StreamHeader, StreamElement, StreamFooter>;

class StreamParser {
public:
    static inline const QString kLegacyRoot = QStringLiteral("stream:stream");

    explicit StreamParser(XmlParserLimits limits = kStreamParserLimits);

    // The objects completed by this text: the stream headers of the text first, then its elements
    // and end tags in document order. Throws
    // XmlParseError.
    std::vector<StreamObject> feed(QByteArrayView utf8);
    std::vector<StreamObject> feed(const QString &text);

    // Drops partial input; the next text starts a fresh document.
    void reset();
    // Bytes fed that belong to no complete element yet.
    qsizetype pendingBytes() const { return parser_.pendingBytes(); }

private:
    XmlPushParser parser_;
};

} // namespace sorvo
