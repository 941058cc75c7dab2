#pragma once
// Call signals in received stanzas: which elements are call payloads, and the three roads a
// payload arrives by in a message stanza (direct, carbon copy, archive result) plus the
// decrypted content of an end-to-end envelope of kind call. The payloads themselves are decoded
// by the calls layer (CallSignaling), which builds on the names here.
//
// Who may say what is the stanza parser's rule (stanza_parser.h): a carbon counts only from the
// account's own side, an archive result only when it also answers an outstanding query of ours.
// A wrapper that is not believed gives no signal here; the stanza then goes on to the plain
// reader as an ordinary message of its sender.
//
// Nothing here throws for a malformed stanza; only unreadable encrypted content does (the
// caller drops it).

#include "varnel/service/inbound/stanza_parser.h"
#include "varnel/service/xmpp_event.h"

#include "sorvo/xml/xml_element.h"

#include <QLatin1StringView>
#include <QString>

#include <array>
#include <optional>

namespace varnel {

// The payload element names of call signals, in the order of the calls layer's kinds. The first
// kJingleMessageKinds are the invitation steps (jingle message initiation); the rest carry the
// negotiation and the end of a call.
inline constexpr std::array<QLatin1StringView, 10> kCallPayloadNames{
    QLatin1StringView("propose"),   QLatin1StringView("proceed"),   QLatin1StringView("ringing"),
    QLatin1StringView("reject"),    QLatin1StringView("retract"),   QLatin1StringView("offer"),
    QLatin1StringView("answer"),    QLatin1StringView("candidate"), QLatin1StringView("fingerprint"),
    QLatin1StringView("terminate"),
};
inline constexpr int kJingleMessageKinds = 5;

class CallSignalParser {
public:
    // The index in kCallPayloadNames of an element that is a call payload: in the jingle-message
    // or the call namespace (either one for any name) with one of the ten names, exactly as
    // written. None for anything else.
    static std::optional<int> payloadKind(const sorvo::XmlElement &element);
    // The first child of the message that is a call payload, or null.
    static const sorvo::XmlElement *firstPayload(const sorvo::XmlElement &message);
    // A copy of the payload that reads alone, every name in the namespace it had in place: the
    // prefixes it uses are declared on it, and so is the default namespace it inherited (an
    // unprefixed payload's own, or that of a prefixed payload's unprefixed children).
    static sorvo::XmlElement standalone(const sorvo::XmlElement &payload);

    // The call signal of a received message stanza, or none. Direct: a payload child, from the
    // stanza's sender. Carbon: the copied message's first payload; a copy of a sent signal names
    // its addressee as the peer and the own account as sender. Archive result: the archived
    // message's first payload, from that message's sender. A copy or archived signal without a
    // sender is dropped.
    static std::optional<IncomingCallSignal> fromStanza(const sorvo::XmlElement &stanza, const InboundContext &context);
    // The decrypted content of an envelope of kind call from senderJid: its first payload, or
    // none. Unreadable content (not well-formed, a document type or entity declaration) throws
    // the XML parser's error.
    static std::optional<IncomingCallSignal> fromEncryptedContent(const QString &content, const QString &senderJid,
                                                                  const InboundContext &context);
};

} // namespace varnel
