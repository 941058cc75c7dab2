#include "sorvo/parser/stream_parser.h"

namespace sorvo {

StreamParser::StreamParser(XmlParserLimits limits)
    : parser_(XmlPushParser::Mode::fragments, limits, QSet<QString>{kLegacyRoot})
{
}

std::vector<StreamObject> StreamParser::feed(QByteArrayView utf8)
{
    std::vector<XmlStreamEvent> events = parser_.feed(utf8);
    std::vector<StreamObject> headers;
    std::vector<StreamObject> elements;
    elements.reserve(events.size());
    for (XmlStreamEvent &event : events) {
        switch (event.kind) {
        case XmlStreamEvent::Kind::opened: {
            StreamHeader header;
            for (const XmlAttribute &attribute : event.element.attributes())
                header.attributes.insert(attribute.name, attribute.value);
            // A bare <stream:stream> (no attributes at all) is how an old server restarts: the
            // previous stream ends with it.
            if (header.attributes.isEmpty())
                headers.emplace_back(StreamFooter{});
            headers.emplace_back(std::move(header));
            break;
        }
        case XmlStreamEvent::Kind::closed:
            // In document order: the elements before the end tag are still the stream's.
            elements.emplace_back(StreamFooter{});
            break;
        case XmlStreamEvent::Kind::element:
            elements.emplace_back(StreamElement{std::move(event.element)});
            break;
        }
    }
    if (headers.empty())
        return elements;
    headers.insert(headers.end(), std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
    return headers;
}

std::vector<StreamObject> StreamParser::feed(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return feed(QByteArrayView(utf8));
}

void StreamParser::reset()
{
    parser_.reset();
}

} // namespace sorvo
