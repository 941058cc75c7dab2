/*
 * Runs one call at a time between the signalling link, the media and the controller. Placing or
 * answering a call fetches relay credentials, makes the media, creates the SDP and sends it;
 * incoming signals pass the filters in handle() before they touch the call. These steps are
 * coroutines that may be overtaken by a hang-up, so they carry the generation they began with and
 * test it through isCurrent() after waiting. teardown() raises the generation and clears the
 * call's data, which is why closing messages are sent before it and the controller is told after
 * it.
 */
#include "varnel/calls/call_session.h"

#include "varnel/calls/call_diagnostics.h"
#include "varnel/calls/call_engine.h"
#include "varnel/calls/call_key.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/service/xmpp_service.h"

#include <QUuid>

#include <exception>

namespace varnel::calls {

namespace {

const QString kReasonBusy = QStringLiteral("busy");
const QString kReasonDecline = QStringLiteral("decline");
const QString kReasonSuccess = QStringLiteral("success");
const QString kReasonFailed = QStringLiteral("failed");
const QString kSignalTag = QStringLiteral("[call] signal");
const QString kMuteTag = QStringLiteral("[call] mute");
const QString kHistoryTag = QStringLiteral("[call] history");
const QString kMediaTag = QStringLiteral("[call] media");
const QString kCallFailed = QStringLiteral("call failed: ");
const QString kAnswerFailed = QStringLiteral("answer failed: ");
const QString kNoOffer = QStringLiteral("answer: no offer");

QString freshUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The media of a finished call, let go without anyone waiting: it lives until it has stopped.
QCoro::Task<> letGo(std::unique_ptr<CallMediaController> media, std::shared_ptr<sorvo::Completion<bool>> gone)
{
    QCoro::Task<> disposing = media->dispose();
    try {
        co_await disposing;
    } catch (...) {
        // dispose() never fails; a media that does anyway is gone all the same.
    }
    // The media is destroyed before gone completes, so a waiter in dispose() resumes with the
    // media already destroyed.
    media.reset();
    gone->complete(true);
}

QString lengthOrNull(const std::optional<QString> &sdp)
{
    return sdp ? QString::number(sdp->size()) : QStringLiteral("null");
}

// An exception_ptr can only be read by throwing it again; something not derived from
// std::exception has no text to give.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

// ---- the link over the account's service -----------------------------------------------------

XmppCallLink::XmppCallLink(XmppService &service, QObject *parent)
    : CallSignalLink(parent), service_(&service), ownBareJid_(service.ownBareJid()),
      turn_(TurnCredentialsService::forXmpp(service))
{
    // Signal to signal: the service's call signals leave this link unchanged, and the session
    // listens to the link alone.
    connect(&service, &XmppService::callSignals, this, &CallSignalLink::callSignals);
}

void XmppCallLink::sendSignal(const QString &stanza)
{
    if (service_)
        service_->sendSignal(stanza);
}

void XmppCallLink::sendCallFingerprint(const QString &peer, const QString &sessionId, const QString &fingerprint)
{
    if (service_)
        service_->sendCallFingerprint(peer, sessionId, fingerprint);
}

QCoro::Task<> XmppCallLink::refreshCallHistory(QString jid)
{
    const QPointer<XmppService> service = service_;
    if (!service)
        co_return;
    QCoro::Task<> refreshing = service->refreshCallHistory(std::move(jid));
    co_await refreshing;
}

QCoro::Task<std::optional<TurnCredentials>> XmppCallLink::fetchTurnCredentials()
{
    if (!service_)
        co_return std::nullopt;
    // The request touches nothing of this link after it went out.
    QCoro::Task<std::optional<TurnCredentials>> fetching = turn_.fetch();
    co_return co_await fetching;
}

// ---- the session -------------------------------------------------------------------------------

CallSession::CallSession(std::unique_ptr<CallSignalLink> link, CallCubit &cubit, CallSessionOptions options,
                         QObject *parent)
    : QObject(parent), link_(std::move(link)), cubit_(cubit),
      clock_(options.clock ? *options.clock : sorvo::Clock::system()), options_(std::move(options))
{
    if (!options_.makeMedia) {
        options_.makeMedia = [](CallMediaController::CandidateCallback onCandidate,
                                CallMediaController::StateCallback onState) -> std::unique_ptr<CallMediaController> {
            // The engine library is opened here, when a call first needs media, not when the
            // session is made. If opening throws, the exception travels through ensureMedia() and
            // the call ends as failed.
            return callEngine().makeMedia(std::move(onCandidate), std::move(onState),
                                          CallMediaSettings::fromEnvironment());
        };
    }
    if (!options_.newUuid)
        options_.newUuid = &freshUuid;
    reconnect_ = clock_.createTimer();
    signalConnection_ = connect(link_.get(), &CallSignalLink::callSignals, this, &CallSession::onIncoming);
    cubitConnection_ = connect(&cubit_, &CallCubit::stateChanged, this, &CallSession::onCubitState);
}

std::unique_ptr<CallSession> CallSession::forXmpp(XmppService &service, CallCubit &cubit, CallSessionOptions options)
{
    return std::make_unique<CallSession>(std::make_unique<XmppCallLink>(service), cubit, std::move(options));
}

CallSession::~CallSession()
{
    // Whatever still waits (a handler on the media, the offer waiter) stops at its next check.
    lifetime_.end();
    shutDown();
}

QStringList CallSession::archivedSessionIds() const
{
    QStringList ids;
    for (const auto &[id, list] : archived_)
        ids.append(id);
    return ids;
}

bool CallSession::callUp() const
{
    // An ended call only waits to leave the screen: it is no call to be busy with.
    return cubit_.state().active && !cubit_.state().isEnded();
}

// The guard has to be tested first: when it is false the session may already be destroyed, and the
// short-circuit keeps disposed_ and generation_ from being read. A generation that differs means
// that teardown() ran during the wait, so the waiting step belongs to a call that is over.
bool CallSession::isCurrent(const sorvo::OwnerGuard &guard, quint64 generation) const
{
    return guard && !disposed_ && generation == generation_;
}

void CallSession::queueIce(const CallSignal &signal, const QString &sender)
{
    PendingIce entry;
    entry.candidate = signal.candidate.value_or(QString());
    entry.mid = signal.mid;
    entry.mline = signal.mline;
    // Kept because candidates may be queued before it is known who will call; flushPendingIce()
    // later uses only those of the call's peer.
    entry.sender = sender;
    pendingIce_.push_back(std::move(entry));
}

void CallSession::send(CallSignalKind kind, const QString &to)
{
    send(kind, to, SendExtras());
}

void CallSession::send(CallSignalKind kind, const QString &to, const SendExtras &extras)
{
    CallSignal signal;
    signal.kind = kind;
    signal.id = options_.newUuid();
    // A caller that is turned away has a session that never becomes sessionId_, so the id can be
    // given; otherwise the current call's id is used, or an empty text when there is none.
    signal.session = extras.session ? *extras.session : sessionId_.value_or(QString());
    signal.sdp = extras.sdp;
    signal.candidate = extras.candidate;
    signal.mid = extras.mid;
    signal.mline = extras.mline;
    signal.reason = extras.reason;
    link_->sendSignal(CallSignaling::encode(signal, link_->ownBareJid(), to));
}

// ---- placing and answering -------------------------------------------------------------------

QCoro::Task<> CallSession::call(CallPeer peer)
{
    if (disposed_ || callUp())
        co_return;
    peer_ = std::move(peer);
    sessionId_ = options_.newUuid();
    // No demo timers: from here on the signals and the media's reports move the state.
    cubit_.startOutgoing(peer_, false);
    // The generation is taken now. If the user hangs up while the media is being made, teardown()
    // raises it and runCall() stops at its next check instead of sending an offer.
    QCoro::Task<> running = runCall(generation_);
    co_await running;
}

QCoro::Task<> CallSession::runCall(quint64 generation)
{
    const sorvo::OwnerGuard guard(lifetime_);
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> gettingMedia = ensureMedia(true, generation);
        const bool haveMedia = co_await gettingMedia;
        if (!haveMedia || !isCurrent(guard, generation))
            co_return;
        QCoro::Task<> describing = describeAndSend(true, generation);
        co_await describing;
    } catch (...) {
        failure = std::current_exception();
    }
    // Failures are dealt with after the try so that the check comes first: an error that surfaces
    // after the call was torn down is dropped, and no second terminate goes out.
    if (failure && isCurrent(guard, generation))
        failCall(generation, kCallFailed + describe(failure));
}

QCoro::Task<> CallSession::answer()
{
    const CallState &state = cubit_.state();
    // Only a call of this session that rings here: not the rail's demo call, not a call of a
    // peer that has since gone.
    if (disposed_ || answering_ || !sessionId_ || peer_.jid().isEmpty() || !state.active ||
        !state.isIncomingRinging() || state.peer.jid() != peer_.jid())
        co_return;
    // Keeps a second press from starting another run while this one waits for the offer or the
    // media; teardown() clears it.
    answering_ = true;
    cubit_.answer(false);
    QCoro::Task<> running = runAnswer(generation_);
    co_await running;
}

QCoro::Task<> CallSession::runAnswer(quint64 generation)
{
    const sorvo::OwnerGuard guard(lifetime_);
    std::exception_ptr failure;
    try {
        // The offer may have arrived while the call was ringing, in which case handle() has stored
        // it and there is nothing to wait for.
        std::optional<QString> offer = remoteOffer_;
        if (!offer) {
            callDiagnostic(QLatin1String("answer: waiting for offer (session=") + sessionId_.value_or(QString()) +
                           u')');
            // Waiting before the history is asked for: an offer in it may come at once.
            auto waiter = std::make_shared<sorvo::Completion<std::optional<QString>>>();
            offerWaiter_ = waiter;
            // Three things can end the wait: an offer handled by handle(), teardown() completing
            // it with nothing, or this time limit, which also yields nothing.
            waiter->expireAfter(clock_, kOfferWait, std::nullopt);
            runDetached(link_->refreshCallHistory(peer_.jid()), kHistoryTag);
            std::optional<QString> waited = co_await *waiter;
            offer = std::move(waited);
            // After a teardown the empty result means that the call is over, not that the offer is
            // missing, so this has to come before the test for a missing offer.
            if (!isCurrent(guard, generation))
                co_return;
            // An offer has already taken the waiter out of the member; after the time limit it is
            // still there and must go. The comparison leaves a different waiter alone.
            if (offerWaiter_ == waiter)
                offerWaiter_.reset();
        }
        // Also reached when an offer signal came without SDP, since the waiter then completes with
        // nothing.
        if (!offer) {
            failCall(generation, kNoOffer);
            co_return;
        }
        QCoro::Task<bool> gettingMedia = ensureMedia(false, generation);
        const bool haveMedia = co_await gettingMedia;
        if (!haveMedia || !isCurrent(guard, generation))
            co_return;
        // WebRTC can create an answer only once the remote offer is set, so this must finish
        // before describeAndSend().
        QCoro::Task<> settingOffer = media_->setRemoteOffer(*offer);
        co_await settingOffer;
        if (!isCurrent(guard, generation))
            co_return;
        QCoro::Task<> describing = describeAndSend(false, generation);
        co_await describing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && isCurrent(guard, generation))
        failCall(generation, kAnswerFailed + describe(failure));
}

QCoro::Task<> CallSession::describeAndSend(bool asCaller, quint64 generation)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<QString> describing = asCaller ? media_->createOffer() : media_->createAnswer();
    const QString sdp = co_await describing;
    if (!isCurrent(guard, generation))
        co_return;
    // Candidates that came before the media existed are handed over now; the media itself holds
    // them back for as long as the remote description is not set.
    QCoro::Task<bool> flushing = flushPendingIce(generation);
    const bool flushed = co_await flushing;
    if (!flushed || !isCurrent(guard, generation))
        co_return;
    // The caller proposes before its offer goes; the callee proceeds before its answer.
    send(asCaller ? CallSignalKind::propose : CallSignalKind::proceed, peer_.jid());
    SendExtras extras;
    extras.sdp = sdp;
    send(asCaller ? CallSignalKind::offer : CallSignalKind::answer, peer_.jid(), extras);
    // The callee has both descriptions by now. For the caller the remote fingerprint comes with
    // the answer, so this call normally returns early and handleAnswer() publishes the key.
    publishCallKey();
}

