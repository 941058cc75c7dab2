// One received top-level element decoded into a packet, as the transport does it: whatever the
// element, decoding either fails with an exception the transport catches and logs (the library's
// own, or a reader's FormatError and MissingAttributeError) or gives a packet whose written form
// is well-formed and decodes again, to a packet written the same way from then on.

#include "fuzz_check.h"
#include "fuzz_xml.h"

#include "sorvo/parser/packet_parser.h"
#include "sorvo/parser/stream_parser.h"
#include "sorvo/stanza/packet.h"
#include "sorvo/xml/xml_parser.h"

#include <exception>

namespace {

// What Transport::spawnEvent gives an element without its own xmlns.
void defaultNamespace(sorvo::XmlElement &element)
{
    if (element.hasAttribute(u"xmlns"))
        return;
    const QString local = element.localName();
    const bool stanza = local == u"message" || local == u"presence" || local == u"iq";
    element.setAttribute(QStringLiteral("xmlns"),
                         stanza ? QStringLiteral("jabber:client") : QStringLiteral("http://etherx.jabber.org/streams"));
}

sorvo::PacketPtr decode(const sorvo::XMLParser &parser, sorvo::XmlElement element)
{
    defaultNamespace(element);
    return parser.nextPacket(element, element.attribute(u"xmlns"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytesOf(data, size);
    std::optional<sorvo::XmlElement> document = fuzz::wellFormedDocument(input);
    if (!document)
        return 0;
    sorvo::XmlElement &element = *document;
    const sorvo::XMLParser parser;
    sorvo::PacketPtr packet;
    try {
        packet = decode(parser, element);
    } catch (const std::exception &) {
        return 0;
    }
    FUZZ_CHECK(packet, QString::fromUtf8(input));
    const QString written = packet->toXMLString();
    const QString detail = QString::fromUtf8(input) + QStringLiteral("\nwritten: ") + written;
    sorvo::PacketPtr again;
    try {
        again = decode(parser, sorvo::parseXmlDocument(written, sorvo::kStreamParserLimits));
    } catch (const sorvo::XmlParseError &e) {
        fuzz::fail("written form is not well-formed", detail + QStringLiteral("\n") + e.toString());
    } catch (const std::exception &e) {
        fuzz::fail("written form does not decode", detail + QStringLiteral("\n") + QString::fromUtf8(e.what()));
    }
    FUZZ_CHECK(again, detail);
    const QString rewritten = again->toXMLString();
    // A reader may put things in its own order once; after that the form is fixed.
    const sorvo::PacketPtr third = decode(parser, sorvo::parseXmlDocument(rewritten, sorvo::kStreamParserLimits));
    FUZZ_CHECK(third && third->toXMLString() == rewritten, detail + QStringLiteral("\nrewritten: ") + rewritten);
    return 0;
}
