#pragma once
// StreamManagementSession: the client side of XEP-0198 for one client object, across its
// streams. It resumes the account's previous stream or binds and enables afresh, counts the
// stanzas both ways, answers and sends acknowledgement requests, releases what the server
// acknowledges, and keeps the state and the unacknowledged stanzas in the stream-management
// store (one state row per account, keyed by the bare JID), so that a later connection, also
// after a restart, can resume.
//
// Every stanza the server's count covers, by an <a h/> or the h of <resumed/>, is reported as
// acknowledged (kAckedStanzaEvent): that, and not its write, is when a message is sent.
//
// Nothing is lost across a dropped connection: a resumed stream first drops what the server's
// h covers, then sends the rest again, oldest first, before anything new. When the old stream
// cannot be resumed (refused, expired, or a stream without stream management), the unacknowledged
// messages are handed back to the library's user through kUnackedMessagesEvent (oldest first)
// before the queue is cleared; the messaging
// service re-queues or fails them. Unacknowledged IQs and presences are not handed back: an IQ's
// sender waits for its reply and times out, and presence is sent afresh on every connect.
//
// Sequence numbers and the server's h share one space: stream management starts both at 0, and
// each recorded stanza takes the next sequence, so the stanzas an <a h/> releases are exactly
// those whose sequence lies in (lastAck, h]. That stays right when entries are missing from the
// queue (IQs are never written to disk, so after a restart only their messages come back).
//
// The inbound count covers a received stanza once the library has handed it on, unless its
// handler took the acknowledgement over (Transport::deferInboundAck): then only once the handler
// is done with it, and never past a stanza still waiting (inbound_acks.h). When a waiting one is
// done after an answer stopped short of it, the new count is sent unasked.
//
// Acknowledgement requests and the keep-alive <r/> go out only while stream management is
// enabled or resumed on the current stream; a stream without it is kept alive by a WebSocket
// ping where the native library offers one.
//
// Everything runs on the client's thread. Every change to the state and the queue is made
// before the first wait of the step that causes it; store writes run on the store's thread.
//
// The state in memory is the truth; the stored copy serves the next resumption, also after a
// restart. The inbound count changes with every stanza received, so its write waits for the end
// of the event loop's turn: a burst of stanzas costs one write, not one each. The stored h may
// lag the count but never run ahead of it. A lagging h alone would only make the server send
// handled stanzas again (the receiving side recognises those), but a server refuses a resume
// whose h is below the h it was last told, so the pending state is queued for writing before
// every <a h/> goes out; likewise before our own <r/> (the stored sequence covers what was sent),
// before a resume reads the store, when the connection ends and when the session is destroyed.

#include "sorvo/async/guard.h"
#include "sorvo/database/database_controller.h"
#include "sorvo/database/sm_state.h"
#include "sorvo/handler/events.h"
#include "sorvo/handler/router.h"
#include "sorvo/session/stream_features.h"
#include "sorvo/sm/inbound_acks.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace sorvo {

class Message;
class SorvoBase;
class Transport;

class StreamManagementSession {
public:
    static constexpr std::chrono::seconds kResumeTimeout{2};
    static constexpr std::chrono::seconds kEnableTimeout{5};
    // Once stream management is on for a stream it emits kSmEnabledEvent (the new id) or
    // kSmResumedEvent (the server's h) on the transport; see events.h.

    // Binds a resource on the current stream; true when a JID is bound.
    using Binder = std::function<QCoro::Task<bool>()>;
    // Sends a WebSocket ping; false when the connection has none to offer.
    using Pinger = std::function<bool()>;

    // The store lives in databaseDirectory (see DatabaseController for the file name).
    StreamManagementSession(SorvoBase &client, std::optional<QString> databaseDirectory);
    ~StreamManagementSession();
    StreamManagementSession(const StreamManagementSession &) = delete;
    StreamManagementSession &operator=(const StreamManagementSession &) = delete;

    void setBinder(Binder binder) { binder_ = std::move(binder); }
    void setPinger(Pinger pinger) { pinger_ = std::move(pinger); }