void CallSession::failCall(quint64 generation, const QString &what)
{
    if (generation != generation_)
        return;
    callDiagnostic(what);
    if (!peer_.jid().isEmpty()) {
        SendExtras extras;
        extras.reason = kReasonFailed;
        // Must go before teardown(), which clears the session id that send() puts into the
        // message.
        send(CallSignalKind::terminate, peer_.jid(), extras);
    }
    // Before cubit_.end(): the state change comes back through onCubitState(), which then finds no
    // media to talk to.
    teardown();
    cubit_.end();
}

// Returns true when media_ is ready for this call and false when the call ended during a wait; a
// failed initialization is thrown to the caller. The new media stays in a local variable until it
// is initialized, so other steps never see a half-started one in media_.
QCoro::Task<bool> CallSession::ensureMedia(bool asCaller, quint64 generation)
{
    if (media_)
        co_return true;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<std::optional<TurnCredentials>> fetching = link_->fetchTurnCredentials();
    const std::optional<TurnCredentials> credentials = co_await fetching;
    if (!isCurrent(guard, generation))
        co_return false;
    QList<IceServer> iceServers;
    // Without credentials the list stays empty and the call is tried all the same.
    if (credentials && !credentials->urls.isEmpty()) {
        IceServer server;
        server.urls = credentials->urls;
        server.username = credentials->username;
        server.credential = credentials->credential;
        iceServers.append(server);
    }

    // The callbacks belong to this call: after its teardown, or the session's end, they are
    // dropped, however late the media reports.
    auto onCandidate = [this, guard, generation](const QString &line, const QString &mid, int mline) {
        if (isCurrent(guard, generation))
            onLocalCandidate(line, mid, mline, generation);
    };
    auto onState = [this, guard, generation](PeerConnectionState state) {
        if (isCurrent(guard, generation))
            onMediaState(state, generation);
    };
    auto onLevel = [this, guard, generation](double peakDb) {
        if (isCurrent(guard, generation))
            setAudioLevel(callLevelFromPeakDb(peakDb));
    };
    std::unique_ptr<CallMediaController> media = options_.makeMedia(onCandidate, onState);
    // The media takes the level callback only ahead of initialize().
    media->setLevelCallback(onLevel);
    const CallPrefsData prefs = options_.settings ? options_.settings->callPrefs() : CallPrefsData();
    std::exception_ptr failure;
    try {
        QCoro::Task<> initializing = media->initialize(prefs.allowP2p, asCaller, iceServers, prefs.lowData);
        co_await initializing;
    } catch (...) {
        failure = std::current_exception();
    }
    // Three ways to arrive here: the start failed, the call was torn down meanwhile, or another
    // run stored its media first. The order matters, as media_ may be read only if the session
    // still exists.
    if (failure || !isCurrent(guard, generation) || media_) {
        // Never stored: let it go here, the microphone with it.
        runDetached(letGo(std::move(media), std::make_shared<sorvo::Completion<bool>>()), kMediaTag);
        if (failure)
            std::rethrow_exception(failure);
        // True only if another run has put its media in place for the same call; the caller then
        // goes on with that one.
        co_return isCurrent(guard, generation) && media_;
    }
    media_ = std::move(media);
    co_return true;
}

