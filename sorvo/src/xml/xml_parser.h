#pragma once
// Text to element trees, over expat.
//
// The parser keeps names and attributes exactly as written: expat runs without namespace
// processing, so an element's own "xmlns" is an ordinary attribute, prefixes stay on the names
// and a prefix without a declaration is not an error (a stream's "stream:features" arrives
// with the declaration on the stream root, or none at all). Namespaces are resolved later by
// XmlElement::lookupNamespace.
//
// Refused outright: a document type declaration and any entity declaration, so no entity is
// ever expanded beyond the five predefined ones and character references. External entities
// are never loaded. Comments and processing instructions are dropped.
//
// XmlPushParser is incremental: feed() takes text in chunks of any size, markup cut at a chunk
// boundary is held back, and each call returns the events completed by that chunk. Events are
// collected while expat runs and handed out afterwards, so no caller code runs inside expat.

#include "sorvo/xml/xml_element.h"

#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <memory>
#include <stdexcept>
#include <vector>

namespace sorvo {

// Not-well-formed text, a refused construct or an exceeded limit. Not a SorvoException: it is
// the toolkit's failure, which each reader turns into its own (Message.fromString gives
// invalidXML, the stream parser logs and drops).
class XmlParseError : public std::runtime_error {
public:
    XmlParseError(const QString &reason, qint64 line, qint64 column);

    const QString &reason() const { return reason_; }
    qint64 line() const { return line_; }
    qint64 column() const { return column_; }
    // "XML parse error at line L, column C: reason"
    QString toString() const;

private:
    QString reason_;
    qint64 line_;
    qint64 column_;
};

// Caps that protect against hostile input. 0 means no cap.
struct XmlParserLimits {
    int maxDepth = 0;              // nesting depth inside one handed-out element (its root is 1)
    int maxAttributes = 0;         // attributes on one element, declarations included
    qsizetype maxElementBytes = 0; // UTF-8 bytes of one handed-out element, held-back input included
};

// What parseXmlDocument applies: deep enough for any real stanza, shallow enough that the
// recursive tree code never nears the stack's end.
inline constexpr XmlParserLimits kDocumentParserLimits{256, 0, 0};

struct XmlStreamEvent {
    enum class Kind {
        opened,  // the start tag of a container element (name and attributes, no children)
        element, // one complete top-level element, or child of a container
        closed,  // the end tag of a container (name only)
    };
    Kind kind;
    XmlElement element;
};

class XmlPushParser {
public:
    enum class Mode {
        // Exactly one root element, handed out complete when it ends.
        document,
        // Any number of top-level elements, each handed out complete as soon as it ends. A
        // top-level element whose qualified name is one of the containers (a legacy
        // "stream:stream" root) is reported as opened/closed instead, and its children are the
        // elements handed out.
        fragments,
    };

    explicit XmlPushParser(Mode mode = Mode::document, XmlParserLimits limits = kDocumentParserLimits,
                           QSet<QString> containers = {});
    ~XmlPushParser();
    XmlPushParser(const XmlPushParser &) = delete;
    XmlPushParser &operator=(const XmlPushParser &) = delete;

    // Parses one more chunk of UTF-8 (or of text). Returns the events it completed, in
    // document order. Throws XmlParseError; after that the parser stays failed (every later
    // call throws the same error) until reset().
    std::vector<XmlStreamEvent> feed(QByteArrayView utf8);
    std::vector<XmlStreamEvent> feed(const QString &text);
    // Ends the input: in document mode throws when the root element has not been closed.
    std::vector<XmlStreamEvent> finish();
    // Drops all held-back input and state; the parser starts afresh.
    void reset();

    bool failed() const;
    // Bytes fed but not yet part of a handed-out element (an unfinished element, say).
    qsizetype pendingBytes() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Parses a whole document and returns its root element. Throws XmlParseError.
XmlElement parseXmlDocument(const QString &text, XmlParserLimits limits = kDocumentParserLimits);
XmlElement parseXmlDocument(QByteArrayView utf8, XmlParserLimits limits = kDocumentParserLimits);
// Parses markup as it stands between an element's tags (text, elements, CDATA, references) and
// returns it as the content of an element named `name` without attributes (written <name></name>
// when empty); `name` must be an XML name. Throws XmlParseError, also for markup that closes an
// element it did not open.
XmlElement parseXmlContent(const QString &name, const QString &markup, XmlParserLimits limits = kDocumentParserLimits);

} // namespace sorvo
