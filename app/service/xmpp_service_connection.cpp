// XmppService: connecting, staying connected and the start of each session.
//
// The library never reconnects by itself. Drops and failed connects are answered with the
// back-off of ReconnectScheduler; a connect that yields no session within 12 s is given up by
// the watchdog. Once a stream is negotiated the start-of-session sequence runs: presence,
// carbons, re-subscription, "connected" and the encryption bootstrap start at once; deletion
// sync, tombstone pruning, archive sync and the outbox flush follow one after the other.

#include "varnel/service/xmpp_service.h"

#include "varnel/service/outbound_stanzas.h"
#include "varnel/service/service_jid.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/log/log.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "varnel/store/chat_database.h"

#include <QFile>
#include <QUuid>

namespace varnel {

namespace {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

void XmppService::initialize()
{
    if (clientCreated_)
        return;
    // One resource per service object: every reconnect of this service uses the same one.
    const QString suffix = options_.resourceSuffix ? options_.resourceSuffix() : newUuid().left(8);
    resourceJid_ = ownBareJid_ + QLatin1Char('/') + suffix;
    sorvo_ = std::make_unique<sorvo::Sorvo>(settings_.connection(), dataDirectory_, resourceJid_, sorvo::Log::current(),
                                            password_, options_.transport);
    clientCreated_ = true;

    unsubscribe_.push_back(sorvo_->addEventHandler(sorvo::streamNegotiatedEvent,
                                                   [this] { onStreamNegotiated(); }));
    unsubscribe_.push_back(sorvo_->addEventHandler(
        sorvo::stateEvent, [this](const sorvo::TransportState &state) { onTransportState(state); }));
    unsubscribe_.push_back(
        sorvo_->addEventHandler(sorvo::failedAuthenticationEvent, [this](const QString &) {
            // The library reports each refused mechanism and then tries the next one it may use;
            // the account is refused only when none is left.
            const std::weak_ptr<int> alive = alive_;
            sorvo::postToEventLoop([this, alive] {
                if (alive.expired() || !sorvo_ || sorvo_->mechanisms().inProgress() || isSessionReady())
                    return;
                announce(XmppEvent(XmppEventType::authFailed));
            });
        }));
    unsubscribe_.push_back(sorvo_->addEventHandler(
        sorvo::messageEvent, [this](const std::shared_ptr<sorvo::Message> &message) { onMessage(message); }));
    unsubscribe_.push_back(sorvo_->addEventHandler(
        sorvo::presenceEvent, [this](const std::shared_ptr<sorvo::Presence> &presence) {
            if (presence)
                runDetached(onPresence(presence), QStringLiteral("[presence]"));
        }));
    useStreamManagement();
}

void XmppService::startLibraryConnect()
{
    if (!sorvo_)
        return;
    sorvo_->connect();
}

QCoro::Task<> XmppService::connect()
{
    initialize();
    setSessionReady(false);
    // Not stopped, counted from zero, "reconnecting", the watchdog, the library's connect.
    scheduler_.begin();
    co_return;
}

void XmppService::retryConnect()
{
    scheduler_.retry();
}

void XmppService::onSystemResume()
{
    if (!clientCreated_)
        return;
    scheduler_.onSystemResume(inBackgroundSync_);
}

QCoro::Task<> XmppService::disconnect()
{
    scheduler_.stop();
    setSessionReady(false);
    cancelComposingTimers();
    cancelEncryptionTimers();
    if (sorvo_)
        sorvo_->disconnect();
    co_return;
}

void XmppService::onTransportState(sorvo::TransportState state)
{
    if (state != sorvo::TransportState::disconnected && state != sorvo::TransportState::connectionFailure)
        return;
    // What the library still holds now is what a resumed stream brings to the server itself.
    rememberHeldBySm();
    const bool hadSession = isSessionReady();
    // A failed attempt is reported twice by the library (connectionFailure, then disconnected):
    // one failure, one step of the back-off.
    if (!hadSession && scheduler_.reconnectPending())
        return;
    announce(XmppEvent(XmppEventType::disconnected));
    cancelComposingTimers();
    runDetached(database_.clearStaleComposing(), QStringLiteral("[reconnect] clearing composing states"));
    setSessionReady(false);
    // Logs the drop and arms the back-off unless a resume's own connect is already running,
    // or a background sync owns this connection.
    scheduler_.onTransportState(state, hadSession, inBackgroundSync_);
}

void XmppService::onStreamNegotiated()
{
    scheduler_.sessionStarted();
    setSessionReady(true);

    sendRaw(QStringLiteral("<presence/>"));
    sendRaw(stanzaText(buildCarbonsEnableElement(newUuid())));
    runDetached(resubscribeConversations(), QStringLiteral("[session] re-subscription"));
    announce(XmppEvent(XmppEventType::connected));
    if (!bootstrapStarted_) {
        bootstrapStarted_ = true;
        startEncryptionBootstrap();
    }
    runDetached(catchUpChain(), QStringLiteral("[session] catch-up"));
}

QCoro::Task<> XmppService::resubscribeConversations()
{
    const std::weak_ptr<int> alive = alive_;
    QCoro::Task<QList<ChatSession>> reading = database_.getAllSessions();
    const QList<ChatSession> sessions = co_await std::move(reading);
    if (alive.expired())
        co_return;
    for (const ChatSession &session : sessions) {
        if (!sorvo_)
            break;
        const QString peer = session.remoteJid.trimmed();
        if (peer.isEmpty() || sameBareJid(bareOf(peer), ownBareJid_))
            continue;
        try {
            subscribePresence(peer);
        } catch (const std::exception &e) {
            sorvo::Log::warning(
                QStringLiteral("[session] subscribe %1 failed: %2").arg(peer, QString::fromUtf8(e.what())));
        }
    }
}

QCoro::Task<> XmppService::catchUpChain()
{
    // One step after the other; a step that fails is logged and the next one still runs.
    const std::weak_ptr<int> alive = alive_;
    QCoro::Task<> deletions = swallowing(syncServerDeletions(), QStringLiteral("[session] deletion sync"));
    co_await std::move(deletions);
    if (alive.expired())
        co_return;
    QCoro::Task<> pruning =
        swallowing(database_.pruneTombstonedSessions(), QStringLiteral("[session] tombstone prune"));
    co_await std::move(pruning);
    if (alive.expired())
        co_return;
    QCoro::Task<> archive = swallowing(syncArchive(), QStringLiteral("[session] archive sync"));
    co_await std::move(archive);
    if (alive.expired())
        co_return;
    runDetached(flushPending(), QStringLiteral("[outbox] flush"));
}

void XmppService::onMessage(const std::shared_ptr<sorvo::Message> &message)
{
    if (!message)
        return;
    std::optional<XmppEvent> event;
    try {
        event = StanzaParser::fromMessage(*message, inboundContext());
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[inbound] unreadable message dropped: ") + QString::fromUtf8(e.what()));
        return;
    }
    if (event)
        dispatchInbound(std::move(*event));
}

void XmppService::cancelComposingTimers()
{
    for (const auto &timer : std::as_const(composingTimers_))
        timer->cancel();
    composingTimers_.clear();
}

} // namespace varnel
