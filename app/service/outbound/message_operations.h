#pragma once
// MessageOperations: what the user does to a message that exists already. A correction of an own
// message, a retraction, the own reaction set on a message, and a forward of a message into
// another conversation. Each changes the store first, so the interface shows it at once, and then
// tells the peer.
//
// Corrections and reactions travel encrypted to everybody but the feedback inbox (through the
// sendE2eSignal link, which the encryption layer fills); the feedback inbox gets plain stanzas.
// Retractions always go out plain. A forward is a new outgoing message that carries the
// forwarded copy, delivered by the service's delivery chain.
//
// Only the account's own messages of the named conversation are corrected or retracted on the
// wire: a message is found by its local id inside that conversation, and a received message is
// only hidden locally, never named in a retraction or correction to the peer (its id was chosen
// by the peer and may equal one of ours).
//
// XmppService owns one and answers its links. Retractions wait for their message to leave
// status 0; reaction sets made without a session wait for the next one. Both are kept in memory
// only, the newest per message.

#include "sorvo/async/clock.h"

#include "varnel/store/chat_message.h"

#include "sorvo/async/guard.h"
#include "sorvo/xml/xml_element.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace sorvo {
class Message;
} // namespace sorvo

namespace varnel {

class ChatDatabase;

// The envelope kinds of the encrypted control messages sent from here.
enum class E2eSignalKind { edit, reaction };
QString toString(E2eSignalKind kind);

// A retraction waiting for its message to be sent.
struct PendingRetract {
    QString peer;   // normalised bare JID
    QString target; // wire target id of the retracted message

    bool operator==(const PendingRetract &) const = default;
};

// A correction of an own message waiting for a session (the newest text wins).
struct PendingEdit {
    QString peer;
    QString target; // wire target id of the corrected message
    QString body;
    quint64 serial = 0; // order of the corrections made here

    bool operator==(const PendingEdit &) const = default;
};

// An own reaction set waiting for a session.
struct PendingReaction {
    QString peer;
    QString messageId; // wire target id of the message reacted to
    QStringList emojis;
    qint64 madeAt = 0; // when the person made it (ms since the epoch); it travels with the set

    bool operator==(const PendingReaction &) const = default;
};

class MessageOperations {
public:
    struct Link {
        std::function<bool()> clientCreated;
        std::function<bool()> sessionReady;
        // The library's queued send of a stanza object; throws when it cannot be sent.
        std::function<void(std::shared_ptr<sorvo::Message> stanza)> send;
        // The encrypted road: the content elements as text, wrapped in an envelope of the kind and
        // sent to each of the peer's devices; true when it went out. A correction or reaction set
        // that did not go out waits for the next outbox flush.
        // `madeAt`: when the person made it, which the envelope carries (none: when it is sent).
        std::function<QCoro::Task<bool>(QString content, E2eSignalKind kind, QString peer,
                                        std::optional<qint64> madeAt)>
            sendE2eSignal;
        // One delivery of a new outgoing message through the service's chain.
        std::function<QCoro::Task<>(QString peer, ChatMessage message)> deliver;
        // New stanza and message ids; a version-4 UUID each time when empty.
        std::function<QString()> newId;
    };

    MessageOperations(ChatDatabase &db, sorvo::Clock &clock, QString ownBareJid, Link link);
    ~MessageOperations();
    MessageOperations(const MessageOperations &) = delete;
    MessageOperations &operator=(const MessageOperations &) = delete;

    // Corrects the own message with that local id in the peer's conversation. The correction goes
    // out even when the message is not stored here (only its id is needed then), but never for a
    // message received from the peer.
    QCoro::Task<> editMessage(QString peer, QString newBody, QString targetId, QString localId);
    // Retracts the message of the peer's conversation with the given message's local id and gives
    // it back as stored; an own message is then retracted on the wire as well. A message that is
    // not in that conversation changes nothing and comes back as given.
    QCoro::Task<ChatMessage> deleteMessage(QString peer, ChatMessage message);
    // Sends the waiting retraction of that message once the message has left status 0 (or is
    // gone); else it keeps waiting. Runs detached.
    void dispatchRetract(const QString &localId);
    QCoro::Task<> dispatchRetractNow(QString localId);
    // Publishes the complete own reaction set for a message; the empty list removes them all.
    // `madeAt`: when the person made it (none: now). Of the sets of one message only the newest
    // made is kept waiting or sent again: an older one in flight across a reconnect, which did
    // not go out, is not sent after it.
    void sendReaction(QString peer, QString messageId, QStringList emojis, std::optional<qint64> madeAt = std::nullopt);
    void sendReactionNow(const PendingReaction &reaction);
    // The outbox flush of a new session: every waiting retraction is dispatched, every waiting
    // correction and reaction set sent.
    void flushPending();
    // Forwards a stored message into the target's conversation as a new outgoing message and
    // starts its delivery. body: the text shown when no comment is given; fromChat, fromName: the
    // labels of the conversation and the author the message came from.
    QCoro::Task<ChatMessage> forwardMessage(QString target, ChatMessage message, QString body, QString comment,
                                            QString fromChat, QString fromName);

    const QHash<QString, PendingRetract> &pendingRetracts() const { return pendingRetracts_; }
    const QHash<QString, PendingReaction> &pendingReactions() const { return pendingReactions_; }
    const QHash<QString, PendingEdit> &pendingEdits() const { return pendingEdits_; }

    // Wire pieces, public for the tests.

    // The encrypted correction's content: `body` (only for a non-empty text), then `replace`.
    static QString correctionContent(const QString &newBody, const QString &targetId);
    // The forwarded copy of a message as the target's conversation receives it.
    static sorvo::XmlElement forwardedCopy(const ChatMessage &message, const QString &target);
    // The forward's wire content: the trimmed comment as `body` when there is one, then
    // `forwarded` holding the copy.
    static QString forwardPayload(const ChatMessage &message, const QString &target, const QString &comment);

private:
    QString normalize(const QString &jid) const;
    QString newId() const;
    bool online() const;
    bool sendRetract(const QString &peer, const QString &localId, const QString &target);
    void queueRetract(const QString &localId, const QString &peer, const QString &target);
    void keepRetract(const QString &localId, const PendingRetract &entry);
    // A retraction kept because its message still waits for the server's word is tried again a
    // little later (1 s, doubling up to a minute), not only at the next session.
    void retryRetractsLater();
    void sendPlain(const sorvo::XmlElement &stanza);
    void sendEditNow(const PendingEdit &edit);
    QCoro::Task<> sendEncryptedEdit(PendingEdit edit);
    QCoro::Task<> sendEncryptedReaction(PendingReaction reaction);
    // A set that did not go out waits for the next flush, unless a newer set of the message was
    // made since.
    void keepReaction(const PendingReaction &reaction);

    ChatDatabase &db_;
    sorvo::Clock &clock_;
    QString ownBareJid_;
    Link link_;
    QHash<QString, PendingRetract> pendingRetracts_;   // by local id of the retracted message
    QHash<QString, PendingReaction> pendingReactions_; // by peer "|" message id
    QHash<QString, qint64> newestReactionMade_;        // by peer "|" message id
    QHash<QString, PendingEdit> pendingEdits_;         // by peer "|" target id
    quint64 editSerial_ = 0;
    std::chrono::milliseconds retractRetryDelay_{0};
    sorvo::LifetimeToken lifetime_;
    std::unique_ptr<sorvo::Timer> retractRetry_; // last: cancelled before the rest goes
};

} // namespace varnel
