// ConnectionManager: connecting, staying connected and the start of each session.
//
// Once a stream is negotiated the start-of-session sequence runs: presence and carbons here, then
// the owner's steps (re-subscription, "connected", the encryption bootstrap and the catch-up).

#include "varnel/service/connection/connection_manager.h"

#include "varnel/service/outbound/outbound_stanzas.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/log/log.h"

#include <QFile>
#include <QUuid>

#include <utility>

namespace varnel {

namespace {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Keeps the client until its stream-management store has finished opening: the store's opening
// step goes on touching the store after its waits, so the client must not go away in between.
QCoro::Task<> releaseWhenStoreOpened(std::shared_ptr<sorvo::Sorvo> client)
{
    QCoro::Task<> opening = client->streamManagement()->store().initialize();
    co_await std::move(opening);
}

} // namespace

ConnectionManager::ConnectionManager(Account account, sorvo::Clock &clock, Hooks hooks)
    : settings_(std::move(account.settings)), dataDirectory_(std::move(account.dataDirectory)),
      ownBareJid_(std::move(account.ownBareJid)), password_(std::move(account.password)),
      transport_(std::move(account.transport)), resourceSuffix_(std::move(account.resourceSuffix)), clock_(clock),
      hooks_(std::move(hooks)), sessionGate_(clock_),
      scheduler_(clock_, ReconnectScheduler::Hooks{
                             [this] { return isSessionReady(); },
                             [this] { announce(XmppEvent(XmppEventType::reconnecting)); },
                             [this] { startLibraryConnect(); },
                             [this] {
                                 if (hooks_.resumeAccepted)
                                     hooks_.resumeAccepted();
                             },
                         })
{
}

ConnectionManager::~ConnectionManager()
{
    lifetime_.end();
    scheduler_.stop();
    // The client may report its end while it goes; nobody listens any more.
    for (auto &off : unsubscribe_)
        off();
    unsubscribe_.clear();
    if (sorvo_ && sorvo_->streamManagement() && !sorvo_->streamManagement()->store().isReady()) {
        std::shared_ptr<sorvo::Sorvo> client(std::move(sorvo_));
        runDetached(releaseWhenStoreOpened(std::move(client)), QStringLiteral("[sm] closing the store"));
    }
    sorvo_.reset();
}

void ConnectionManager::announce(XmppEvent event)
{
    if (hooks_.announce)
        hooks_.announce(std::move(event));
}

void ConnectionManager::initialize()
{
    if (clientCreated_)
        return;
    // One resource per service object: every reconnect of this service uses the same one.
    const QString suffix = resourceSuffix_ ? resourceSuffix_() : newUuid().left(8);
    resourceJid_ = ownBareJid_ + QLatin1Char('/') + suffix;
    sorvo_ = std::make_unique<sorvo::Sorvo>(settings_.connection(), dataDirectory_, resourceJid_, sorvo::Log::current(),
                                            password_, transport_);
    clientCreated_ = true;

    unsubscribe_.push_back(sorvo_->addEventHandler(sorvo::kStreamNegotiatedEvent, [this] { onStreamNegotiated(); }));
    unsubscribe_.push_back(sorvo_->addEventHandler(
        sorvo::kStateEvent, [this](const sorvo::TransportState &state) { onTransportState(state); }));
    unsubscribe_.push_back(sorvo_->addEventHandler(sorvo::kSmResumeRefusedEvent, [this] { resumeRefused_ = true; }));
    unsubscribe_.push_back(sorvo_->addEventHandler(sorvo::kFailedAuthenticationEvent, [this](const QString &) {
        // The library reports each refused mechanism and then tries the next one it may use;
        // the account is refused only when none is left.
        sorvo::postToEventLoop([this, guard = sorvo::OwnerGuard(lifetime_)] {
            if (!guard || !sorvo_ || sorvo_->mechanisms().inProgress() || isSessionReady())
                return;
            announce(XmppEvent(XmppEventType::authFailed));
        });
    }));
    if (hooks_.clientCreated)
        hooks_.clientCreated(*sorvo_);
}

void ConnectionManager::startLibraryConnect()
{
    if (!sorvo_)
        return;
    // A stream still up goes first, reported as killed: the end of a connection this attempt
    // replaces, not a drop to answer with a back-off.
    const bool wasReplacing = std::exchange(replacingConnection_, true);
    sorvo_->connect();
    replacingConnection_ = wasReplacing;
}

QCoro::Task<> ConnectionManager::connect()
{
    initialize();
    setSessionReady(false);
    // Not stopped, counted from zero, "reconnecting", the watchdog, the library's connect.
    scheduler_.begin();
    co_return;
}

void ConnectionManager::retryConnect()
{
    scheduler_.retry();
}

void ConnectionManager::onSystemResume()
{
    if (!clientCreated_)
        return;
    scheduler_.onSystemResume(inBackgroundSync_);
}

QCoro::Task<> ConnectionManager::disconnect()
{
    scheduler_.stop();
    setSessionReady(false);
    if (hooks_.stopped)
        hooks_.stopped();
    if (sorvo_)
        sorvo_->disconnect();
    co_return;
}

void ConnectionManager::onTransportState(sorvo::TransportState state)
{
    if (!ReconnectScheduler::endsConnection(state))
        return;
    // What the library still holds now is what a resumed stream brings to the server itself.
    if (hooks_.transportDropped)
        hooks_.transportDropped();
    const bool hadSession = isSessionReady();
    if (!hadSession && std::exchange(resumeRefused_, false) && !replacingConnection_) {
        // The server would not take the old stream back and ended this one too (Prosody does so
        // when its queue of the old stream overflowed). The library forgot that stream, so the
        // next attempt starts a fresh session: at once, and nothing for the person to see.
        sorvo::Log::info(QStringLiteral("[reconnect] the server refused to resume the stream; starting afresh"));
        setSessionReady(false);
        scheduler_.reconnectNow();
        return;
    }
    if (replacingConnection_) {
        // Our own connect ends the old stream: its session is over, the new attempt runs already.
        if (hadSession) {
            announce(XmppEvent(XmppEventType::disconnected));
            if (hooks_.connectionLost)
                hooks_.connectionLost();
        }
        setSessionReady(false);
        return;
    }
    // A failed attempt is reported twice by the library (connectionFailure, then disconnected):
    // one failure, one step of the back-off.
    if (!hadSession && scheduler_.reconnectPending())
        return;
    announce(XmppEvent(XmppEventType::disconnected));
    if (hooks_.connectionLost)
        hooks_.connectionLost();
    setSessionReady(false);
    // Logs the drop and arms the back-off unless a resume's own connect is already running,
    // or a background sync owns this connection.
    scheduler_.onTransportState(state, hadSession, inBackgroundSync_);
}

void ConnectionManager::onStreamNegotiated()
{
    resumeRefused_ = false;
    scheduler_.sessionStarted();
    setSessionReady(true);

    sendRaw(stanzaText(sorvo::XmlElement(QStringLiteral("presence"))));
    sendRaw(stanzaText(buildCarbonsEnableElement(newUuid())));
    if (hooks_.sessionStarted)
        hooks_.sessionStarted();
}

void ConnectionManager::setSessionReady(bool ready)
{
    if (ready) {
        ++sessionEpoch_;
        sessionStartedAt_ = clock_.nowMs();
        sessionGate_.open();
        return;
    }
    sessionGate_.close();
    sessionStartedAt_.reset();
    // What was sent on this session and whether live messages may now be missed until the next
    // catch-up: the owner's parts decide.
    if (hooks_.sessionEnded)
        hooks_.sessionEnded();
}

QCoro::Task<bool> ConnectionManager::waitUntilSession(std::optional<std::chrono::milliseconds> limit)
{
    if (isSessionReady())
        co_return true;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<bool> waiting = sessionGate_.wait(limit);
    const bool opened = co_await std::move(waiting);
    co_return opened &&guard &&isSessionReady();
}

void ConnectionManager::sendRaw(const QString &xml)
{
    if (!sorvo_)
        return;
    sorvo_->transport().sendRaw(xml);
}

sorvo::Transport::StanzaWrite ConnectionManager::writeStanza(const QString &xml)
{
    if (!sorvo_ || !isSessionReady())
        return sorvo::Transport::StanzaWrite::noStream;
    return sorvo_->transport().writeStanza(xml);
}

QCoro::Task<> ConnectionManager::sendRawWhenSessionReady(QString xml)
{
    if (!clientCreated_)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    if (!isSessionReady()) {
        QCoro::Task<bool> waiting = waitUntilSession(kRawSendSessionWait);
        co_await std::move(waiting);
        if (!guard)
            co_return;
    }
    if (clientCreated_ && isSessionReady())
        sendRaw(xml);
}

} // namespace varnel