QCoro::Task<bool> CallSession::flushPendingIce(quint64 generation)
{
    // Nothing to hand over counts as success; false is kept for a call that ended while a
    // candidate was being added.
    if (!media_ || pendingIce_.empty())
        co_return true;
    const sorvo::OwnerGuard guard(lifetime_);
    std::vector<PendingIce> pending;
    // The loop waits between entries, and teardown() may clear pendingIce_ in that time; taking
    // the list out first keeps the iteration valid.
    pending.swap(pendingIce_);
    const QString peer = peer_.jid();
    for (const PendingIce &entry : pending) {
        // Candidates are also queued while no call is up, from whoever sends them, so those of
        // other senders are dropped here.
        if (entry.sender != peer)
            continue;
        try {
            QCoro::Task<> adding = media_->addIceCandidate(entry.candidate, entry.mid, entry.mline);
            co_await adding;
        } catch (...) {
            // One candidate the media refuses does not stop the others.
        }
        // Checked inside the loop because the next entry would use media_, which a teardown during
        // the wait has emptied.
        if (!isCurrent(guard, generation) || !media_)
            co_return false;
    }
    co_return true;
}

void CallSession::decline()
{
    if (sessionId_ && !peer_.jid().isEmpty()) {
        SendExtras extras;
        extras.reason = kReasonDecline;
        // Sent while sessionId_ is still set, for the peer to match the rejection to its call.
        send(CallSignalKind::reject, peer_.jid(), extras);
    }
    teardown();
    cubit_.decline();
}

