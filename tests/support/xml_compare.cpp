/*
 * Marks each element of the tree self-closing, then has the library's writer turn the tree into
 * text.
 */
#include "support/xml_compare.h"

#include "sorvo/xml/xml_parser.h"
#include "sorvo/xml/xml_writer.h"

namespace varnel::test {

namespace {

void markEmptyElementsSelfClosing(sorvo::XmlElement &element)
{
    // Set without looking for children, so parents carry the flag too.
    element.setSelfClosing(true);
    for (sorvo::XmlElement *child : element.childElements())
        markEmptyElementsSelfClosing(*child);
}

} // namespace

QString canonicalXml(sorvo::XmlElement element)
{
    markEmptyElementsSelfClosing(element);
    return sorvo::XmlWriter::write(element);
}

QString canonicalXml(const QString &text)
{
    return canonicalXml(sorvo::parseXmlDocument(text));
}

} // namespace varnel::test
