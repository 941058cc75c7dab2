#pragma once
// The event record that XmppService broadcasts on its `events` and `state` signals, and the
// record of a received call signal.
//
// The kinds keep fixed numeric positions (15 and 17 are unused on purpose); consumers select by
// kind and nothing stores, logs or sends the number.

#include "varnel/store/attachment.h"

#include "sorvo/xml/xml_element.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace varnel {

enum class XmppEventType : int {
    connected = 0,
    disconnected = 1,
    reconnecting = 2,
    authFailed = 3,
    message = 4,
    edited = 5,
    retracted = 6,
    reactions = 7,
    presence = 8,
    chatState = 9,
    delivered = 10,
    displayed = 11,
    subscriptionGranted = 12,
    conversationDeleted = 13,
    keyBackupRequired = 14,
    inviteRequest = 16,
    e2eNeedsLink = 18,
    e2eLinked = 19,
    peerDevices = 20,
};

// The bare name ("message", "authFailed").
QString xmppEventTypeName(XmppEventType type);
// "XmppEventType." followed by the name.
QString toString(XmppEventType type);
// Accepts the bare name or the "XmppEventType." form.
std::optional<XmppEventType> xmppEventTypeFromString(const QString &text);
// The kinds that go out on the `state` signal rather than on `events`.
bool isStateEvent(XmppEventType type);

// One event. A field that a producer does not set stays null (or false, for the flags).
struct XmppEvent {
    XmppEventType type = XmppEventType::message;
    std::optional<QString> jid;
    std::optional<QString> body;
    std::optional<QString> id;
    std::optional<QString> originId;
    std::optional<QString> localId;
    std::optional<QString> replyTo;
    Attachment attachment;
    std::optional<QString> mamId;
    bool online = false;
    bool outgoing = false;
    bool isEdit = false;
    std::optional<qint64> serverTs;
    bool fromArchive = false;
    bool receiptRequested = false;
    std::optional<QString> forwardFromName;
    std::optional<QString> forwardFromChat;
    std::optional<QString> forwardBody;
    std::optional<qint64> count;
    std::optional<QStringList> emojis;
    std::optional<qint64> deletedAt;
    std::optional<qint64> revision;
    // A message's place among those of the same time, taken as its stanza arrived
    // (ChatMessage::arrivalSeq); the parser leaves it null.
    std::optional<qint64> arrivalSeq;
    // When its sender made it, by the sender's clock, where the message says (an encrypted
    // message's envelope): the same on every device that receives it, whenever and however often
    // it arrives. Reactions are ordered by it.
    std::optional<qint64> madeAt;

    XmppEvent() = default;
    explicit XmppEvent(XmppEventType kind) : type(kind) {}

    bool operator==(const XmppEvent &) const = default;
};

// A received call signal. The calls layer sits above the service, so the service hands the
// payload element on and the call code decodes it (CallSignaling). The element reads on its own:
// its namespace is declared on itself, whatever the stanza declared around it.
struct IncomingCallSignal {
    // The other party of the call as the road it came by names it, normalised and bare: the
    // sender of a direct or archived signal, the addressee of a copy of one this account sent.
    QString peerJid;
    // Who really sent it, normalised and bare: the own account for a copy of its own signal and
    // for an archived one it sent. Buffered archive signals keep it, so the call session can
    // accept them only from the call's peer or the own account.
    QString senderJid;
    sorvo::XmlElement signal;          // the payload: propose, ..., terminate
    std::optional<QString> fallbackId; // the id of the message that carried it, for a payload without one
    bool sentCarbon = false;           // a copy of a signal that another device of this account sent
    bool fromArchive = false;          // from an archive query of ours
    bool encrypted = false;            // came end-to-end encrypted (the only road of a fingerprint)

    bool operator==(const IncomingCallSignal &) const = default;
};

} // namespace varnel

Q_DECLARE_METATYPE(varnel::XmppEvent)
Q_DECLARE_METATYPE(varnel::IncomingCallSignal)