void CallSession::end()
{
    // Hanging up a call that still rings says terminate as well: this client never retracts.
    if (sessionId_ && !peer_.jid().isEmpty()) {
        SendExtras extras;
        extras.reason = kReasonSuccess;
        // Same order as in decline(): the message needs the session id that teardown() clears.
        send(CallSignalKind::terminate, peer_.jid(), extras);
    }
    teardown();
    cubit_.end();
}

void CallSession::shutDown()
{
    // dispose() and the destructor both come here, so the second time must do nothing.
    if (disposed_)
        return;
    // Cut first, so that neither a new signal nor the state change made by end() below reaches the
    // session while it closes.
    QObject::disconnect(signalConnection_);
    QObject::disconnect(cubitConnection_);
    // The controller outlives the account: a call left up would answer the next account's
    // proposals with "busy" and never end.
    if (callUp() && sessionId_ && cubit_.state().peer.jid() == peer_.jid())
        end();
    else
        teardown();
    disposed_ = true;
}

QCoro::Task<> CallSession::dispose()
{
    shutDown();
    // The coroutine holds its own reference, so the wait does not depend on the session's member.
    // It is null when no call of this session had media to let go.
    const std::shared_ptr<sorvo::Completion<bool>> gone = mediaGone_;
    if (gone) {
        co_await *gone;
    }
}

