#include "sorvo/transport/transport.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/plugins/sm/sm_stanzas.h"
#include "sorvo/session/stream_features.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/stanza/sorvo_utils.h"

#include <QRegularExpression>

namespace sorvo {

namespace {

TransportLibrary &libraryOf(const Transport::Options &options)
{
    return options.library ? *options.library : TransportLibrary::system();
}

// Runs one boundary step; whatever it throws is logged under the label and dropped.
template <class F> void guarded(const QString &label, F &&step)
{
    try {
        step();
    } catch (const SorvoException &e) {
        Log::error(label + QStringLiteral(": ") + e.toString());
    } catch (const std::exception &e) {
        Log::error(label + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    } catch (...) {
        Log::error(label);
    }
}

} // namespace

Transport::Transport(ConnectionConfiguration configuration, JabberID jid)
    : Transport(std::move(configuration), std::move(jid), Options{})
{
}

Transport::Transport(ConnectionConfiguration configuration, JabberID jid, Options options)
    : log_(options.log), clock_(options.clock ? *options.clock : Clock::system(), options.log), jid_(std::move(jid)),
      parserLimits_(options.parserLimits), library_(&libraryOf(options)), port_(std::make_unique<NativeEventPort>()),
      connection_(
          std::move(configuration),
          [this](const NativeTransportConfig &config) {
              return SorvoTransportNative::create(*library_, config, port_.get(), &clock_);
          },
          [this](TransportState state) { emitEvent(kStateEvent, state); }, [this]() { return startStep(); },
          [this](std::exception_ptr error) { handleError(error); }, clock_.createTimer()),
      gate_([this](const QString &frame) { connection_.send(frame); }), rateLimiter_(clock_),
      writer_(rateLimiter_, clock_.createTimer(), [this](const Packet &packet) { writePacket(packet); }),
      batcher_(
          [this](const QList<PacketPtr> &batch) {
              metrics_.recordBatchFlushed(int(batch.size()));
              writer_.enqueue(batch);
          },
          clock_.createTimer()),
      drainTimer_(clock_.createTimer()), keepAlive_(clock_.createTimer()), errorTimer_(clock_.createTimer())
{
    if (!library_->load()) {
        throw SorvoInternalException(QStringLiteral(
            "Native transport library not available on this platform. Make sure the native transport library "
            "built for this operating system is present next to the application."));
    }
    port_->setListener([this](const NativeEvent &event) { handleNativeEvent(event); });
    setup();
}

Transport::~Transport()
{
    lifetime_.end();
    port_->setListener({});
    for (const std::shared_ptr<Timer> &timer : std::as_const(scheduled_))
        timer->cancel();
}

void Transport::setup()
{
    // The transport's own listeners come first, so they run before the application's.
    eventius_.on(kStateEvent, [this](const TransportState &state) { onState(state); });
    eventius_.on(kStartSessionEvent, [this] { onStartSession(); });
    eventius_.on(kEndSessionEvent, [this] { sessionStarted_ = false; });
    eventius_.on(kStreamNegotiatedEvent, [this] {
        if (parser_)
            parser_->reset();
    });
}

// Connecting and the end of a connection.

void Transport::connect()
{
    Log::Scope scope(log_);
    outgoingHooks_.clear();
    outgoingRawHooks_.clear();
    gate_.reset();
    // Runs until its first wait; the rest continues on its own (a detached task).
    connection_.start();
}

void Transport::disconnect(bool consume)
{
    Log::Scope scope(log_);
    connection_.hangup(consume, [this] { return drainForDisconnect(); });
}

bool Transport::drainForDisconnect()
{
    // What is queued for this connection goes out now, then the close element.
    drainSendQueue();
    batcher_.flush();
    writer_.drainNow();
    if (!gate_.isOpened() || streamFooter.isEmpty())
        return false;
    gate_.send(streamFooter);
    return true;
}

void Transport::serverClosedStream()
{
    // The answer to our own close ends a clean disconnect; otherwise the server ended the stream.
    if (connection_.isClosing())
        connection_.finishClose();
    else
        connection_.abort(TransportState::killed, [this] { closeStreams(); });
}

void Transport::serverEndedStream(const XmlElement &error)
{
    // A stream error is unrecoverable (RFC 6120, 4.9): the server closes the stream right behind
    // it, and nothing more may be read or written on it. Ending it here also covers a server that
    // never sends the close element.
    QString condition = QStringLiteral("undefined-condition");
    for (const XmlElement *child : error.childElements()) {
        if (child->localName() != u"text") {
            condition = child->localName();
            break;
        }
    }
    Log::warning(QStringLiteral("Stream error from the server: %1; the stream ends").arg(condition));
    emitEvent(kConnectionFailureEvent, QStringLiteral("Stream error: ") + condition);
    serverClosedStream();
}

QCoro::Task<> Transport::startStep()
{
    const OwnerGuard guard(lifetime_);
    if (beforeStreamHeader_) {
        QCoro::Task<> preparing = beforeStreamHeader_();
        co_await std::move(preparing);
    }
    if (!guard)
        co_return;
    Log::Scope scope(log_); // only now: a scope must not live across a suspension
    initParser();
    if (!sendQueueOpen_) {
        sendQueueOpen_ = true;
        batcher_.enable();
    }
    sendRawFrame(streamHeader);
}

void Transport::handleError(std::exception_ptr error)
{
    QString line;
    QString data;
    try {
        std::rethrow_exception(error);
    } catch (const SorvoException &e) {
        line = QStringLiteral("Connection error: ") + e.message();
        data = e.message();
    } catch (const std::exception &e) {
        line = QStringLiteral("Error: ") + QString::fromUtf8(e.what());
        data = QString::fromUtf8(e.what());
    } catch (...) {
        line = QStringLiteral("Unknown error: unknown");
        data = QStringLiteral("unknown");
    }
    Log::error(line);
    emitEvent(kConnectionFailureEvent, data);
    // Deferred, as the failing step still reports its state first. Only the attempt that failed
    // is cancelled: a reconnect started meanwhile keeps its new native instance.
    const quint64 attempt = connection_.attempt();
    errorTimer_->start(std::chrono::milliseconds(0), [this, attempt] {
        Log::info(QStringLiteral("Reconnection is not configured. Connection will be terminated."));
        if (connection_.attempt() == attempt)
            guarded(QStringLiteral("Cancelling the failed connection attempt failed"),
                    [this] { connection_.cancelConnectionAttempt(); });
    });
}

void Transport::onState(TransportState state)
{
    if (state != TransportState::disconnected && state != TransportState::killed)
        return;
    connection_.tearDownNative();
    stopKeepAlive();
    if (sessionStarted_)
        handOverUnsentMessages();
    supportedFeatures_.clear();
    failPendingRequests();
    // A session belongs to its connection: the next one must authenticate before any held
    // stanza goes out again.
    if (sessionStarted_)
        emitEvent(kEndSessionEvent);
    sessionStarted_ = false;
    closeStreams();
}

void Transport::handOverUnsentMessages()
{
    // Messages sent in the same turn as the connection ended never reached the hooks. Stream
    // management records them now, while its session still counts as started, so that they go
    // out again after a resume or are handed back when the stream cannot be resumed. Without it
    // they go with the queue, and the application's outbox sends them again.
    // A copy: a hook may send (an acknowledgement request), which lands in the queue.
    const std::deque<PacketPtr> queued = sendQueue_;
    for (const PacketPtr &packet : queued) {
        if (!dynamic_cast<const Message *>(packet.get()))
            continue;
        guarded(QStringLiteral("Error in sending queue"), [&] {
            const QList<OutgoingHook> hooks = outgoingHooks_;
            for (const OutgoingHook &hook : hooks)
                hook(packet);
        });
    }
}

void Transport::failPendingRequests()
{
    const QMap<QString, PendingRequest> pending = std::exchange(pendingRequests_, {});
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        Log::info(QStringLiteral("Cancelling pending request: %1 (connection lost)").arg(it.key()));
        if (it->fail) {
            const StanzaException lost(QStringLiteral("Waiting for response from server timed out after 0s"),
                                       QStringLiteral("remote-server-timeout"), QStringLiteral("cancel"));
            guarded(QStringLiteral("Failing a pending request failed"),
                    [&] { it->fail(std::make_exception_ptr(lost)); });
        }
    }
}

void Transport::onStartSession()
{
    for (const PacketPtr &packet : std::exchange(pendingPackets_, {})) {
        if (sendQueueOpen_)
            sendQueue_.push_back(packet);
        else
            Log::error(QStringLiteral("Cannot send: queue controller is closed"));
    }
    scheduleDrain();
    startKeepAlive();
    sessionStarted_ = true;
}

void Transport::startKeepAlive()
{
    keepAlive_->start(kKeepAliveInterval, [this] {
        guarded(QStringLiteral("Keep-alive failed"), [this] {
            if (keepAliveAction_)
                keepAliveAction_();
            else
                connection_.ping();
        });
        startKeepAlive();
    });
}

void Transport::stopKeepAlive()
{
    if (!keepAlive_->isPending())
        return;
    Log::debug(QStringLiteral("Stopping Ping keep alive..."));
    keepAlive_->cancel();
}

void Transport::closeStreams()
{
    drainTimer_->cancel();
    // Whatever waits in the send queue is not delivered (as the stream it was meant for ended);
    // onState has shown its messages to the outgoing hooks first.
    sendQueue_.clear();
    sendQueueOpen_ = false;
    batcher_.dispose();
    writer_.drainNow();
    parser_.reset();
}

// Inbound.

void Transport::handleNativeEvent(const NativeEvent &event)
{
    Log::Scope scope(log_);
    if (port_->isStaleEvent(event))
        return;
    // What the instance still had queued when it was torn down (its closed socket right behind
    // the server's close element, say) belongs to a connection whose end was reported already.
    if (!connection_.hasNative())
        return;
    if (nativeObserver_)
        guarded(QStringLiteral("Native event observer failed"), [&] { nativeObserver_(event); });
    guarded(QStringLiteral("Native %1 event failed").arg(toString(event.kind)), [&] {
        switch (event.kind) {
        case NativeEventKind::state: {
            const TransportState state = transportStateFromNativeCode(event.code);
            // The connection reported "connecting" as it started this attempt (Connection::start);
            // the native instance saying so again is no new state.
            if (state == TransportState::connecting)
                break;
            emitEvent(kStateEvent, state);
            break;
        }
        case NativeEventKind::stanza:
            dataReceived(event.text);
            break;
        case NativeEventKind::error:
            connection_.tearDownNative();
            emitEvent(kStateEvent, TransportState::disconnected);
            handleError(std::make_exception_ptr(
                SorvoInternalException(QStringLiteral("Native transport error: ") + event.text)));
            break;
        }
    });
}

void Transport::initParser()
{
    parser_ = std::make_unique<StreamParser>(parserLimits_);
}

void Transport::dataReceived(const QString &text)
{
    if (!parser_)
        return;
    std::vector<StreamObject> objects;
    try {
        objects = parser_->feed(text);
    } catch (const XmlParseError &e) {
        streamFailure(e.toString());
        return;
    }
    handleStreamObjects(objects);
}

void Transport::streamFailure(const QString &reason)
{
    // A parser that failed understands nothing more of this stream: start it afresh for the next
    // connection and end this one, so that the service reconnects instead of going deaf.
    const QString message = QStringLiteral("Stream parse error: ") + reason;
    Log::error(message + QStringLiteral("; closing the connection"));
    if (parser_)
        parser_->reset();
    emitEvent(kConnectionFailureEvent, message);
    connection_.abort(TransportState::killed, [this] { closeStreams(); });
}

void Transport::handleStreamObjects(std::vector<StreamObject> &objects)
{
    for (StreamObject &object : objects) {
        if (auto *header = std::get_if<StreamHeader>(&object)) {
            guarded(QStringLiteral("Stream header handler failed"), [&] {
                if (startStreamHandler_)
                    startStreamHandler_(header->attributes);
            });
        } else if (std::holds_alternative<StreamFooter>(object)) {
            serverClosedStream();
            return;
        } else {
            XmlElement &element = std::get<StreamElement>(object).element;
            const std::optional<QString> ns = XMLParser::namespaceInScope(element);
            if (ns && *ns == ns::kFraming) {
                const QString local = element.localName();
                if (local == u"open") {
                    QMap<QString, QString> attributes;
                    for (const XmlAttribute &attribute : element.attributes())
                        attributes.insert(attribute.name, attribute.value);
                    guarded(QStringLiteral("Stream header handler failed"), [&] {
                        if (startStreamHandler_)
                            startStreamHandler_(attributes);
                    });
                } else if (local == u"close") {
                    serverClosedStream();
                    return;
                }
                continue;
            }
            const bool streamLevel = ns ? *ns == ns::kStreams : !element.hasAttribute(u"xmlns");
            if (streamLevel && element.localName() == u"error") {
                serverEndedStream(element);
                return;
            }
            spawnEvent(std::move(element));
        }
        // A handler may have ended the connection; the rest of this text is not for the next one.
        if (!parser_)
            return;
    }
}

void Transport::spawnEvent(XmlElement element)
{
    const auto started = std::chrono::steady_clock::now();
    if (!element.hasAttribute(u"xmlns")) {
        const QString local = element.localName();
        const bool stanza = local == u"message" || local == u"presence" || local == u"iq";
        element.setAttribute(QStringLiteral("xmlns"), stanza ? ns::kClient : ns::kStreams);
    }
    PacketPtr packet;
    try {
        packet = packetParser_.nextPacket(element, element.attribute(u"xmlns"));
    } catch (const SorvoException &e) {
        Log::warning(QStringLiteral("Dropped a received <%1>: %2").arg(element.name(), e.toString()));
        emitEvent(kUnreadableElementEvent, element.name());
        return;
    } catch (const std::exception &e) {
        Log::warning(QStringLiteral("Dropped a received <%1>: %2").arg(element.name(), QString::fromUtf8(e.what())));
        emitEvent(kUnreadableElementEvent, element.name());
        return;
    }
    ++metrics_.stanzasReceived;
    metrics_.recordStanzaParsed(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));

