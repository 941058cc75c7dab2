/*
 * Converts service discovery queries and their entries between XmlElement trees and plain values.
 * The two query readers take the node attribute and hand each matching child to the reader of its
 * entry type, whose exception passes straight up and fails the whole query. The writers go the
 * other way, the query element first and then its entries in list order. Attributes go out through
 * setNonEmpty, so one that was read as empty is gone after a round trip.
 */
#include "sorvo/plugins/disco.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/plugins/payload_xml.h"
#include "sorvo/stanza/value_parsing.h"

namespace sorvo {

namespace {

// Compares the local name only, so a prefix or another namespace does not make it throw. The
// exception takes the name found first and the wanted one second.
void expectName(const XmlElement &element, const char *expected)
{
    const QString wanted = QString::fromLatin1(expected);
    if (element.localName() != wanted)
        throw SorvoInternalException::invalidNode(element.localName(), wanted);
}

} // namespace

Identity Identity::fromXML(const XmlElement &element)
{
    expectName(element, "identity");
    Identity identity;
    identity.name = lastAttribute(element, u"name");
    identity.category = lastAttribute(element, u"category");
    identity.type = lastAttribute(element, u"type");
    return identity;
}

XmlElement Identity::toXML() const
{
    XmlElement element(QStringLiteral("identity"));
    payloadxml::setNonEmpty(element, QStringLiteral("name"), name);
    payloadxml::setNonEmpty(element, QStringLiteral("type"), type);
    payloadxml::setNonEmpty(element, QStringLiteral("category"), category);
    return element;
}

// Unset and empty parts hash alike although operator== tells them apart; that costs a collision at
// most, since equal identities still hash equal. Xor ignores order, so swapping category and type
// gives the same hash too.
size_t qHash(const Identity &identity, size_t seed) noexcept
{
    return ::qHash(identity.name.value_or(QString()), seed) ^ ::qHash(identity.category.value_or(QString()), seed) ^
           ::qHash(identity.type.value_or(QString()), seed);
}

Feature Feature::fromXML(const XmlElement &element)
{
    expectName(element, "feature");
    Feature feature;
    feature.var = lastAttribute(element, u"var");
    return feature;
}

XmlElement Feature::toXML() const
{
    XmlElement element(QStringLiteral("feature"));
    payloadxml::setNonEmpty(element, QStringLiteral("var"), var);
    return element;
}

DiscoInformation DiscoInformation::fromXML(const XmlElement &element)
{
    expectName(element, "query");
    DiscoInformation info(lastAttribute(element, u"node"));
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        if (local == u"identity")
            info.identities.append(Identity::fromXML(*child));
        else if (local == u"feature")
            info.features.append(Feature::fromXML(*child));
    }
    return info;
}

XmlElement DiscoInformation::toXML() const
{
    XmlElement element(QStringLiteral("query"), SorvoUtils::getNamespace(QStringLiteral("DISCO_INFO")));
    payloadxml::setNonEmpty(element, QStringLiteral("node"), node);
    // Identities go out before features whatever order they were read in: feature, identity,
    // feature comes back as identity, feature, feature. Order within each list is kept.
    for (const Identity &identity : identities)
        element.appendElement(identity.toXML());
    for (const Feature &feature : features)
        element.appendElement(feature.toXML());
    return element;
}

DiscoItem DiscoItem::fromXML(const XmlElement &element)
{
    expectName(element, "item");
    DiscoItem item;
    item.jid = lastAttribute(element, u"jid");
    item.node = lastAttribute(element, u"node");
    item.name = lastAttribute(element, u"name");
    return item;
}

XmlElement DiscoItem::toXML() const
{
    XmlElement element(QStringLiteral("item"));
    payloadxml::setNonEmpty(element, QStringLiteral("jid"), jid);
    payloadxml::setNonEmpty(element, QStringLiteral("name"), name);
    payloadxml::setNonEmpty(element, QStringLiteral("node"), node);
    return element;
}

DiscoItems DiscoItems::fromXML(const XmlElement &element)
{
    // With no name check here, the caller has to know that the element is an items query.
    DiscoItems items(lastAttribute(element, u"node"));
    for (const XmlElement *child : element.childElements(u"item"))
        items.items.append(DiscoItem::fromXML(*child));
    return items;
}

XmlElement DiscoItems::toXML() const
{
    // Both discovery queries are written as "query", so the namespace is what tells this one from
    // the information query.
    XmlElement element(QStringLiteral("query"), SorvoUtils::getNamespace(QStringLiteral("DISCO_ITEMS")));
    payloadxml::setNonEmpty(element, QStringLiteral("node"), node);
    for (const DiscoItem &item : items)
        element.appendElement(item.toXML());
    return element;
}

} // namespace sorvo