// ---- receiving -----------------------------------------------------------------------------------

void CallSession::onIncoming(const IncomingCallSignal &incoming)
{
    if (disposed_)
        return;
    std::optional<CallSignal> signal = CallSignaling::decode(incoming);
    if (!signal)
        return;
    Received received;
    received.signal = std::move(*signal);
    received.from = incoming.peerJid;
    // For a message sent by this account the two differ: peerJid names the conversation, senderJid
    // who wrote it. Without a sender the peer is taken as the writer.
    received.sender = incoming.senderJid.isEmpty() ? incoming.peerJid : incoming.senderJid;
    received.carbon = incoming.sentCarbon;
    received.fromArchive = incoming.fromArchive;
    receive(std::move(received));
}

void CallSession::receive(Received received)
{
    // Started in arrival order; one that waits on the media may still run when the next starts.
    runDetached(handle(std::move(received)), kSignalTag);
}

// Decides whether an archived signal of the current session may act on the call: it was written
// either by the peer or by this account to the peer. With no peer set, nothing is accepted.
bool CallSession::archiveSenderAccepted(const Received &received) const
{
    const QString &peer = peer_.jid();
    if (peer.isEmpty())
        return false;
    if (received.sender == peer)
        return true;
    // What this account (this device or another) said to the peer in the same call.
    return received.sender == link_->ownBareJid() && received.from == peer;
}

// Keeps archived signals of sessions other than the current one, grouped by session and in arrival
// order, until replay() asks for them.
void CallSession::buffer(const Received &received)
{
    const QString &id = received.signal.session;
    for (auto &[session, list] : archived_) {
        if (session == id) {
            list.append(received);
            return;
        }
    }
    archived_.emplace_back(id, QList<Received>{received});
    // The session first buffered longest ago is dropped first; a later signal for a session does
    // not move it back in the line.
    while (int(archived_.size()) > kArchivedSessions)
        archived_.erase(archived_.begin());
}

// sessionId_ must already hold this id when replay() is called, or handle() would take the signals
// for another session's and buffer them again.
void CallSession::replay(const QString &sessionId)
{
    QList<Received> waiting;
    for (auto it = archived_.begin(); it != archived_.end(); ++it) {
        if (it->first == sessionId) {
            // Moved out and erased before anything is handled, because handling a signal may
            // itself change archived_. The iterator is invalid after the erase, hence the break.
            waiting = std::move(it->second);
            archived_.erase(it);
            break;
        }
    }
    for (Received &received : waiting) {
        received.fromArchive = true;
        received.carbon = false;
        receive(std::move(received));
    }
}

