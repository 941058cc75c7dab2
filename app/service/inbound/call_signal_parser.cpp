/*
 * Turns a message element into an IncomingCallSignal by finding the first child that counts as a
 * call payload and copying it out of its tree. A received stanza is tried as a direct signal, then
 * as a carbon copy, then as an archive result, and the first road that applies decides the
 * outcome. Decrypted content is parsed into a message of its own and searched the same way. No
 * state is kept between calls; own address and trust come from the InboundContext.
 */
#include "varnel/service/inbound/call_signal_parser.h"

#include "varnel/service/connection/service_jid.h"
#include "varnel/service/connection/wire_namespaces.h"

#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_parser.h"

namespace varnel {

using sorvo::XmlElement;

namespace {

QString bareAttribute(const XmlElement &element, QStringView name)
{
    return bareOf(element.attributeValue(name));
}

// The result points into the wrapper's own tree, so it is valid only as long as the stanza is.
// Null when either level is absent.
const XmlElement *forwardedMessageOf(const XmlElement &wrapper)
{
    const XmlElement *forwarded = StanzaParser::findChild(&wrapper, u"forwarded", sorvo::ns::kForward);
    return forwarded ? forwarded->firstChildElement(u"message") : nullptr;
}

// Fills only what all roads share; fallbackId and the sentCarbon, fromArchive and encrypted flags
// are left for the caller to set afterwards.
IncomingCallSignal signalOf(const XmlElement &payload, QString peer, QString sender)
{
    IncomingCallSignal signal;
    signal.peerJid = std::move(peer);
    signal.senderJid = std::move(sender);
    signal.signal = CallSignalParser::standalone(payload);
    return signal;
}

} // namespace

std::optional<int> CallSignalParser::payloadKind(const XmlElement &element)
{
    const QString ns = element.namespaceUri();
    if (ns != wire::kJingleMessage && ns != wire::kCall)
        return std::nullopt;
    const QString name = element.localName();
    for (int kind = 0; kind < int(kCallPayloadNames.size()); ++kind) {
        if (name == kCallPayloadNames[std::size_t(kind)])
            return kind;
    }
    return std::nullopt;
}

const XmlElement *CallSignalParser::firstPayload(const XmlElement &message)
{
    for (const XmlElement *child : message.childElements()) {
        // Tests whether a kind is present, not its value: "propose" has kind 0 and must still
        // match.
        if (payloadKind(*child))
            return child;
    }
    return nullptr;
}

XmlElement CallSignalParser::standalone(const XmlElement &payload)
{
    // The copy brings the prefixes it uses; the default namespace in place is declared on it
    // too, whatever the payload's own prefix, since its unprefixed children live in it.
    XmlElement copy = payload.detachedCopy();
    // A payload with its own xmlns already brings it along in the copy; writing the inherited one
    // over it would move its names to another namespace.
    if (!payload.ownXmlns()) {
        const QString inherited = payload.lookupNamespace(u"").value_or(QString());
        if (!inherited.isEmpty())
            copy.setAttribute(QStringLiteral("xmlns"), inherited);
    }
    return copy;
}

std::optional<IncomingCallSignal> CallSignalParser::fromStanza(const XmlElement &stanza, const InboundContext &context)
{
    const QString &own = context.ownBareJid;
    if (const XmlElement *payload = firstPayload(stanza)) {
        const QString sender = normalizeJid(bareAttribute(stanza, u"from"), own);
        return signalOf(*payload, sender, sender);
    }

    if (const XmlElement *carbon = StanzaParser::trustedCarbon(stanza, context)) {
        const XmlElement *inner = forwardedMessageOf(*carbon);
        const XmlElement *payload = inner ? firstPayload(*inner) : nullptr;
        // A believed carbon ends the search here, so its stanza is never tried as an archive
        // result.
        if (!payload)
            return std::nullopt;
        const bool sent = carbon->localName() == u"sent";
        const QString peer = normalizeJid(bareAttribute(*inner, sent ? u"to" : u"from"), own);
        if (peer.isEmpty())
            return std::nullopt;
        // For a copy of a signal this account sent to bob, peer is bob and sender is own; for a
        // received one both are bob.
        IncomingCallSignal signal = signalOf(*payload, peer, sent ? own : peer);
        // Taken from the inner message, since the outer stanza's id belongs to the wrapper.
        signal.fallbackId = inner->attribute(u"id");
        signal.sentCarbon = sent;
        return signal;
    }

    const XmlElement *result = StanzaParser::findChild(&stanza, u"result", sorvo::ns::kMam);
    const XmlElement *inner = result ? forwardedMessageOf(*result) : nullptr;
    const XmlElement *payload = inner ? firstPayload(*inner) : nullptr;
    // Read in full only when it carries a signal: every archived message passes here.
    if (!payload || !StanzaParser::trustedArchiveResult(stanza, context))
        return std::nullopt;
    // The archive names the sender as it was: the peer, or this account for its own signals.
    const QString sender = normalizeJid(bareAttribute(*inner, u"from"), own);
    if (sender.isEmpty())
        return std::nullopt;
    IncomingCallSignal signal = signalOf(*payload, sender, sender);
    signal.fallbackId = inner->attribute(u"id");
    signal.fromArchive = true;
    return signal;
}

std::optional<IncomingCallSignal>
CallSignalParser::fromEncryptedContent(const QString &content, const QString &senderJid, const InboundContext &context)
{
    const XmlElement message = sorvo::parseXmlContent(QStringLiteral("message"), content);
    const XmlElement *payload = firstPayload(message);
    const QString sender = normalizeJid(senderJid, context.ownBareJid);
    if (!payload || sender.isEmpty())
        return std::nullopt;
    // The payload points into the local message, so it has to be copied before this function
    // returns.
    IncomingCallSignal signal = signalOf(*payload, sender, sender);
    signal.encrypted = true;
    return signal;
}

} // namespace varnel
