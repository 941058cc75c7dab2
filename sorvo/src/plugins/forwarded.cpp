/*
 * Reads and writes the forwarded wrapper by handing its delay and message children to their own
 * classes, matching on local name alone and writing the delay first whatever order they came in.
 */
#include "sorvo/plugins/forwarded.h"

#include "sorvo/stanza/sorvo_utils.h"

namespace sorvo {

Forwarded Forwarded::fromXML(const XmlElement &element)
{
    // Both parts stay unset when their child is missing, which is not an error here.
    Forwarded forwarded;
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        if (local == u"delay")
            forwarded.delay = DelayStanza::fromXML(*child);
        else if (local == u"message")
            forwarded.message = Message::fromXML(*child);
    }
    return forwarded;
}

XmlElement Forwarded::toXML() const
{
    XmlElement element(QStringLiteral("forwarded"), ns::kForward);
    if (delay)
        element.appendElement(delay->toXML());
    if (message)
        element.appendElement(message->toXML());
    return element;
}

} // namespace sorvo