QCoro::Task<> CallSession::handle(Received received)
{
    // Refers into the coroutine's own copy of the message, so it stays valid across the waits
    // below.
    const CallSignal &signal = received.signal;
    const CallSignalKind kind = signal.kind;

    if (received.carbon &&
        (kind == CallSignalKind::propose || kind == CallSignalKind::offer || kind == CallSignalKind::answer ||
         kind == CallSignalKind::candidate || kind == CallSignalKind::ringing))
        co_return; // the other own device is the one in that call

    if (received.fromArchive) {
        if (kind == CallSignalKind::propose || signal.session.isEmpty())
            co_return; // no ringing for past calls
        // The proposal of this session may still be on its way; onPropose() replays what was
        // buffered once it arrives.
        if (!sessionId_ || signal.session != *sessionId_) {
            buffer(received);
            co_return;
        }
        if (!archiveSenderAccepted(received))
            co_return;
    } else if (!callUp()) {
        if (kind == CallSignalKind::candidate && signal.candidate) {
            // It may come before its caller's proposal.
            queueIce(signal, received.from);
            co_return;
        }
        // With no call up, only a proposal can begin one; late signals of a finished call end
        // here.
        if (kind != CallSignalKind::propose)
            co_return;
    } else if (kind != CallSignalKind::propose && received.from != peer_.jid()) {
        co_return;
    }

    const quint64 generation = generation_;
    switch (kind) {
    case CallSignalKind::propose:
        onPropose(received);
        break;
    case CallSignalKind::proceed:
        // While an incoming call rings here, a proceed means that it was answered elsewhere; for
        // an outgoing call it means that the peer accepted.
        if (cubit_.state().isIncomingRinging()) {
            // Another own device took the call.
            teardown();
            cubit_.end(CallEndReason::declined);
        } else if (cubit_.state().direction == CallDirection::outgoing) {
            cubit_.markConnecting();
        }
        break;
    case CallSignalKind::ringing:
        break;
    case CallSignalKind::reject:
    case CallSignalKind::retract:
        teardown();
        cubit_.end(CallEndReason::declined);
        break;
    case CallSignalKind::offer:
        // Stored even if nobody waits: the user may press answer later, and runAnswer() then
        // starts from this value.
        remoteOffer_ = signal.sdp;
        callDiagnostic(QLatin1String("remote offer sdp=") + lengthOrNull(signal.sdp));
        if (offerWaiter_)
            std::exchange(offerWaiter_, nullptr)->complete(signal.sdp);
        break;
    case CallSignalKind::answer: {
        QCoro::Task<> answering = handleAnswer(signal, generation);
        co_await answering;
        break;
    }
    case CallSignalKind::candidate: {
        QCoro::Task<> adding = handleCandidate(signal, received.from, generation);
        co_await adding;
        break;
    }
    case CallSignalKind::fingerprint:
        // May come before or after the SDP with which it is compared, so it is stored and the key
        // is published again with the new verdict.
        remoteSignalledFingerprint_ = signal.value;
        publishCallKey();
        break;
    case CallSignalKind::terminate:
        teardown();
        cubit_.end();
        break;
    }
}