    if (auto *message = dynamic_cast<Message *>(packet.get()))
        message->received = std::move(element);
    if (auto *features = dynamic_cast<StreamFeatures *>(packet.get())) {
        for (const QString &name : features->advertised)
            advertisedFeatures_.insert(name);
    }
    const bool counted = dynamic_cast<Message *>(packet.get()) || dynamic_cast<Presence *>(packet.get()) ||
                         dynamic_cast<IQ *>(packet.get());
    routingCountable_ = counted && sessionStarted_;
    routedAck_.reset();
    router_.route(packet, [this](const PacketPtr &reply) { send(reply); });
    routingCountable_ = false;
    if (counted && sessionStarted_)
        emitEvent(kIncreaseHandledEvent);
    routedAck_.reset();
}

InboundAckPtr Transport::deferInboundAck()
{
    if (!routingCountable_)
        return std::make_shared<InboundAck>();
    if (!routedAck_)
        routedAck_ = std::make_shared<InboundAck>();
    return routedAck_;
}

// Outbound.

void Transport::send(const PacketPtr &packet)
{
    Log::Scope scope(log_);
    if (!packet)
        return;
    if (!sessionStarted_ && !MessageBatcher::shouldSendImmediately(*packet)) {
        if (pendingPackets_.size() >= kMaxPendingPackets) {
            Log::warning(QStringLiteral("Queue full (%1 >= %2), dropping packet")
                             .arg(pendingPackets_.size())
                             .arg(kMaxPendingPackets));
            ++metrics_.preSessionOverflows;
            return;
        }
        pendingPackets_.append(packet);
        metrics_.updateQueueSize(int(pendingPackets_.size()));
        return;
    }
    if (!sendQueueOpen_) {
        Log::error(QStringLiteral("Cannot send: queue controller is closed"));
        return;
    }
    sendQueue_.push_back(packet);
    scheduleDrain();
}