    DatabaseController &store() { return store_; }
    const std::optional<SMState> &state() const { return state_; }
    // Stream management enabled or resumed on the current stream.
    bool isActive() const { return active_; }

    // The transport's start step: opens the store (and loads what an earlier run left
    // unacknowledged) before the stream header goes out.
    QCoro::Task<> initializeStore();

    // The "sm" feature: resume, else hand back, bind and enable. False without a JID key.
    QCoro::Task<bool> handleFeature(std::shared_ptr<StreamFeatures> features);
    // True when the stream was resumed; false when stream management is not offered;
    // otherwise the fallback's result (bind when needed, then enable).
    QCoro::Task<bool> resume(QString jidKey, std::shared_ptr<StreamFeatures> features);
    // Enables with resumption; true on <enabled/>. Starts the session in every outcome but
    // the two early ones (not offered, binding failed).
    QCoro::Task<bool> enableStreamManagement(std::shared_ptr<StreamFeatures> features);

    // <a h/> for the server's <r/>: h is the inbound count.
    void sendAnswer();
    // The server's <a h/>: releases the acknowledged stanzas (kAckedStanzaEvent/kAckedRawEvent),
    // then saves lastAck = h. An h beyond what was sent is a stream error: nothing is released.
    QCoro::Task<> handleAnswer(PacketPtr packet, QString jidKey);
    // One more inbound stanza handed on by the library; the new count, nothing without a key
    // or while stream management is off on this stream. A stanza whose acknowledgement its
    // handler took over (`deferred`) counts once that reports it done, and holds back the count
    // of every stanza behind it until then (inbound_acks.h).
    std::optional<quint32> increaseInbound(const QString &jidKey, InboundAckPtr deferred = nullptr);
    // Received stanzas past the count (waiting for their handlers, or behind one that waits).
    quint64 inboundBehind() const { return inbound_.behind(); }
    // <r/>, only while stream management is on for this stream.
    void request();
    // The keep-alive rule, every 300 s once a session started.
    void keepAlive();

    // The outgoing hooks: record countable stanzas while stream management is on.
    void handleOutgoing(const QString &jidKey, const PacketPtr &packet);
    // True when the text was recorded.
    bool handleOutgoingRaw(const QString &jidKey, const QString &text);

    // Sets the in-memory state at once, then writes it under the key. Nothing without a key
    // or a state.
    QCoro::Task<> saveSMState(QString jidKey, std::optional<SMState> state);

    // Takes every queued stanza out of the queue and emits the messages among them as
    // kUnackedMessagesEvent. Returns how many messages were handed back.
    int handBackUnacked();

private:
    bool recordUnacked(const QString &jidKey, const QString &text, UnackedStorage storage);
    // An h beyond what was sent (an <a/> or <resumed/>): ends the stream with a stream error,
    // forgets the session and hands the unacknowledged messages back. True when it was.
    bool countTooHigh(quint32 h, const QString &jidKey);
    // Drops the queued stanzas whose sequence lies in (lastAck, h]; emits them when asked.
    int releaseAcknowledged(quint32 h, bool emitAcked);
    void resendUnacked();
    // Marks the state for the write at the end of this turn of the event loop.
    void persistState(const QString &jidKey);
    // Writes the state now when a write is pending; the store's thread keeps the order of writes.
    void flushState();
    void writeState(const QString &jidKey);
    void onConnectionEnded();
    // Stream management is on for a stream whose count starts at `handled`.
    void activate(quint32 handled);
    void inboundDone(const QString &jidKey, InboundWindow::Ticket ticket);

    SorvoBase &client_;
    DatabaseController store_;
    Binder binder_;
    Pinger pinger_;
    std::optional<SMState> state_;
    bool active_ = false;
    InboundWindow inbound_;
    // An answer went out while stanzas were held back: a later count is told unasked.
    bool answerLagging_ = false;
    // The key whose write persistState deferred, if any; a flush is queued on the event loop.
    std::optional<QString> pendingWrite_;
    bool flushQueued_ = false;
    QList<std::function<void()>> offs_;
    LifetimeToken lifetime_;
};

} // namespace sorvo