// The tests run in a fixed order: a sender who may not call is declined, a device that cannot ring
// reports busy, a free one rings, a repeated proposal from the present caller renews the session,
// and other proposals during a call get busy. The first two leave the session's own call data
// untouched.
void CallSession::onPropose(const Received &received)
{
    const CallSignal &signal = received.signal;
    const AppSettings *settings = options_.settings;
    // The rule is asked about the address without its resource: "a@b/c" is looked up as "a@b".
    if (!callUp() && settings && !settings->allowsCallFrom(received.from.section(u'/', 0, 0), options_.isContact)) {
        // "Who can call me" leaves this sender out: declined before anything rings.
        const QString &from = received.from;
        const QString node = from.section(u'@', 0, 0);
        callDiagnostic(QLatin1String("declined: who can call me is ") + settings->callsWho() +
                       QLatin1String("; turned away ") + from);
        SendExtras extras;
        extras.reason = kReasonDecline;
        extras.session = signal.session;
        send(CallSignalKind::reject, from, extras);
        // Candidates that arrived ahead of this proposal will find no call to belong to, so they
        // are removed; those of other senders stay.
        std::erase_if(pendingIce_, [&from](const PendingIce &entry) { return entry.sender == from; });
        cubit_.logUnrung(CallPeer::of(from, node.isEmpty() ? from : node), CallDirection::incoming,
                         CallOutcome::declined);
        return;
    }
    // When canRing is not set, the device counts as able to ring.
    if (!callUp() && options_.canRing && !options_.canRing()) {
        // Nothing here could answer or decline it: the caller hears busy at once rather than
        // ringing on, and both logs keep the attempt.
        const QString &from = received.from;
        const QString node = from.section(u'@', 0, 0);
        callDiagnostic(QLatin1String("busy: nothing here answers calls; turned away ") + from);
        SendExtras extras;
        extras.reason = kReasonBusy;
        extras.session = signal.session;
        send(CallSignalKind::reject, from, extras);
        std::erase_if(pendingIce_, [&from](const PendingIce &entry) { return entry.sender == from; });
        cubit_.logUnrung(CallPeer::of(from, node.isEmpty() ? from : node), CallDirection::incoming, CallOutcome::busy);
        return;
    }
    if (!callUp()) {
        const QString &from = received.from;
        const QString node = from.section(u'@', 0, 0);
        // The part before the @ serves as the name, "a" for "a@b"; if it is empty, the full
        // address is shown.
        peer_ = CallPeer::of(from, node.isEmpty() ? from : node);
        sessionId_ = signal.session;
        // Needs sessionId_ from the line above, as no session is passed along.
        send(CallSignalKind::ringing, from);
        cubit_.simulateIncoming(peer_);
        // After the ringing state, so a buffered end of this call ends it rather than comes
        // before it.
        replay(signal.session);
        return;
    }
    // The same caller proposed again: the newer session id replaces the old one, so that replies
    // carry it, and the state does not start to ring a second time.
    if (cubit_.state().direction == CallDirection::incoming && received.from == peer_.jid()) {
        sessionId_ = signal.session;
        replay(signal.session);
        return;
    }
    SendExtras extras;
    extras.reason = kReasonBusy;
    send(CallSignalKind::reject, received.from, extras);
}

QCoro::Task<> CallSession::handleAnswer(CallSignal signal, quint64 generation)
{
    const sorvo::OwnerGuard guard(lifetime_);
    callDiagnostic(QLatin1String("remote answer sdp=") + lengthOrNull(signal.sdp));
    if (signal.sdp && media_) {
        QCoro::Task<> setting = media_->setRemoteAnswer(*signal.sdp);
        try {
            co_await setting;
        } catch (const std::exception &e) {
            // Only the diagnostic is written: the controller is not marked active for an answer
            // that the media did not accept.
            callDiagnostic(QLatin1String("remote answer refused: ") + QString::fromUtf8(e.what()));
            co_return;
        }
        if (!isCurrent(guard, generation))
            co_return;
    }
    // The media's connected report leads to markActive() too; whichever comes first sets the start
    // time, and the other changes nothing.
    cubit_.markActive();
    publishCallKey();
}

QCoro::Task<> CallSession::handleCandidate(CallSignal signal, QString from, quint64 generation)
{
    if (!signal.candidate)
        co_return;
    if (!media_) {
        // The media is still being made; describeAndSend() hands the queue over once the local
        // description exists.
        queueIce(signal, from);
        co_return;
    }
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<> adding = media_->addIceCandidate(*signal.candidate, signal.mid, signal.mline);
    try {
        co_await adding;
    } catch (const std::exception &e) {
        // A refusal after the call's end says nothing useful, so it is logged only for the current
        // call; the call itself goes on either way.
        if (isCurrent(guard, generation))
            callDiagnostic(QLatin1String("remote candidate refused: ") + QString::fromUtf8(e.what()));
    }
}

// ---- the media's reports and the controller's state -------------------------------------------------

void CallSession::onLocalCandidate(const QString &line, const QString &mid, int mline, quint64)
{
    if (peer_.jid().isEmpty())
        return;
    SendExtras extras;
    extras.candidate = line;
    extras.mid = mid;
    extras.mline = mline;
    // This can go out ahead of the proposal, since candidates may be found as soon as the local
    // description is set; the receiving handle() queues such early ones.
    send(CallSignalKind::candidate, peer_.jid(), extras);
}

