#pragma once
// The outbox rules that need no connection: which stored outgoing messages a flush sends,
// fails, settles or leaves, and the wire content of a message.
//
// The outbox is no table of its own: it is the set of outgoing messages in status 0 (sending).
// A message that could not be sent within ten minutes is not sent any more (the conversation
// has moved on); it is settled as failed (status 3), so the user sees it did not go out and
// can retry it. The conversation with the account itself has no such window.

#include "varnel/store/chat_message.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace varnel {

inline constexpr qint64 kResendWindowMs = 600000;

// True for an http:// or https:// URL: an uploaded attachment. A local path or file:// URI
// still waits for its upload.
bool isWireAttachmentUrl(const std::optional<QString> &url);

// What a message puts on the wire. A forwarded copy replaces the body, the attachment and the
// reply target.
struct WireContent {
    QString body;
    Attachment attachment; // its plain copy: no key material, name or size
    std::optional<QString> replyToStanzaId;
    std::optional<QString> forwardedXml;

    bool operator==(const WireContent &) const = default;
};
WireContent wireContent(const ChatMessage &message);

// Older than the resend window (strictly more than 600000 ms) and not in the conversation with
// the account itself.
bool isPastResendWindow(const ChatMessage &message, qint64 nowMs, const QString &ownBareJid);

// Sets status 3 on a message still in status 0; true when it changed.
bool settleUnsent(ChatMessage &message);

// How far one delivery attempt of a message got.
enum class DeliveryAttempt {
    notWritten, // nothing went out: it stays in the outbox
    written,    // into a stream without stream management: it stays in the outbox, and goes again
                // only on a later stream
    held,       // stream management holds it until the server acknowledges it
};

enum class FlushKind {
    sessionStart,       // the flush after each session start
    onDemand,           // flushPendingOutbound: the application pauses, or the push bridge asks
    peer,               // flushPendingForPeer
    peerIgnoringWindow, // flushPendingForPeer after a device-list update
};

enum class FlushAction {
    skip,         // leave it as it is
    markFailed,   // its conversation was deleted: status 3
    settleFailed, // past the resend window: status 3, not sent
    deliver,      // hand it to the delivery chain
    reupload,     // its attachment is still local: upload first
    awaitChain,   // a delivery of it is already running: wait for that one
};

struct FlushContext {
    qint64 nowMs = 0;
    QString ownBareJid;
    QSet<QString> sentThisSession;      // local ids
    QSet<QString> deletedConversations; // normalised peer JIDs
    QSet<QString> chainsInFlight;       // local ids with a running delivery chain
    QString peer;                       // for the peer flushes: the normalised peer
};

FlushAction flushAction(const ChatMessage &message, FlushKind kind, const FlushContext &context);

struct FlushStep {
    ChatMessage message;
    FlushAction action;
};
// The status-0 outgoing messages with what a flush does to each, oldest first (equal times
// keep their stored order). Other messages are left out.
QList<FlushStep> planFlush(QList<ChatMessage> messages, FlushKind kind, const FlushContext &context);

} // namespace varnel
