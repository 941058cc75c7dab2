/*
 * Turns one received element into a typed packet in two steps: its namespace selects a decoder
 * from a hash, then the decoder selects a reader, for client and stream elements by local name.
 * The constructor installs the built-in decoders, and setDecoder() can add to or replace them
 * before nextPacket() runs. Whatever cannot be matched ends in an exception, not in a null packet.
 */
#include "sorvo/parser/packet_parser.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/plugins/sm/sm_stanzas.h"
#include "sorvo/session/stream_features.h"
#include "sorvo/stanza/error_stanza.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/stanza/sorvo_utils.h"

namespace sorvo {

XMLParser::XMLParser()
{
    decoders_.insert(ns::kClient, &XMLParser::decodeClient);
    decoders_.insert(ns::kStreams, &XMLParser::decodeStream);
    decoders_.insert(ns::kSm, [](const XmlElement &element, const QString &) -> PacketPtr {
        return StreamManagement::parse(element);
    });
}

void XMLParser::setDecoder(const QString &ns, Decoder decoder)
{
    decoders_.insert(ns, std::move(decoder));
}

std::optional<QString> XMLParser::namespaceInScope(const XmlElement &element)
{
    // For <stream:features> the prefix is "stream", so "xmlns:stream" is read and a plain xmlns on
    // the element is ignored.
    const QString prefix = element.prefix();
    if (prefix.isEmpty())
        return element.attribute(u"xmlns");
    return element.attribute(QStringLiteral("xmlns:") + prefix);
}

PacketPtr XMLParser::nextPacket(const XmlElement &element, const std::optional<QString> &xmlns) const
{
    QString ns;
    // Presence decides, not content: a declaration holding an empty string still wins over the
    // xmlns argument.
    if (std::optional<QString> declared = namespaceInScope(element))
        ns = *declared;
    else if (xmlns)
        ns = *xmlns;
    else
        ns = ns::kClient;
    auto decoder = decoders_.constFind(ns);
    // An empty std::function counts as no decoder, since calling it would throw
    // std::bad_function_call. hasDecoder() still reports true for such an entry.
    if (decoder == decoders_.constEnd() || !*decoder)
        throw SorvoInternalException::unknownNamespace(ns);
    return (*decoder)(element, ns);
}

PacketPtr XMLParser::decodeClient(const XmlElement &element, const QString &ns)
{
    const QString local = element.localName();
    if (local == u"message")
        return std::make_shared<Message>(Message::fromXML(element));
    if (local == u"presence")
        return std::make_shared<Presence>(Presence::fromXML(element));
    if (local == u"iq")
        return std::make_shared<IQ>(IQ::fromXML(element));
    throw SorvoInternalException::unexpectedPacket(ns, local);
}

PacketPtr XMLParser::decodeStream(const XmlElement &element, const QString &)
{
    const QString local = element.localName();
    if (local == u"error")
        return std::make_shared<ErrorStanza>(ErrorStanza::fromXML(element));
    if (local == u"features")
        return std::make_shared<StreamFeatures>(StreamFeatures::fromXML(element));
    throw SorvoInternalException::unexpectedPacket(element.attributeValue(u"xmlns"), local);
}

} // namespace sorvo