void CallSession::onMediaState(PeerConnectionState state, quint64 generation)
{
    switch (state) {
    case PeerConnectionState::closed:
    case PeerConnectionState::failed:
        // The peer's media sees the same loss; nothing goes to it.
        if (state == PeerConnectionState::failed || callUp()) {
            teardown();
            cubit_.end();
        }
        break;
    case PeerConnectionState::disconnected: {
        // Not yet the end: the connection may recover, so the user sees reconnecting while the
        // timer below runs.
        cubit_.setReconnecting(true);
        const sorvo::OwnerGuard guard(lifetime_);
        // The timer ends the call unless a connected report cancels it first. It tests the
        // generation as well, so it cannot end a later call.
        reconnect_->start(kReconnectWait, [this, guard, generation] {
            if (isCurrent(guard, generation) && callUp()) {
                teardown();
                cubit_.end();
            }
        });
        break;
    }
    case PeerConnectionState::initial:
    case PeerConnectionState::connecting:
        break;
    case PeerConnectionState::connected:
        reconnect_->cancel();
        cubit_.setReconnecting(false);
        // After a recovery the call is still active, so this leaves the start time and the elapsed
        // seconds as they are.
        cubit_.markActive();
        publishCallKey();
        break;
    }
}

// Runs on every state change, the one-second tick included; the mirrors hold what was last seen,
// so the media is told only when a switch has really changed.
void CallSession::onCubitState(const CallState &state)
{
    if (state.muted != mutedMirror_) {
        mutedMirror_ = state.muted;
        if (media_)
            runDetached(media_->setMuted(state.muted), kMuteTag);
    }
    if (state.speaker != speakerMirror_) {
        speakerMirror_ = state.speaker;
        if (media_)
            media_->setSpeakerphoneOn(state.speaker);
    }
}

// Called from several points because the two fingerprints, the peer's signalled one and the
// connection come in no fixed order. It does nothing until both SDP fingerprints are known, and
// later calls may change the verdict.
void CallSession::publishCallKey()
{
    if (!media_)
        return;
    const std::optional<QString> local = media_->localFingerprint();
    const std::optional<QString> remote = media_->remoteFingerprint();
    if (!local || !remote)
        return;
    if (!fingerprintSent_) {
        // One fingerprint message per call, however often the key is published; teardown() sets
        // the flag back.
        fingerprintSent_ = true;
        // The only way the fingerprint leaves the device: end-to-end encrypted.
        if (!peer_.jid().isEmpty())
            link_->sendCallFingerprint(peer_.jid(), sessionId_.value_or(QString()), *local);
    }
    // Verified means that the fingerprint the peer sent by message equals the one in its SDP.
    // Until that message has come the key is shown as unverified.
    const bool verified = remoteSignalledFingerprint_ && *remoteSignalledFingerprint_ == *remote;
    cubit_.setSafetyKey(callSafetyKey(*local, *remote), verified);
}

// Clears the call but neither sends anything nor touches the controller; callers do that before
// and after. peer_ keeps its value, so an empty sessionId_ is what marks the session as having no
// call. Calling it without a call is harmless, as each part is checked or simply reset.
void CallSession::teardown()
{
    // A new generation: whatever still waits for the old call stops at its next check.
    ++generation_;
    // Taken out of the member first, so that code reached from here on finds media_ empty and
    // leaves the old media alone.
    std::unique_ptr<CallMediaController> media = std::move(media_);
    remoteOffer_.reset();
    sessionId_.reset();
    mutedMirror_ = false;
    speakerMirror_ = false;
    answering_ = false;
    fingerprintSent_ = false;
    remoteSignalledFingerprint_.reset();
    if (reconnect_)
        reconnect_->cancel();
    pendingIce_.clear();
    // Wakes runAnswer(). Since the generation has already been raised, it leaves quietly instead
    // of reporting a missing offer.
    if (offerWaiter_)
        std::exchange(offerWaiter_, nullptr)->complete(std::nullopt);
    if (media) {
        // A fresh completion for this media, which dispose() can wait on until the microphone and
        // connection have been let go.
        mediaGone_ = std::make_shared<sorvo::Completion<bool>>();
        runDetached(letGo(std::move(media), mediaGone_), kMediaTag);
    }
    // No further report will come from the old media, so the meter has to be brought down here.
    setAudioLevel(0);
}

void CallSession::setAudioLevel(double level)
{
    // Repeated equal levels, such as 0 during silence, emit nothing.
    if (audioLevel_ == level)
        return;
    audioLevel_ = level;
    emit audioLevelChanged(level);
}

} // namespace varnel::calls
