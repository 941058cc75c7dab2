#pragma once
// OutboundDelivery: the sending half for chat messages. An outgoing message is stored first
// (status 0, the outbox), then delivered through its conversation's send line
// (outbound_send_line.cpp), which starts the attempts in the outbox's order and only while a
// session is up; the outbox flushes keep it moving across reconnects, and what the library's
// stream management resends or hands back across a lost connection is settled here too
// (outbound_hand_back.cpp).
//
// Every peer but the feedback inbox gets messages only end-to-end encrypted, through the
// encryption layer's hook; the feedback inbox gets the plain stanza. XmppService owns one and
// fills its hooks from its own seams; the ConnectionManager it sends through outlives it.

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/service/outbound/outbox.h"

#include "varnel/store/chat_message.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sorvo {
class Message;
class Sorvo;
} // namespace sorvo

namespace varnel {

class ChatDatabase;
class ConnectionManager;

// What the service does with one message that stream management handed back (the server never
// acknowledged it and the stream could not be resumed), given its stored row, if any.
enum class HandBackAction {
    resendStanza, // no outgoing row of this id in that conversation: the stanza itself goes again
    leave,        // displayed or already failed: nothing to do
    requeue,      // back to status 0, the next outbox flush sends it again
    settleFailed, // past the resend window: status 3, the user may retry
};
HandBackAction handBackAction(const std::optional<ChatMessage> &stored, qint64 nowMs, const QString &ownBareJid);

// What sendMessage is given besides the peer and the text.
struct SendOptions {
    Attachment attachment;
    std::optional<QString> replyToStanzaId;
    bool deliver = true; // false: stored only (an upload delivers it later)
};

class OutboundDelivery {
public:
    static constexpr std::chrono::seconds kDefaultFlushTimeout{25};

    // The seams of the layers above; an empty hook does nothing (an encrypted delivery: not sent).
    struct Hooks {
        // One encrypted delivery to a peer, while a session is up.
        std::function<QCoro::Task<DeliveryAttempt>(QString peer, ChatMessage message)> deliverE2eOnce;
        // A retraction waiting for this message's delivery may go out now.
        std::function<void(const QString &localId)> dispatchRetract;
        // Pending retractions and reaction sets, sent by the session-start flush.
        std::function<void()> flushPendingRetractionsAndReactions;
        // A message whose attachment is still a local file: upload it first.
        std::function<void(ChatMessage message)> reuploadMedia;
    };

    OutboundDelivery(ChatDatabase &database, ConnectionManager &connection, sorvo::Clock &clock, QString ownBareJid,
                     Hooks hooks);
    ~OutboundDelivery();
    OutboundDelivery(const OutboundDelivery &) = delete;
    OutboundDelivery &operator=(const OutboundDelivery &) = delete;

    // Stores the outgoing message and (unless told otherwise) delivers it once.
    QCoro::Task<ChatMessage> sendMessage(QString to, QString body, SendOptions options = {});
    // Puts the message in its conversation's send line, unless it is there or was written in this
    // session already, and waits for its next attempt to end; rethrows that attempt's failure.
    // Without a session it returns at once: the message keeps its place for the next one.
    QCoro::Task<> deliver(QString peer, ChatMessage message);
    // The user's retry of a failed outgoing message.
    void resendMessage(ChatMessage message);
    // An upload of the message's attachment ended, with or without its address: a conversation
    // whose newer messages wait behind it looks at it again.
    void uploadEnded(const QString &localId);
    // The outbox flush after each session start.
    QCoro::Task<> flushPending();
    void flushPendingForPeer(QString peer, bool ignoreWindow = false);
    // Delivers the outbox within the time limit; the number of messages whose delivery it awaited.
    QCoro::Task<int> flushPendingOutbound(std::chrono::milliseconds timeout = kDefaultFlushTimeout);
    bool wasSentThisSession(const QString &localId) const { return sentThisSession_.contains(localId); }
    // The session ended: nothing counts as sent on the next one.
    void sessionEnded() { sentThisSession_.clear(); }

    // The server answered one of our messages with an error to wait on (it could not store it
    // for now, its disk full): the message goes back to the outbox, its conversation is flushed
    // again after kRefusedRetryDelay, and past the resend window it settles as failed.
    void refusedForNow(const QString &peer, const QString &localId);
    static constexpr std::chrono::milliseconds kRefusedRetryDelay{30000};

    // ---- stream management (outbound_hand_back.cpp) -------------------------------------------
    // Turns the library's stream management on for a new client and listens to it.
    void useStreamManagement(sorvo::Sorvo &client);
    // The connection dropped: what the library holds now, a resumed stream brings itself.
    void rememberHeldBySm();
    // Completes when every stream-management hand-back received so far is written to the store.
    QCoro::Task<> handBacksSettled();
    // Writes the handed-back stanzas that have no message row (encrypted receipts, markers,
    // reactions, signals, corrections) into the current session's stream; those that find no
    // stream wait for the next session.
    void sendHeldStanzas();
    int heldStanzaCount() const { return int(heldStanzas_.size()); }

private:
    void onStreamResumed();
    // The server acknowledged the message of this id to this addressee: its row is sent.
    void onAcknowledged(const QString &id, const QString &to);
    QCoro::Task<> markAcknowledged(QString chatJid, QString localId);
    void onUnackedMessages(const QList<std::shared_ptr<sorvo::Message>> &messages);
    struct HandedBack {
        QString chatJid;
        QString localId;
        QString stanza; // the text as it went out
    };
    QCoro::Task<> requeueHandedBack(QList<HandedBack> messages);

