#pragma once
// Call signals: the small messages that negotiate a voice call between two accounts, as ordinary
// message stanzas. Five kinds are the invitation steps of jingle message initiation
// ("urn:xmpp:jingle-message:0"); the other five carry the WebRTC negotiation and the end of the
// call in the product's "urn:varnel:call:0".
//
// CallSignaling writes a signal as the complete text of one message stanza and reads one back
// from a parsed element. The messaging service finds the payloads in received stanzas
// (CallSignalParser, which owns the payload names) and hands each on as an IncomingCallSignal;
// decode() turns that into a CallSignal. The fingerprint kind only ever travels end-to-end
// encrypted (XmppService::sendCallFingerprint).
//
// Decoding never throws for content it does not recognise: a foreign namespace or a name that is
// no kind gives none. Only parseString throws, the XML parser's error for text that does not
// read. Encoding cannot fail.

#include "varnel/service/xmpp_event.h"

#include "sorvo/xml/xml_element.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace varnel::calls {

// In this order; the name on the wire is the value's name.
enum class CallSignalKind {
    propose,     // invitation from the caller
    proceed,     // the callee accepted
    ringing,     // the callee's device rings
    reject,      // the callee declined or is busy (reason)
    retract,     // the caller withdrew the invitation
    offer,       // the caller's SDP offer
    answer,      // the callee's SDP answer
    candidate,   // one ICE candidate
    fingerprint, // the sender's DTLS fingerprint (end-to-end encrypted only)
    terminate,   // end of the call (reason)
};

QString callSignalKindToString(CallSignalKind kind);
std::optional<CallSignalKind> callSignalKindFromString(QStringView name);
// The five invitation steps, written in the jingle-message namespace with a description.
bool isJingleMessageKind(CallSignalKind kind);

inline const QString kCallMediaAudio = QStringLiteral("audio");

struct CallSignal {
    CallSignalKind kind = CallSignalKind::propose;
    QString id;      // the signal's own id, also the stanza's (a fresh UUID v4 from the sender)
    QString session; // the call's id, shared by all its signals
    std::optional<QString> sdp;
    std::optional<QString> candidate; // the ICE candidate line as the WebRTC stack gives it
    std::optional<QString> mid;
    std::optional<int> mline;
    std::optional<QString> value;  // a fingerprint's value: lower-case hex, no colons
    std::optional<QString> reason; // "decline", "busy" (reject); "success", "failed" (terminate)
    QString media = kCallMediaAudio;

    bool operator==(const CallSignal &) const = default;
};

class CallSignaling {
public:
    // One message stanza, from the own bare JID to the peer, written by the library's writer:
    // attributes in a fixed order, no whitespace between elements, an SDP's CR LF kept.
    static QString encode(const CallSignal &signal, const QString &from, const QString &to);

    // The signal of the message's first child that is a call payload; the message's id stands in
    // for a payload without one.
    static std::optional<CallSignal> parse(const sorvo::XmlElement &message);
    static std::optional<CallSignal> parsePayload(const sorvo::XmlElement &payload,
                                                  std::optional<QString> fallbackId = std::nullopt);
    // The text as an XML document, its root read with parse(). Throws sorvo::XmlParseError for
    // text that does not read, a document type or entity declaration included.
    static std::optional<CallSignal> parseString(const QString &text);
    // What the messaging service found.
    static std::optional<CallSignal> decode(const IncomingCallSignal &incoming);
};

} // namespace varnel::calls
