/*
 * Converts a user tune between its XML element and optional fields, one for each known child. The
 * reader matches local names, ignores unknown children and lets a repeated child replace the
 * earlier value. The writer emits the fields in a fixed order, whatever order they arrived in.
 */
#include "sorvo/plugins/tune.h"

#include "sorvo/plugins/payload_xml.h"
#include "sorvo/stanza/value_parsing.h"

namespace sorvo {

Tune Tune::fromXML(const XmlElement &element)
{
    Tune tune;
    // Length and rating must parse as integers, so one bad number fails the whole tune, while text
    // fields take any content.
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        if (local == u"artist")
            tune.artist = child->text();
        else if (local == u"length")
            tune.length = parseIntegerValue(child->text());
        else if (local == u"rating")
            tune.rating = parseIntegerValue(child->text());
        else if (local == u"source")
            tune.source = child->text();
        else if (local == u"title")
            tune.title = child->text();
        else if (local == u"track")
            tune.track = child->text();
        else if (local == u"uri")
            tune.uri = child->text();
    }
    return tune;
}

XmlElement Tune::toXML() const
{
    using namespace payloadxml;
    XmlElement element(QStringLiteral("tune"), ns::kTune);
    appendNonEmpty(element, QStringLiteral("artist"), artist);
    // Presence decides for the numbers, so a length of 0 is written, while an empty artist or
    // title is dropped.
    if (length)
        element.appendElement(textElement(QStringLiteral("length"), QString::number(*length)));
    if (rating)
        element.appendElement(textElement(QStringLiteral("rating"), QString::number(*rating)));
    appendNonEmpty(element, QStringLiteral("source"), source);
    appendNonEmpty(element, QStringLiteral("title"), title);
    appendNonEmpty(element, QStringLiteral("track"), track);
    appendNonEmpty(element, QStringLiteral("uri"), uri);
    return element;
}

} // namespace sorvo
