#include "sorvo/plugins/delay.h"

#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/stanza/value_parsing.h"

namespace sorvo {

DelayStanza DelayStanza::fromXML(const XmlElement &element)
{
    DelayStanza delay;
    if (const auto from = lastAttribute(element, u"from"))
        delay.from = jidValue(*from);
    delay.stamp = lastAttribute(element, u"stamp");
    delay.text = element.text();
    return delay;
}

XmlElement DelayStanza::toXML() const
{
    XmlElement element(QStringLiteral("delay"), ns::delay);
    if (from)
        element.setAttribute(QStringLiteral("from"), from->full());
    if (stamp && !stamp->isEmpty())
        element.setAttribute(QStringLiteral("stamp"), *stamp);
    element.appendText(text);
    return element;
}

} // namespace sorvo