void Transport::scheduleDrain()
{
    // The send queue is delivered in a later turn, like an asynchronous stream: listeners of the
    // event that sent a packet (the client marking its session started, say) run first.
    if (!sendQueue_.empty() && !drainTimer_->isPending())
        drainTimer_->start(std::chrono::milliseconds(0), [this] { drainSendQueue(); });
}

void Transport::drainSendQueue()
{
    drainTimer_->cancel();
    while (!sendQueue_.empty()) {
        const PacketPtr packet = sendQueue_.front();
        sendQueue_.pop_front();
        guarded(QStringLiteral("Error in sending queue"), [&] {
            // A copy: a hook may install or remove hooks.
            const QList<OutgoingHook> hooks = outgoingHooks_;
            for (const OutgoingHook &hook : hooks)
                hook(packet);
            batcher_.add(packet);
            metrics_.updateBatchSize(batcher_.pendingCount());
        });
    }
}

void Transport::writePacket(const Packet &packet)
{
    const QString text = ensureWsStanzaNamespace(packet.toXMLString());
    gate_.send(text, text == streamHeader);
    ++metrics_.packetsSent;
}

void Transport::sendRaw(const QString &text)
{
    Log::Scope scope(log_);
    const QString frame = ensureWsStanzaNamespace(text);
    const QList<RawHook> hooks = outgoingRawHooks_;
    for (const RawHook &hook : hooks)
        hook(frame);
    gate_.send(frame);
}

