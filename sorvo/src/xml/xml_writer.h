#pragma once
// The compact XML writer: no declaration, no indentation, attribute values in double quotes,
// attributes and children in the order the element holds them, an empty element as an
// empty-element tag (unless it was read as <a></a>), CDATA sections kept as sections.
//
// Every attribute value and text is escaped. Text escapes & < > and a carriage return (so that
// it survives the reader's line-end normalisation); attribute values escape & < > " and the
// tab, line feed and carriage return (so that they survive attribute-value normalisation).
// Characters that XML 1.0 cannot carry (C0 controls other than tab, LF and CR, U+FFFE, U+FFFF,
// unpaired surrogates) are written as U+FFFD, so the writer never produces text that a peer's
// parser refuses. Names are written as held; characters that cannot appear in a name are
// replaced by "_" so that a bad name can never open or close markup.

#include <QString>

namespace sorvo {

class XmlElement;

class XmlWriter {
public:
    static QString write(const XmlElement &element);
    static void write(const XmlElement &element, QString &out);

    static QString escapeText(const QString &text);
    static QString escapeAttribute(const QString &value);
};

} // namespace sorvo
