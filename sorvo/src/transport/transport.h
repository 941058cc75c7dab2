#pragma once
// The client's connection layer: one per client, kept across reconnects.
//
// It owns the event bus, the router, the connection with its native instance, the inbound path
// (stream parser, packet decoding, routing) and the send pipeline:
//
//   object road  send(packet) -> pre-session queue (until kStartSessionEvent; protocol packets skip
//                it) -> send queue -> outgoing hooks -> batcher -> ordered writer with the rate
//                limiter -> namespace fix -> frame gate -> connection
//   raw road     sendRaw(text) -> namespace fix -> raw hooks -> frame gate -> connection
//   header       the stream header opens the frame gate of each connection
//
// Everything runs on the thread that built the transport. Nothing thrown by a listener, a
// handler, a decoder or the XML parser unwinds into the event loop: each boundary (native event,
// parsed element, routed packet, timer) catches, logs and drops the one item.

#include "sorvo/async/guard.h"
#include "sorvo/async/guarded_clock.h"
#include "sorvo/handler/events.h"
#include "sorvo/handler/router.h"
#include "sorvo/jid/jabber_id.h"
#include "sorvo/log/log.h"
#include "sorvo/native/native_event.h"
#include "sorvo/native/transport_library.h"
#include "sorvo/native/transport_state.h"
#include "sorvo/parser/packet_parser.h"
#include "sorvo/parser/stream_parser.h"
#include "sorvo/sm/inbound_acks.h"
#include "sorvo/stanza/error_stanza.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/transport/connection.h"
#include "sorvo/transport/frame_writer.h"
#include "sorvo/transport/message_batcher.h"
#include "sorvo/transport/performance_metrics.h"
#include "sorvo/transport/rate_limiter.h"
#include "sorvo/transport/stream_frame_gate.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace sorvo {

class Transport {
public:
    static constexpr int kMaxPendingPackets = 1000;
    static constexpr std::chrono::seconds kKeepAliveInterval{300};

    using OutgoingHook = std::function<void(const PacketPtr &packet)>;
    // True when the hook took the frame into account (stream management recorded it).
    using RawHook = std::function<bool(const QString &frame)>;
    using StreamStartHandler = std::function<void(const QMap<QString, QString> &attributes)>;
    using StartStep = std::function<QCoro::Task<>()>;

    struct Options {
        TransportLibrary *library = nullptr; // null: the process's libsorvo_transport
        Clock *clock = nullptr;              // null: the system clock; outlives the transport
        XmlParserLimits parserLimits = kStreamParserLimits;
        // The client's logger: the transport's work (events, timers, sends) logs to it.
        std::shared_ptr<Log> log;
    };

    // Throws SorvoInternalException when the native library cannot be loaded.
    Transport(ConnectionConfiguration configuration, JabberID jid, Options options);
    Transport(ConnectionConfiguration configuration, JabberID jid);
    ~Transport();
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    // Events, by their keys in events.h.
    Eventius &eventius() { return eventius_; }
    template <EventKey K, class F> Eventius::Off addEventHandler(const K &event, F listener)
    {
        return eventius_.on(event, std::move(listener));
    }
    template <EventKey K, class... Payload> bool emitEvent(const K &event, const Payload &...data)
    {
        return eventius_.emitEvent(event, data...);
    }

    Router &router() { return router_; }
    XMLParser &packetParser() { return packetParser_; }

    // Connecting. connect() empties both hook lists, closes the frame gate and starts an
    // attempt; the outcome arrives as kStateEvent emissions.
    void connect();
    // consume: write what is still queued and the stream footer, wait for the server's close
    // (at most Connection::kCloseTimeout), then close ("disconnected"). Without consume: abort
    // at once ("killed").
    void disconnect(bool consume = true);