    // ---- the send lines (outbound_send_line.cpp) ----------------------------------------------
    // The end of one attempt: its failure, if it failed.
    using AttemptEnd = std::shared_ptr<sorvo::Completion<std::exception_ptr>>;
    struct Queued {
        QString peer; // as the caller named it
        ChatMessage message;
        AttemptEnd end;    // of its next attempt
        quint64 epoch = 0; // the session it was put in line in (0: none)
        qint64 place = 0;  // its key in the line (0: not given yet)
        // Its attempt in this session ended without a write: it waits, and everything newer
        // behind it, until the line is woken after `parkedAt` (the line's wakes when it started).
        bool parked = false;
        quint64 parkedAt = 0;
        quint64 startedAt = 0; // the line's wakes when its attempt started
        // Waiting for an upload that the store's outbox gave, not one this run started.
        bool fromStore = false;
    };
    // The outbox rows of one conversation not yet started in this session, and its attempts
    // under way. Every attempt of a message to that peer is started here, one after the other in
    // the rows' order in the store, only while a session is up, and never while an attempt of
    // an ended session may still hand its message back.
    struct SendLine {
        std::map<qint64, Queued> waiting; // by the row's place in the store
        QHash<QString, qint64> places;    // local id -> its key in `waiting`
        int running = 0;                  // attempts started and not ended, all in `runningEpoch`
        quint64 runningEpoch = 0;
        std::shared_ptr<sorvo::Completion<bool>> quiet; // completes when `running` drops to 0
        quint64 leftoversEpoch = 0;                     // the session whose start took in the conversation's outbox
        bool pumping = false;
        // Counts what may let a parked or uploading message go now: a message put in line (new,
        // or again by a flush), an upload that ended, a new session.
        quint64 wakes = 0;
    };
    // The end of the message's next attempt; none when it was written in this session already.
    AttemptEnd enqueue(const QString &peer, const ChatMessage &message);
    // A message stored while its attachment is still uploading keeps its place in its line.
    void keepPlaceForUpload(const QString &peer, const ChatMessage &message);
    // The head of the line waits (parked, or its upload not done): true when the line must stop.
    // Reloads the head from the store when something may have changed it.
    QCoro::Task<bool> headWaits(std::shared_ptr<SendLine> line);
    // The callers waiting for messages behind a waiting head return; the messages keep their places.
    static void releaseWaiters(SendLine &line);
    // The end of an attempt of the message that is under way or waiting, if any.
    AttemptEnd pendingAttempt(const QString &localId) const;
    QCoro::Task<> pump(QString key, std::shared_ptr<SendLine> line);
    QCoro::Task<> takeInLeftovers(QString key, std::shared_ptr<SendLine> line);
    QCoro::Task<> launch(QString key, std::shared_ptr<SendLine> line, Queued queued, quint64 epoch);
    QCoro::Task<> attempt(QString key, std::shared_ptr<SendLine> line, Queued queued, quint64 epoch);
    DeliveryAttempt writePlain(const Queued &queued);
    void requeue(const QString &key, const std::shared_ptr<SendLine> &line, Queued queued);
    void wake(const QString &key, const std::shared_ptr<SendLine> &line);
    quint64 currentEpoch() const;
    void endAttempt(const QString &localId, const AttemptEnd &end, std::exception_ptr error);
    void endAttempts();
    QCoro::Task<> markFailed(QString peer, QString localId);
    QCoro::Task<> settleExpired(ChatMessage message);
    QCoro::Task<> resend(ChatMessage message);
    QCoro::Task<> flushPeer(QString target, bool ignoreWindow);

    QCoro::Task<DeliveryAttempt> deliverE2eOnce(QString peer, ChatMessage message);
    void dispatchRetract(const QString &localId);
    void flushPendingRetractionsAndReactions();
    void reuploadMedia(ChatMessage message);
    sorvo::Sorvo *client() const;
    bool isSessionReady() const;
    QString normalizeJid(const QString &text) const;
    bool isSelf(const QString &text) const;
    // What every flush plan starts from: the clock, who we are and what this session already wrote.
    FlushContext flushContext() const;

    ChatDatabase &database_;
    ConnectionManager &connection_;
    sorvo::Clock &clock_;
    QString ownBareJid_;
    Hooks hooks_;

    // The send line of each conversation, by normalised peer, and the attempts under way by
    // local id.
    QHash<QString, std::shared_ptr<SendLine>> lines_;
    QHash<QString, AttemptEnd> running_;
    // Place keys for a message without a stored row: after every stored one.
    qint64 unstoredPlace_ = qint64(1) << 62;
    // Written into this session's stream (held by stream management or not): not started again
    // in this session.
    QSet<QString> sentThisSession_;
    // Ids of the messages stream management held when the last connection ended: a resumed
    // stream gets them to the server (acknowledged or sent again by the library), so the outbox
    // must not send them a second time.
    QSet<QString> heldBySm_;
    // The newest hand-back being written; the session-start flush waits for it.
    std::shared_ptr<sorvo::Completion<bool>> handBack_;
    // Handed-back stanzas without a message row, oldest first, for the next stream.
    QStringList heldStanzas_;
    // Ids of messages the server answered with an error: its acknowledgement does not make them sent.
    QSet<QString> refusedByServer_;

    QCoro::Task<> requeueRefused(QString peer, QString localId);
    // The conversations with refused messages, flushed again when the timer fires.
    QSet<QString> refusedPeers_;
    std::unique_ptr<sorvo::Timer> refusedRetryTimer_;

    std::vector<std::function<void()>> unsubscribe_; // the library event handlers of this part
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
