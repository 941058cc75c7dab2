/*
 * Turns a packet's toXML tree into text with XmlWriter, then cuts out the first XML declaration
 * and any white space left at the front.
 */
#include "sorvo/stanza/packet.h"

#include "sorvo/xml/xml_writer.h"

namespace sorvo {

QString Packet::toXMLString() const
{
    QString text = XmlWriter::write(toXML());
    static const QString declaration = QStringLiteral("<?xml version=\"1.0\"?>");
    const qsizetype at = text.indexOf(declaration);
    if (at >= 0)
        text.remove(at, declaration.size());
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    return start ? text.mid(start) : text;
}

} // namespace sorvo