    // Sending. Neither throws, except that a raw hook's failure reaches sendRaw's caller.
    void send(const PacketPtr &packet);
    void sendRaw(const QString &text);
    // What became of a stanza given to writeStanza.
    enum class StanzaWrite {
        noStream,    // no live stream with a started session: nothing was written
        unaccounted, // written, but no stream management holds it until it is acknowledged
        accounted,   // written, and stream management holds it until the server acknowledges it
    };
    // The raw road for a stanza that must not get lost: written only into the live stream of a
    // started session (never held at the gate for a stream still negotiating, never dropped into
    // a connection that is gone), and reported as such.
    StanzaWrite writeStanza(const QString &text);
    // The header road: namespace fix, then the gate, as a header when the text is the header.
    void sendRawFrame(const QString &text);
    // Adds xmlns='jabber:client' to the root start tag of an outgoing frame that has none.
    static QString ensureWsStanzaNamespace(const QString &frame);

    QList<OutgoingHook> &outgoingHooks() { return outgoingHooks_; }
    QList<RawHook> &outgoingRawHooks() { return outgoingRawHooks_; }

    // Set by the client.
    QString streamHeader = QStringLiteral("<stream>");
    QString streamFooter;
    void setStreamStartHandler(StreamStartHandler handler) { startStreamHandler_ = std::move(handler); }
    // Runs when the native connection is up, before the stream header is written (opening the
    // stream-management store). Its failure ends the attempt.
    void setBeforeStreamHeader(StartStep step) { beforeStreamHeader_ = std::move(step); }
    // What the keep-alive does every kKeepAliveInterval once a session started. Without one it
    // sends a WebSocket ping: an acknowledgement request is only for a stream with stream
    // management enabled, and stream management installs its own rule.
    void setKeepAlive(std::function<void()> action) { keepAliveAction_ = std::move(action); }

    // The feature names some features element of this client advertised, and those completed
    // on the current connection (emptied when a connection ends).
    QSet<QString> &advertisedFeatures() { return advertisedFeatures_; }
    QSet<QString> &supportedFeatures() { return supportedFeatures_; }

    // Named one-shot timers: schedule does nothing when the name is already scheduled.
    void schedule(const QString &name, std::function<void()> callback, std::chrono::milliseconds delay);
    void cancelSchedule(const QString &name);
    bool isScheduled(const QString &name) const { return scheduled_.contains(name); }

    // Awaited sends. sendAwait sends the packet and waits for the packet named successName
    // (returned) or "sm:failed" (null), at most timeout (then null). A connection lost first
    // fails it with StanzaException. A second wait under the same handler name replaces the
    // first: the first ends with null, and the new one gets its own timer. Results reach their
    // callers in call order, also when the answers arrive in another order.
    QCoro::Task<PacketPtr> sendAwait(QString handlerName, PacketPtr packet, QString successName,
                                     std::chrono::milliseconds timeout);

    // Sends an IQ request ("get"/"set") and returns its reply, a "result" or "error" IQ, as a
    // value. Only a reply from the request's addressee counts (see IQIDMatcher, which is given
    // ownJid()). No reply within
    // the timeout: StanzaException::timeout. callback gets a result reply, failureCallback the
    // error element of an error reply.
    QCoro::Task<std::shared_ptr<IQ>> sendIQ(std::shared_ptr<IQ> request,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                            std::function<void(const std::shared_ptr<IQ> &reply)> callback = {},
                                            std::function<void(const ErrorStanza &error)> failureCallback = {});

    bool sessionStarted() const { return sessionStarted_; }
    // Called by a handler while it is given a received message, presence or IQ: it takes over
    // the stanza's stream-management acknowledgement and reports it done once the stanza is
    // kept (see inbound_acks.h). Outside that moment the acknowledgement leads nowhere.
    InboundAckPtr deferInboundAck();
    // The acknowledgement taken over for the stanza being handed on, if any; what
    // kIncreaseHandledEvent's listener reads.
    const InboundAckPtr &routedInboundAck() const { return routedAck_; }
    // The configured JID.
    const JabberID &jid() const { return jid_; }
    // Who this client is on the wire: the JID the last resource binding returned, else the
    // configured one. An anonymous account learns its node only from the bind. The bound JID
    // stays across reconnects (a resumed stream keeps its binding) until the next bind.
    const JabberID &ownJid() const { return boundJid_ ? *boundJid_ : jid_; }
    void setBoundJid(JabberID bound) { boundJid_ = std::move(bound); }
    Connection &connection() { return connection_; }
    Clock &clock() { return clock_; }
    const std::shared_ptr<Log> &log() const { return log_; }
    NativeEventPort &eventPort() { return *port_; }
    const QList<PacketPtr> &pendingPackets() const { return pendingPackets_; }
    bool isSendQueueOpen() const { return sendQueueOpen_; }
    bool hasParser() const { return parser_ != nullptr; }
    MessageBatcher &batcher() { return batcher_; }
    FrameWriter &writer() { return writer_; }
    RateLimiter &rateLimiter() { return rateLimiter_; }
    const PerformanceMetrics &metrics() const { return metrics_; }
    bool isKeepAliveRunning() const { return keepAlive_ && keepAlive_->isPending(); }

