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
// parser refuses. A name that is an XML name (XML 1.0, fifth edition) is written as held. Any
// other is escaped: each character that cannot stand in a name becomes "_", and a first
// character that may only follow gets a "_" before it ("0" is written "_0", "a b" "a_b", the
// empty name "_"), so a bad name never opens or closes markup and is written the same way again.
// Of attributes whose names are written alike only the first is written.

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
