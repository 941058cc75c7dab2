/*
 * Converts the stream management elements to and from their classes. Inbound elements enter
 * through StreamManagement::parse, which selects a reader by local name and returns the result as
 * a shared stanza. The outbound writers build on smElement, which puts each element in the one
 * shared namespace. Counters and optional attributes are written according to presence, so an
 * absent value stays distinct from zero or empty text, except for max.
 */
#include "sorvo/plugins/sm/sm_stanzas.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/stanza/value_parsing.h"

namespace sorvo {

static XmlElement smElement(const char *name)
{
    return XmlElement(QString::fromLatin1(name), ns::kSm);
}

static void setOptional(XmlElement &element, const char *name, const std::optional<QString> &value)
{
    // An empty value is still written, as an empty attribute; only an absent one is left out.
    if (value)
        element.setAttribute(QString::fromLatin1(name), *value);
}

XmlElement SMEnable::toXML() const
{
    XmlElement element = smElement("enable");
    element.setAttribute(QStringLiteral("resume"), QStringLiteral("true"));
    return element;
}

SMEnabled SMEnabled::fromXML(const XmlElement &element)
{
    SMEnabled enabled;
    for (const XmlAttribute &attribute : element.attributes()) {
        // Skips namespace declarations: xmlns:id="..." has the local name id and would otherwise
        // overwrite the real id.
        if (attribute.prefix() == u"xmlns")
            continue;
        const QString local = attribute.localName();
        if (local == u"id")
            enabled.id = attribute.value;
        else if (local == u"location")
            enabled.location = attribute.value;
        else if (local == u"resume")
            enabled.resume = attribute.value;
        else if (local == u"max")
            enabled.max = parseIntegerValue(attribute.value);
    }
    return enabled;
}

XmlElement SMEnabled::toXML() const
{
    XmlElement element = smElement("enabled");
    setOptional(element, "id", id);
    setOptional(element, "location", location);
    setOptional(element, "resume", resume);
    // A max of 0 is accepted on reading but not written, so it is absent after a round trip.
    if (max && *max != 0)
        element.setAttribute(QStringLiteral("max"), QString::number(*max));
    return element;
}

XmlElement SMResume::toXML() const
{
    XmlElement element = smElement("resume");
    // Dereferenced only when present, and a count of 0 still goes out as h="0".
    if (h)
        element.setAttribute(QStringLiteral("h"), QString::number(*h));
    setOptional(element, "previd", previd);
    return element;
}

SMResumed SMResumed::fromXML(const XmlElement &element)
{
    SMResumed resumed;
    // The counter h goes through parseCounterValue, not the parseIntegerValue used for max,
    // because it must fit 32 unsigned bits: 4294967295 is valid and 4294967296 is not.
    for (const XmlAttribute &attribute : element.attributes()) {
        if (attribute.prefix() == u"xmlns")
            continue;
        const QString local = attribute.localName();
        if (local == u"previd")
            resumed.previd = attribute.value;
        else if (local == u"h")
            resumed.h = parseCounterValue(attribute.value);
    }
    return resumed;
}

XmlElement SMResumed::toXML() const
{
    XmlElement element = smElement("resumed");
    if (h)
        element.setAttribute(QStringLiteral("h"), QString::number(*h));
    setOptional(element, "previd", previd);
    return element;
}

SMFailed SMFailed::fromXML(const XmlElement &element)
{
    SMFailed failed;
    // Each child overwrites the one before it. Without children the condition stays null, which
    // toXML checks for.
    for (const XmlElement *child : element.childElements())
        failed.condition = Node::fromXML(*child);
    return failed;
}

XmlElement SMFailed::toXML() const
{
    XmlElement element = smElement("failed");
    if (condition)
        element.appendElement(condition->toXML());
    return element;
}

std::shared_ptr<SMRequest> SMRequest::instance()
{
    // Created on the first call and then handed to every caller, so the class must not gain state
    // that belongs to a single request.
    static const std::shared_ptr<SMRequest> request = std::make_shared<SMRequest>();
    return request;
}

XmlElement SMRequest::toXML() const
{
    return smElement("r");
}

SMAnswer SMAnswer::fromXML(const XmlElement &element)
{
    SMAnswer answer;
    // A missing h leaves the field absent instead of storing 0, so toXML does not invent the
    // attribute.
    if (const auto h = lastAttribute(element, u"h"))
        answer.h = parseCounterValue(*h);
    return answer;
}

XmlElement SMAnswer::toXML() const
{
    XmlElement element = smElement("a");
    if (h)
        element.setAttribute(QStringLiteral("h"), QString::number(*h));
    return element;
}

StanzaPtr StreamManagement::parse(const XmlElement &element)
{
    const QString local = element.localName();
    if (local == u"enabled")
        return std::make_shared<SMEnabled>(SMEnabled::fromXML(element));
    if (local == u"resumed")
        return std::make_shared<SMResumed>(SMResumed::fromXML(element));
    if (local == u"r")
        return SMRequest::instance();
    if (local == u"a")
        return std::make_shared<SMAnswer>(SMAnswer::fromXML(element));
    if (local == u"failed")
        return std::make_shared<SMFailed>(SMFailed::fromXML(element));
    // The enable and resume elements end here as well, since they have no reader.
    throw SorvoInternalException::unexpectedPacket(ns::kSm, local);
}

} // namespace sorvo