    // The inbound path, one native event at a time (what the event port delivers).
    void handleNativeEvent(const NativeEvent &event);
    // Sees every current (not stale) native event before it is handled: diagnostics such as
    // sorvo-tool print the raw frames and error codes through it.
    void setNativeEventObserver(std::function<void(const NativeEvent &event)> observer)
    {
        nativeObserver_ = std::move(observer);
    }

private:
    void setup();
    QCoro::Task<> startStep();
    void handleError(std::exception_ptr error);
    void onState(TransportState state);
    void onStartSession();
    void startKeepAlive();
    void stopKeepAlive();
    void closeStreams();
    void initParser();
    void dataReceived(const QString &text);
    void streamFailure(const QString &reason);
    void handleStreamObjects(std::vector<StreamObject> &objects);
    void spawnEvent(XmlElement element);
    void scheduleDrain();
    void drainSendQueue();
    void writePacket(const Packet &packet);
    bool drainForDisconnect();
    void serverClosedStream();
    void serverEndedStream(const XmlElement &error);
    void failPendingRequests();
    void handOverUnsentMessages();

    std::shared_ptr<Log> log_;
    // The options' clock, each timer shot guarded as a boundary of the client's work.
    GuardedClock clock_;
    JabberID jid_;
    std::optional<JabberID> boundJid_;
    XmlParserLimits parserLimits_;
    TransportLibrary *library_;
    Eventius eventius_;
    Router router_;
    XMLParser packetParser_;
    std::unique_ptr<NativeEventPort> port_;
    Connection connection_;
    StreamFrameGate gate_;
    RateLimiter rateLimiter_;
    FrameWriter writer_;
    MessageBatcher batcher_;
    PerformanceMetrics metrics_;

    QList<PacketPtr> pendingPackets_;
    std::deque<PacketPtr> sendQueue_;
    bool sendQueueOpen_ = true;
    std::unique_ptr<Timer> drainTimer_;
    QList<OutgoingHook> outgoingHooks_;
    QList<RawHook> outgoingRawHooks_;

    std::unique_ptr<StreamParser> parser_;
    StreamStartHandler startStreamHandler_;
    StartStep beforeStreamHeader_;
    std::function<void()> keepAliveAction_;
    std::function<void(const NativeEvent &event)> nativeObserver_;
    bool sessionStarted_ = false;
    // While a countable stanza is routed: it may be deferred (deferInboundAck).
    bool routingCountable_ = false;
    InboundAckPtr routedAck_;
    std::unique_ptr<Timer> keepAlive_;
    std::unique_ptr<Timer> errorTimer_;
    QSet<QString> advertisedFeatures_;
    QSet<QString> supportedFeatures_;
    QHash<QString, std::shared_ptr<Timer>> scheduled_;

public:
    // Awaited sends waiting for their answer: failed when the connection ends.
    struct PendingRequest {
        std::function<void(std::exception_ptr error)> fail;
        std::function<void()> complete; // ends the wait with nothing
        const void *owner = nullptr;    // the completion it belongs to
    };
    QMap<QString, PendingRequest> &pendingRequests() { return pendingRequests_; }

private:
    QMap<QString, PendingRequest> pendingRequests_;
    // The turn of the latest awaited send: each one hands its result over only after the one
    // before it did, so results reach their callers in call order.
    std::shared_ptr<void> lastAwaitTurn_;
    LifetimeToken lifetime_;
};

} // namespace sorvo
