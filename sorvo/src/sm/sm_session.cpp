#include "sorvo/sm/sm_session.h"

#include "sorvo/client/sorvo_base.h"
#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/plugins/sm/sm_stanzas.h"
#include "sorvo/sm/sm_counting.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_writer.h"

#include <QTimer>

#include <limits>

namespace sorvo {

namespace {

const QString kResumeHandlerName = QStringLiteral("SM Resume Handler");
const QString kEnableHandlerName = QStringLiteral("SM Enable Handler");

// Runs a store write to its end without the caller waiting; a failure becomes one error line
// in the client's log. Touches nothing but its arguments after the wait.
QCoro::Task<> logFailure(QCoro::Task<> task, QString prefix, std::shared_ptr<Log> log)
{
    std::exception_ptr failure;
    try {
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Log::Scope scope(log);
        Log::error(prefix + errorText(failure));
    }
}

// The acknowledged stanza as an object, when its text reads as one.
StanzaPtr reread(const QString &text)
{
    try {
        if (text.startsWith(u"<message"))
            return std::make_shared<Message>(Message::fromString(text));
        if (text.startsWith(u"<iq"))
            return std::make_shared<IQ>(IQ::fromString(text));
        if (text.startsWith(u"<presence"))
            return std::make_shared<Presence>(Presence::fromString(text));
    } catch (const SorvoException &) {
    } catch (const std::exception &) {
    }
    return nullptr;
}

} // namespace

StreamManagementSession::StreamManagementSession(SorvoBase &client, std::optional<QString> databaseDirectory)
    : client_(client), store_(std::move(databaseDirectory))
{
    Transport &transport = client_.transport();
    offs_.append(transport.addEventHandler(kStateEvent, [this](const TransportState &state) {
        if (state == TransportState::disconnected || state == TransportState::killed)
            onConnectionEnded();
    }));
    // The server answers a resume with <resumed/> or <failed/>; an element the library cannot
    // read instead is a refusal as well, and waiting out the timeout for it only delays the
    // sign-in.
    offs_.append(transport.addEventHandler(kUnreadableElementEvent, [&transport](const QString &) {
        const Transport::PendingRequest pending = transport.pendingRequests().value(kResumeHandlerName);
        if (pending.complete)
            pending.complete();
    }));
    offs_.append(transport.addEventHandler(kIncreaseHandledEvent, [this] {
        if (const std::optional<QString> key = client_.jidKey())
            increaseInbound(*key, client_.transport().routedInboundAck());
    }));
    offs_.append(transport.addEventHandler(kStartSessionEvent, [this] {
        // A session that starts without stream management (bound on a stream that does not offer
        // it, or enabling refused) is a new session: the old stream's stanzas cannot come back.
        if (!active_)
            handBackUnacked();
    }));
    transport.setKeepAlive([this] { keepAlive(); });
    // Without stream management on a stream, the WebSocket ping keeps it alive instead of <r/>.
    pinger_ = [this] { return client_.transport().connection().ping(); };

    Handler requests(QStringLiteral("SM Request"), [this](const PacketPtr &) { sendAnswer(); });
    requests.packet(QStringLiteral("sm:request"));
    client_.router().addHandler(std::move(requests));
    Handler answers(QStringLiteral("SM Answer"), [this](const PacketPtr &packet) {
        const QString key = client_.jidKey().value_or(QString());
        QCoro::Task<> handling = handleAnswer(packet, key);
        logFailure(std::move(handling), QStringLiteral("Failed to process an acknowledgement: "), client_.logger());
    });
    answers.packet(QStringLiteral("sm:answer"));
    client_.router().addHandler(std::move(answers));
}

StreamManagementSession::~StreamManagementSession()
{
    flushState();
    lifetime_.end();
    for (const auto &off : std::as_const(offs_))
        off();
    client_.transport().setKeepAlive({});
    client_.router().removeHandler(QStringLiteral("SM Request"));
    client_.router().removeHandler(QStringLiteral("SM Answer"));
}

QCoro::Task<> StreamManagementSession::initializeStore()
{
    QCoro::Task<> opening = store_.initialize();
    co_await opening;
}

// Negotiation ---------------------------------------------------------------------------------

QCoro::Task<bool> StreamManagementSession::handleFeature(std::shared_ptr<StreamFeatures> features)
{
    // Stream management belongs to the authenticated stream only.
    if (!features || !client_.transport().supportedFeatures().contains(QStringLiteral("mechanisms")))
        co_return false;
    const std::optional<QString> key = client_.jidKey();
    if (!key || key->isEmpty()) {
        Log::warning(QStringLiteral("Cannot attempt SM resume: no JID key available"));
        co_return false;
    }
    QCoro::Task<bool> resuming = resume(*key, std::move(features));
    co_return co_await resuming;
}

QCoro::Task<bool> StreamManagementSession::resume(QString jidKey, std::shared_ptr<StreamFeatures> features)
{
    active_ = false;
    if (jidKey.isEmpty())
        co_return false;
    if (!features || !features->sm) {
        // This stream gets a new session without stream management: the old stream's
        // stanzas can never be resumed now.
        handBackUnacked();
        co_return false;
    }
    const OwnerGuard guard(lifetime_);
    Transport &transport = client_.transport();
    transport.outgoingHooks().append([this, jidKey](const PacketPtr &packet) { handleOutgoing(jidKey, packet); });
    transport.outgoingRawHooks().append(
        [this, jidKey](const QString &text) { return handleOutgoingRaw(jidKey, text); });

    // The store's thread runs its work in order: the read sees the last count of this process.
    flushState();
    QCoro::Task<std::optional<SMState>> reading = store_.readFromSMBox(jidKey);
    std::optional<SMState> stored = co_await reading;
    if (!guard)
        co_return false;
    const QString full = transport.jid().full();
    if (!stored && !full.isEmpty() && full != jidKey) {
        QCoro::Task<std::optional<SMState>> readingFull = store_.readFromSMBox(full);
        stored = co_await readingFull;
        if (!guard)
            co_return false;
    }
    state_ = stored;

    bool streamEnded = false;
    if (state_ && state_->id && !state_->id->isEmpty()) {
        // A crash between writing a stanza's row and the state's row leaves the state behind:
        // the sequence never goes back below a queued entry, or the next stanza would replace it.
        for (const auto &[sequence, text] : store_.unackedEntries()) {
            Q_UNUSED(text);
            const quint32 ahead = SMCounting::distance(state_->lastAck, sequence);
            if (ahead > SMCounting::distance(state_->lastAck, state_->sequence) && ahead < (1u << 31))
                state_->sequence = sequence;
        }
        auto request = std::make_shared<SMResume>();
        request->h = state_->handled;
        request->previd = state_->id;
        QCoro::Task<PacketPtr> waiting =
            transport.sendAwait(kResumeHandlerName, request, QStringLiteral("sm:resumed"),
                                std::chrono::duration_cast<std::chrono::milliseconds>(kResumeTimeout));
        PacketPtr answer;
        try {
            answer = co_await waiting;
        } catch (const SorvoException &) {
            // The connection ended while the server had not answered (or closed it instead).
            streamEnded = true;
        }
        if (!guard)
            co_return false;
        if (auto resumed = std::dynamic_pointer_cast<SMResumed>(answer)) {
            if (resumed->h && countTooHigh(*resumed->h, jidKey))
                co_return false;
            if (resumed->h) {
                // What the server got of the old stream is acknowledged like any other <a h/>.
                releaseAcknowledged(*resumed->h, true);
                state_->lastAck = *resumed->h;
            }
            client_.router().removeHandler(kResumeHandlerName);
            client_.router().removeHandler(kEnableHandlerName);
            activate(state_->handled);
            // Before anything waits: stanzas the server sends right behind <resumed/> are counted,
            // and what it did not receive goes out again ahead of anything new.
            transport.emitEvent(kStartSessionEvent);
            resendUnacked();
            const quint32 h = resumed->h.value_or(state_->lastAck);
            if (resumed->h) {
                QCoro::Task<> saving = saveSMState(jidKey, state_);
                co_await saving;
                if (!guard)
                    co_return true;
            }
            transport.emitEvent(kSmResumedEvent, h);
            co_return true;
        }
    }

    if (state_ && state_->id && !state_->id->isEmpty()) {
        Log::info(QStringLiteral("Stream resumption failed, enabling stream management..."));
        // Never offered again: the next attempt, also after a restart, starts a fresh session
        // instead of asking a server that refused (or closed the stream) once more.
        state_->id = QString();
        writeState(jidKey);
        handBackUnacked();
        transport.emitEvent(kSmResumeRefusedEvent);
        if (streamEnded || !transport.connection().hasNative())
            co_return false;
    } else {
        Log::info(QStringLiteral("No stream to resume, enabling stream management..."));
        handBackUnacked();
    }
    QCoro::Task<bool> enabling = enableStreamManagement(features);
    co_return co_await enabling;
}

QCoro::Task<bool> StreamManagementSession::enableStreamManagement(std::shared_ptr<StreamFeatures> features)
{
    if (!features || !features->sm)
        co_return false;
    const OwnerGuard guard(lifetime_);
    const auto bound = [this] { return client_.session() && client_.session()->boundJid; };
    if (!bound() && binder_) {
        QCoro::Task<bool> binding = binder_();
        co_await binding;
        if (!guard)
            co_return false;
    }
    if (!bound()) {
        Log::warning(QStringLiteral("Failed to bind resource, cannot enable stream management"));
        co_return false;
    }

    Transport &transport = client_.transport();
    bool started = false;
    const auto startSession = [&] {
        if (!std::exchange(started, true))
            transport.emitEvent(kStartSessionEvent);
    };
    std::exception_ptr failure;
    bool result = false;
    try {
        QCoro::Task<PacketPtr> waiting =
            transport.sendAwait(kEnableHandlerName, std::make_shared<SMEnable>(), QStringLiteral("sm:enabled"),
                                std::chrono::duration_cast<std::chrono::milliseconds>(kEnableTimeout));
        const PacketPtr answer = co_await waiting;
        if (!guard)
            co_return false;
        const QString key = client_.jidKey().value_or(QString());
        auto enabled = std::dynamic_pointer_cast<SMEnabled>(answer);
        if (!enabled) {
            Log::error(QStringLiteral("Stream management enable timed out - server did not respond"));
            QCoro::Task<> clearing = store_.clearUnackeds();
            if (!key.isEmpty() && state_)
                state_ = state_->copyWith(0, 0, 0);
            startSession();
            co_await clearing;
            if (!key.isEmpty() && state_) {
                QCoro::Task<> saving = saveSMState(key, state_);
                co_await saving;
            }
        } else {
            QCoro::Task<> clearing = store_.clearUnackeds();
            if (!enabled->id || enabled->id->isEmpty())
                throw SorvoInternalException(QStringLiteral("<enabled/> without an id"));
            if (!key.isEmpty()) {
                SMState fresh;
                fresh.id = enabled->id;
                state_ = fresh;
            }
            activate(0);
            startSession();
            co_await clearing;
            if (!key.isEmpty()) {
                QCoro::Task<> saving = saveSMState(key, state_);
                co_await saving;
            }
            result = true;
            if (guard)
                transport.emitEvent(kSmEnabledEvent, *enabled->id);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return false;
    if (failure) {
        Log::error(QStringLiteral("Exception while enabling stream management: ") + errorText(failure));
        startSession();
        co_return false;
    }
    co_return result;
}

// Counting and acknowledgements -----------------------------------------------------------------

void StreamManagementSession::sendAnswer()
{
    // Never below what was answered: a resume with a lower h is refused by the server.
    flushState();
    answerLagging_ = active_ && inbound_.behind() > 0;
    client_.transport().send(std::make_shared<SMAnswer>(state_ ? state_->handled : 0u));
}

void StreamManagementSession::request()
{
    flushState();
    if (!active_)
        return;
    Log::debug(QStringLiteral("Requesting Ack"));
    client_.transport().send(SMRequest::instance());
}

void StreamManagementSession::keepAlive()
{
    if (active_) {
        flushState();
        client_.transport().send(SMRequest::instance());
        return;
    }
    if (pinger_)
        pinger_();
}

std::optional<quint32> StreamManagementSession::increaseInbound(const QString &jidKey, InboundAckPtr deferred)
{
    // Without stream management on this stream nobody asks for the count; counting anyway
    // would spoil the h of a stream that may still be resumed later.
    if (jidKey.isEmpty() || !active_ || !state_)
        return std::nullopt;
    const quint32 before = inbound_.handled();
    const InboundWindow::Ticket ticket = inbound_.arrive(deferred != nullptr);
    if (deferred) {
        deferred->onDone([this, jidKey, ticket, guard = OwnerGuard(lifetime_)] {
            if (guard)
                inboundDone(jidKey, ticket);
        });
    }
    if (inbound_.handled() != before) {
        state_->handled = inbound_.handled();
        persistState(jidKey);
    }
    return state_->handled;
}

void StreamManagementSession::inboundDone(const QString &jidKey, InboundWindow::Ticket ticket)
{
    // A stanza of an earlier stream: the server sends it again unless the count covered it.
    if (!inbound_.release(ticket) || !active_ || !state_)
        return;
    state_->handled = inbound_.handled();
    persistState(jidKey);
    // The server was told a count that stopped short, and asks again only once it sends more.
    if (answerLagging_)
        sendAnswer();
}

void StreamManagementSession::activate(quint32 handled)
{
    active_ = true;
    answerLagging_ = false;
    inbound_.restart(handled);
}

QCoro::Task<> StreamManagementSession::handleAnswer(PacketPtr packet, QString jidKey)
{
    auto answer = std::dynamic_pointer_cast<SMAnswer>(packet);
    if (!answer || jidKey.isEmpty())
        co_return;
    const quint32 h = answer->h.value_or(0);
    const quint32 lastAck = state_ ? state_->lastAck : 0;
    if (h == lastAck)
        co_return;
    const quint32 count = SMCounting::distance(lastAck, h);
    if (countTooHigh(h, jidKey))
        co_return;
    const std::optional<qsizetype> queued = store_.unackedCount();
    if (store_.isReady() && queued) {
        const qsizetype n = *queued;
        Log::debug(QStringLiteral("Acked: %1, Last acked: %2, Unacked: %3, Num acked: %4, Remaining: %5")
                       .arg(h)
                       .arg(lastAck)
                       .arg(n)
                       .arg(count)
                       .arg(n - qint64(count)));
        releaseAcknowledged(h, true);
    }
    if (state_) {
        state_->lastAck = h;
        QCoro::Task<> saving = saveSMState(jidKey, state_);
        co_await saving;
    }
}

bool StreamManagementSession::countTooHigh(quint32 h, const QString &jidKey)
{
    const quint32 lastAck = state_ ? state_->lastAck : 0;
    const quint32 sequence = state_ ? state_->sequence : 0;
    if (SMCounting::distance(lastAck, h) <= SMCounting::distance(lastAck, sequence))
        return false;
    // The server claims stanzas we never sent: its count cannot tell which of ours it has, so
    // none counts as acknowledged. The stream ends with the error the protocol asks for, the
    // session is not offered for resumption again, and the messages go back to their sender to
    // go again on a fresh stream (the receiver drops a copy it has by its id).
    active_ = false;
    if (state_) {
        state_->id = QString();
        writeState(jidKey);
    }
    handBackUnacked();
    XmlElement error(QStringLiteral("error"), ns::kStreams);
    error.appendElement(XmlElement(QStringLiteral("undefined-condition"), ns::kStreamErrors));
    XmlElement tooHigh(QStringLiteral("handled-count-too-high"), ns::kSm);
    tooHigh.setAttribute(QStringLiteral("h"), QString::number(h));
    tooHigh.setAttribute(QStringLiteral("send-count"), QString::number(sequence));
    error.appendElement(std::move(tooHigh));
    Transport &transport = client_.transport();
    Log::error(QStringLiteral("The server acknowledged %1 stanzas, but only %2 were sent; ending the stream")
                   .arg(h)
                   .arg(sequence));
    transport.sendRawFrame(XmlWriter::write(error));
    if (!transport.streamFooter.isEmpty())
        transport.sendRawFrame(transport.streamFooter);
    // Dropped at once, as a connection lost: the owner connects afresh.
    transport.disconnect(false);
    return true;
}

int StreamManagementSession::releaseAcknowledged(quint32 h, bool emitAcked)
{
    const quint32 from = state_ ? state_->lastAck : 0;
    const quint32 sequence = state_ ? state_->sequence : 0;
    // Never past what was sent; an h beyond it is the caller's to reconcile.
    const quint32 through = SMCounting::distance(from, h) <= SMCounting::distance(from, sequence) ? h : sequence;
    int released = 0;
    // Queued sequences in [low, high], smallest first, each found by a lookup: an answer costs
    // what it releases, not what is still in flight.
    const auto releaseRange = [&](quint32 low, quint32 high) {
        for (std::optional<quint32> key = store_.firstUnackedFrom(low); key && *key <= high;
             key = store_.firstUnackedFrom(*key)) {
            const std::optional<QString> text = store_.takeUnacked(*key);
            if (!text)
                return;
            if (text->isEmpty())
                continue;
            ++released;
            if (!emitAcked)
                continue;
            if (StanzaPtr stanza = reread(*text))
                client_.transport().emitEvent(kAckedStanzaEvent, stanza);
            else
                client_.transport().emitEvent(kAckedRawEvent, *text);
        }
    };
    // The sequences in (after, upTo] in counting order, which may wrap past 2^32 - 1.
    const auto releaseWindow = [&](quint32 after, quint32 upTo) {
        if (after == upTo)
            return;
        const quint32 first = SMCounting::next(after);
        if (first <= upTo) {
            releaseRange(first, upTo);
        } else {
            releaseRange(first, std::numeric_limits<quint32>::max());
            releaseRange(0, upTo);
        }
    };
    // Entries outside the outstanding window (from, sequence] were acknowledged before (an
    // earlier run left them): they go first, being the oldest.
    if (from == sequence)
        releaseRange(0, std::numeric_limits<quint32>::max());
    else
        releaseWindow(sequence, from);
    releaseWindow(from, through);
    return released;
}

void StreamManagementSession::resendUnacked()
{
    const QList<std::pair<quint32, QString>> entries = store_.unackedEntries();
    if (entries.isEmpty())
        return;
    Log::info(QStringLiteral("Resending %1 unacknowledged stanzas").arg(entries.size()));
    // Straight to the wire, past the hooks: each keeps its queue entry and sequence, which the
    // server's h will cover once it has them.
    for (const auto &[sequence, text] : entries) {
        Q_UNUSED(sequence);
        client_.transport().sendRawFrame(text);
    }
    request();
}

int StreamManagementSession::handBackUnacked()
{
    QList<std::shared_ptr<Message>> messages;
    int others = 0;
    while (store_.unackedCount().value_or(0) > 0) {
        const std::optional<QString> text = store_.popUnacked();
        if (!text)
            break;
        if (SMCounting::rootLocalName(*text) == QStringLiteral("message")) {
            try {
                messages.append(std::make_shared<Message>(Message::fromString(*text)));
                continue;
            } catch (const SorvoException &) {
            } catch (const std::exception &) {
            }
        }
        ++others;
    }
    if (messages.isEmpty() && others == 0)
        return 0;
    Log::info(QStringLiteral("Stream not resumed: handing back %1 unacknowledged messages, dropping %2 other stanzas")
                  .arg(messages.size())
                  .arg(others));
    if (!messages.isEmpty())
        client_.transport().emitEvent(kUnackedMessagesEvent, messages);
    return int(messages.size());
}

// Recording -------------------------------------------------------------------------------------

void StreamManagementSession::handleOutgoing(const QString &jidKey, const PacketPtr &packet)
{
    if (!active_ || !client_.transport().sessionStarted() || jidKey.isEmpty() || !packet)
        return;
    const bool iq = dynamic_cast<const IQ *>(packet.get()) != nullptr;
    if (!iq && !dynamic_cast<const Message *>(packet.get()) && !dynamic_cast<const Presence *>(packet.get()))
        return;
    // The text as it goes on the wire, so a resend is the same frame.
    const QString text = Transport::ensureWsStanzaNamespace(packet->toXMLString());
    recordUnacked(jidKey, text, iq ? UnackedStorage::memoryOnly : UnackedStorage::automatic);
}

bool StreamManagementSession::handleOutgoingRaw(const QString &jidKey, const QString &text)
{
    if (!active_ || !client_.transport().sessionStarted() || jidKey.isEmpty())
        return false;
    return recordUnacked(jidKey, text, UnackedStorage::automatic);
}

bool StreamManagementSession::recordUnacked(const QString &jidKey, const QString &text, UnackedStorage storage)
{
    const std::optional<quint32> sequence = SMCounting::accountedSequence(text, state_ ? state_->sequence : 0);
    if (!sequence)
        return false;
    if (state_)
        state_->sequence = *sequence;
    QCoro::Task<> writing = store_.writeUnackedXml(*sequence, text, storage);
    logFailure(std::move(writing), QStringLiteral("Failed to persist unacked stanza (seq=%1): ").arg(*sequence),
               client_.logger());
    persistState(jidKey);
    request();
    return true;
}

QCoro::Task<> StreamManagementSession::saveSMState(QString jidKey, std::optional<SMState> state)
{
    if (jidKey.isEmpty() || !state)
        co_return;
    // This write carries everything a deferred one of the same key would.
    if (pendingWrite_ && *pendingWrite_ == jidKey)
        pendingWrite_.reset();
    else
        flushState();
    state_ = state;
    QCoro::Task<> writing = store_.writeToSMBox(jidKey, state->toJson());
    co_await writing;
}

void StreamManagementSession::persistState(const QString &jidKey)
{
    if (jidKey.isEmpty() || !state_)
        return;
    if (pendingWrite_ && *pendingWrite_ != jidKey)
        flushState();
    pendingWrite_ = jidKey;
    if (std::exchange(flushQueued_, true))
        return;
    QTimer::singleShot(0, [this, guard = OwnerGuard(lifetime_)] {
        if (!guard)
            return;
        flushQueued_ = false;
        flushState();
    });
}

void StreamManagementSession::flushState()
{
    if (const std::optional<QString> key = std::exchange(pendingWrite_, std::nullopt))
        writeState(*key);
}

void StreamManagementSession::writeState(const QString &jidKey)
{
    if (jidKey.isEmpty() || !state_)
        return;
    QCoro::Task<> writing = store_.writeToSMBox(jidKey, state_->toJson());
    logFailure(std::move(writing), QStringLiteral("Failed to persist SM state: "), client_.logger());
}

void StreamManagementSession::onConnectionEnded()
{
    active_ = false;
    flushState();
}

} // namespace sorvo
