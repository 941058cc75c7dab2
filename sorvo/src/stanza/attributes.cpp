/*
 * Carries the common stanza attributes between an XML element and optional fields. loadAttributes
 * fills the fields in one pass; on the way out attributeHash settles which are written and in what
 * order, and stanzaElement puts that list on a new element for the stanza writers to fill.
 */
#include "sorvo/stanza/attributes.h"

#include "sorvo/stanza/value_parsing.h"

namespace sorvo {

void Attributes::loadAttributes(const XmlElement &element)
{
    static constexpr QStringView typeName = u"type", fromName = u"from", toName = u"to", idName = u"id",
                                 xmlLangName = u"xml:lang", langName = u"lang";
    xmlns = element.ownXmlns();
    // Fields whose attribute is absent keep the value they had, except xmlns, which is assigned on
    // each call. If both lang and xml:lang occur, the later one wins.
    for (const XmlAttribute &attribute : element.attributes()) {
        const QString &name = attribute.name;
        if (name == typeName)
            type = attribute.value;
        else if (name == fromName)
            from = jidValue(attribute.value);
        else if (name == toName)
            to = jidValue(attribute.value);
        else if (name == idName)
            id = attribute.value;
        else if (name == xmlLangName || name == langName)
            lang = attribute.value;
    }
}

QList<XmlAttribute> Attributes::attributeHash() const
{
    // An empty xmlns counts as none. With a namespace and "en" the language goes last as xml:lang;
    // without one it follows "to" as plain lang.
    const bool namespaced = xmlns && !xmlns->isEmpty();
    const bool hasLang = lang && !lang->isEmpty();
    QList<XmlAttribute> out;
    if (namespaced)
        out.append({QStringLiteral("xmlns"), *xmlns});
    if (to && !to->isEmpty())
        out.append({QStringLiteral("to"), to->full()});
    if (hasLang && !namespaced)
        out.append({QStringLiteral("lang"), *lang});
    if (from && !from->isEmpty())
        out.append({QStringLiteral("from"), from->full()});
    if (type && !type->isEmpty())
        out.append({QStringLiteral("type"), *type});
    if (id && !id->isEmpty())
        out.append({QStringLiteral("id"), *id});
    if (hasLang && namespaced)
        out.append({QStringLiteral("xml:lang"), *lang});
    return out;
}

XmlElement Attributes::stanzaElement(const QString &name) const
{
    XmlElement element(name);
    for (const XmlAttribute &attribute : attributeHash())
        element.setAttribute(attribute.name, attribute.value);
    return element;
}

} // namespace sorvo
