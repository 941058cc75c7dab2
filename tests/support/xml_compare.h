#pragma once
// Compares stanzas by what a peer reads from them, not by how they are spelled: both texts are
// parsed and written again by the library's writer, with every empty element as an empty-element
// tag. Quote style, entity spelling and <a></a> against <a/> no longer differ; names, attributes
// in order, namespaces and text still do.

#include "sorvo/xml/xml_element.h"

#include <QString>

namespace varnel::test {

// The canonical text of one XML document; throws sorvo::XmlParseError when it does not read.
QString canonicalXml(const QString &text);
QString canonicalXml(sorvo::XmlElement element);

} // namespace varnel::test
