#pragma once
// Decoding of one received top-level element into a packet, by the namespace of its name:
//
//   jabber:client                       message, presence, iq
//   http://etherx.jabber.org/streams    error (a stream error), features
//   urn:xmpp:sm:3                       enabled, resumed, r, a, failed
//
// Further namespaces (SASL) are added by the features that understand them. An unknown
// namespace throws SorvoInternalException::unknownNamespace, an unknown element of a known one
// unexpectedPacket; the readers' own failures pass through.

#include "sorvo/handler/router.h"
#include "sorvo/xml/xml_element.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace sorvo {

class XMLParser {
public:
    // Decodes an element of the decoder's namespace (given as the second argument).
    using Decoder = std::function<PacketPtr(const XmlElement &element, const QString &ns)>;

    XMLParser();

    // Adds or replaces the decoder of a namespace.
    void setDecoder(const QString &ns, Decoder decoder);
    bool hasDecoder(const QString &ns) const { return decoders_.contains(ns); }

    // The namespace: the one declared on the element for its name's prefix (or the default
    // declaration for an unprefixed name), else xmlns, else "jabber:client".
    PacketPtr nextPacket(const XmlElement &element, const std::optional<QString> &xmlns) const;

    // The declaration on the element itself for its name: "xmlns:prefix" for a prefixed name,
    // "xmlns" otherwise. Received elements are detached, so nothing else is in scope.
    static std::optional<QString> namespaceInScope(const XmlElement &element);

    static PacketPtr decodeClient(const XmlElement &element, const QString &ns);
    static PacketPtr decodeStream(const XmlElement &element, const QString &ns);

private:
    QHash<QString, Decoder> decoders_;
};

} // namespace sorvo
