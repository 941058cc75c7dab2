/*
 * Converts a user mood between its XML element and a value and text pair, the value being carried
 * by a child's tag name.
 */
#include "sorvo/plugins/mood.h"

#include "sorvo/plugins/payload_xml.h"

namespace sorvo {

Mood Mood::fromXML(const XmlElement &element)
{
    Mood mood;
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        if (local == u"text")
            mood.text = child->text();
        else
            mood.value = local;
    }
    return mood;
}

XmlElement Mood::toXML() const
{
    XmlElement element(QStringLiteral("mood"), ns::kMood);
    // The value becomes a tag name, so an empty one is skipped.
    if (value && !value->isEmpty())
        element.appendElement(XmlElement(*value));
    payloadxml::appendNonEmpty(element, QStringLiteral("text"), text);
    return element;
}

} // namespace sorvo
