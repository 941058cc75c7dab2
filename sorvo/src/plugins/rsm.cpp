/*
 * Converts the paging element of a query or reply to and from a set of mostly optional fields. The
 * reader picks children by local name and skips unknown ones, and a repeated child overwrites the
 * earlier value. The writer emits the fields in a fixed order, and for most text fields treats
 * empty as absent.
 */
#include "sorvo/plugins/rsm.h"

#include "sorvo/plugins/payload_xml.h"
#include "sorvo/stanza/value_parsing.h"

namespace sorvo {

QString RSMSet::key()
{
    return SorvoUtils::tag(SorvoUtils::getNamespace(QStringLiteral("RSM")), QStringLiteral("set"));
}

RSMSet RSMSet::fromXML(const XmlElement &element)
{
    RSMSet set;
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        if (local == u"count") {
            parseIntegerValue(child->text());
        } else if (local == u"max") {
            set.max = parseIntegerValue(child->text());
        } else if (local == u"index") {
            set.index = parseIntegerValue(child->text());
        } else if (local == u"after") {
            set.after = child->text();
        } else if (local == u"before") {
            set.before = child->text();
        } else if (local == u"last") {
            set.last = child->text();
        } else if (local == u"first") {
            // Compares local names, so a prefixed index attribute counts too, and the last match
            // wins.
            for (const XmlAttribute &attribute : child->attributes()) {
                if (attribute.localName() == u"index")
                    set.firstIndex = parseIntegerValue(attribute.value);
            }
            set.first = child->text();
        }
    }
    return set;
}

XmlElement RSMSet::toXML() const
{
    using namespace payloadxml;
    XmlElement element(QStringLiteral("set"), SorvoUtils::getNamespace(QStringLiteral("RSM")));
    // Written even when 0, so a set read without a max gains <max>0</max> when written again.
    element.appendElement(textElement(QStringLiteral("max"), QString::number(max)));
    appendNonEmpty(element, QStringLiteral("after"), after);
    // Tests presence only: appendNonEmpty would drop an empty before and lose the request for the
    // last page.
    if (before)
        element.appendElement(textElement(QStringLiteral("before"), *before));
    // A first without its index is still the cursor for paging backwards: kept, not dropped.
    if (first && !first->isEmpty()) {
        XmlElement firstElement(QStringLiteral("first"));
        // Tests presence, not value, so a first item at position 0 keeps index="0".
        if (firstIndex)
            firstElement.setAttribute(QStringLiteral("index"), QString::number(*firstIndex));
        firstElement.appendText(*first);
        element.appendElement(std::move(firstElement));
    }
    appendNonEmpty(element, QStringLiteral("last"), last);
    if (index)
        element.appendElement(textElement(QStringLiteral("index"), QString::number(*index)));
    return element;
}

} // namespace sorvo
