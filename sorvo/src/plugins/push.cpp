/*
 * Reads and writes the requests that enable and disable push notifications. Both readers take the
 * service address and node from attributes and convert the address with jidValue. Only the enable
 * request also looks at children, to pick up a form.
 */
#include "sorvo/plugins/push.h"

#include "sorvo/plugins/payload_xml.h"
#include "sorvo/stanza/value_parsing.h"

namespace sorvo {

Enable Enable::fromXML(const XmlElement &element)
{
    Enable enable;
    if (const auto jid = lastAttribute(element, u"jid"))
        enable.jid = jidValue(*jid);
    enable.node = lastAttribute(element, u"node");
    const QString formKey = SorvoUtils::formsTag();
    for (const XmlElement *child : element.childElements()) {
        // Matches namespace and name together, and a later matching form replaces an earlier one.
        if (payloadxml::hasKey(*child, formKey))
            enable.form = Form::fromXML(*child);
    }
    return enable;
}

XmlElement Enable::toXML() const
{
    XmlElement element(QStringLiteral("enable"), ns::kPush);
    if (jid)
        element.setAttribute(QStringLiteral("jid"), jid->full());
    // An empty node is dropped just like an absent one, whereas jid is written whenever it is set.
    payloadxml::setNonEmpty(element, QStringLiteral("node"), node);
    if (form)
        element.appendElement(form->toXML());
    return element;
}

Disable Disable::fromXML(const XmlElement &element)
{
    Disable disable;
    const std::optional<QString> jid = lastAttribute(element, u"jid");
    disable.node = lastAttribute(element, u"node");
    if (jid)
        disable.jid = jidValue(*jid);
    return disable;
}

XmlElement Disable::toXML() const
{
    XmlElement element(QStringLiteral("disable"), ns::kPush);
    if (jid)
        element.setAttribute(QStringLiteral("jid"), jid->full());
    payloadxml::setNonEmpty(element, QStringLiteral("node"), node);
    return element;
}

} // namespace sorvo