Transport::StanzaWrite Transport::writeStanza(const QString &text)
{
    Log::Scope scope(log_);
    if (!sessionStarted_ || !connection_.hasNative() || !gate_.isOpened())
        return StanzaWrite::noStream;
    const QString frame = ensureWsStanzaNamespace(text);
    bool accounted = false;
    const QList<RawHook> hooks = outgoingRawHooks_;
    for (const RawHook &hook : hooks)
        accounted = hook(frame) || accounted;
    gate_.send(frame);
    return accounted ? StanzaWrite::accounted : StanzaWrite::unaccounted;
}

void Transport::sendRawFrame(const QString &text)
{
    const QString frame = ensureWsStanzaNamespace(text);
    gate_.send(frame, text == streamHeader);
}

QString Transport::ensureWsStanzaNamespace(const QString &frame)
{
    if (frame.startsWith(u"<open") || frame.startsWith(u"<close"))
        return frame;
    const qsizetype end = frame.indexOf(QLatin1Char('>'));
    if (end <= 0)
        return frame;
    QString head = frame.left(end + 1);
    const QString rest = frame.mid(end + 1);
    static const QString client = QStringLiteral("xmlns='jabber:client'");
    if (head.contains(u"xmlns=''") || head.contains(u"xmlns=\"\"")) {
        head.replace(QStringLiteral("xmlns=''"), client);
        head.replace(QStringLiteral("xmlns=\"\""), client);
        return head + rest;
    }
    static const QRegularExpression declared(QStringLiteral("xmlns\\s*="));
    if (declared.match(head).hasMatch())
        return frame;
    const QString insert = QLatin1Char(' ') + client;
    qsizetype at = head.indexOf(QLatin1Char(' '));
    if (at < 0)
        at = head.indexOf(QLatin1Char('/'));
    if (at < 0)
        at = head.size() - 1;
    head.insert(at, insert);
    return head + rest;
}

// Named timers.

void Transport::schedule(const QString &name, std::function<void()> callback, std::chrono::milliseconds delay)
{
    if (scheduled_.contains(name))
        return;
    std::shared_ptr<Timer> timer = clock_.createTimer();
    scheduled_.insert(name, timer);
    std::weak_ptr<Timer> weak = timer;
    timer->start(delay, [this, name, weak, callback = std::move(callback)] {
        guarded(QStringLiteral("Scheduled \"%1\" failed").arg(name), callback);
        // Only this timer's own entry: the name may have been scheduled anew by the callback.
        auto found = scheduled_.find(name);
        if (found != scheduled_.end() && found.value() == weak.lock())
            scheduled_.erase(found);
    });
}

void Transport::cancelSchedule(const QString &name)
{
    if (std::shared_ptr<Timer> timer = scheduled_.take(name))
        timer->cancel();
}

} // namespace sorvo
