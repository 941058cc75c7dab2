// The service's inbound parser on any received element: the message or presence the library
// decodes from it, and the raw element itself (what decrypted content arrives as). The parser
// never throws, whatever the stanza holds.
//
// The two roads may give different events: the library reads a forwarded message's delay by its
// local name alone and writes it back in its own namespace, where the raw element's reader asks
// for the namespace, so only throwing is checked here.

#include "fuzz_check.h"
#include "fuzz_xml.h"

#include "varnel/service/archive/archive_queries.h"
#include "varnel/service/inbound/stanza_parser.h"

#include "sorvo/parser/packet_parser.h"
#include "sorvo/parser/stream_parser.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/xml/xml_parser.h"

#include <exception>

namespace {

template <typename F> auto neverThrows(F &&parse, const QString &detail)
{
    try {
        return parse();
    } catch (const std::exception &e) {
        fuzz::fail("the inbound parser threw", detail + QStringLiteral("\n") + QString::fromUtf8(e.what()));
    } catch (...) {
        fuzz::fail("the inbound parser threw", detail);
    }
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
    const QString detail = QString::fromUtf8(input);
    varnel::OutstandingArchiveQueries queries;
    queries.add(QStringLiteral("q1"));
    const varnel::InboundContext context{QStringLiteral("me@example.com"), &queries};

    neverThrows([&] { return varnel::StanzaParser::fromElement(element, context); }, detail);

    // What the library hands the service: the packet decoded from the received element.
    if (!element.hasAttribute(u"xmlns"))
        element.setAttribute(QStringLiteral("xmlns"), QStringLiteral("jabber:client"));
    sorvo::PacketPtr packet;
    try {
        packet = sorvo::XMLParser().nextPacket(element, element.attribute(u"xmlns"));
    } catch (const std::exception &) {
        return 0; // the transport logs and drops it; the service never sees it
    }
    if (const auto *message = dynamic_cast<const sorvo::Message *>(packet.get())) {
        neverThrows([&] { return varnel::StanzaParser::fromMessage(*message, context); }, detail);
    } else if (const auto *presence = dynamic_cast<const sorvo::Presence *>(packet.get())) {
        neverThrows([&] { return varnel::StanzaParser::fromPresence(*presence); }, detail);
    }
    return 0;
}
