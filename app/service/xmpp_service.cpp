#include "varnel/service/xmpp_service.h"

#include "varnel/service/archive_sync.h"
#include "varnel/service/deletion_sync.h"
#include "varnel/service/inbound_dispatcher.h"
#include "varnel/service/message_operations.h"
#include "varnel/service/push_inbox.h"
#include "varnel/service/service_jid.h"
#include "varnel/service/xmpp_admin_service.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/log/log.h"
#include "varnel/store/chat_database.h"

#include <QMetaObject>

namespace varnel {

namespace {

// Events go out queued, after the step that produced them has finished; the types must be
// known to the meta-type system for that.
const int registered = [] {
    qRegisterMetaType<XmppEvent>();
    qRegisterMetaType<IncomingCallSignal>();
    qRegisterMetaType<SearchResult>();
    return 0;
}();

// Keeps the client until its stream-management store has finished opening: the store's opening
// step goes on touching the store after its waits, so the client must not go away in between.
QCoro::Task<> releaseWhenStoreOpened(std::shared_ptr<sorvo::Sorvo> client)
{
    QCoro::Task<> opening = client->streamManagement()->store().initialize();
    co_await std::move(opening);
}

} // namespace

SessionPresence sessionPresenceOf(const InboundPresence &presence)
{
    SessionPresence out;
    out.online = presence.online;
    out.clear = presence.clearExtended;
    out.show = presence.show;
    out.standardId = presence.standardId;
    out.statusText = presence.statusText;
    out.xstatusBirthday = presence.birthday;
    out.xstatusDesc = presence.xstatusDesc;
    out.xstatusId = presence.xstatusId;
    return out;
}

XmppService::XmppService(ChatDatabase &database, QString host, QString dataDirectory, QString jid, QString password,
                         QObject *parent)
    : XmppService(database, ServiceSettings::forDomain(host), std::move(dataDirectory), std::move(jid),
                  std::move(password), XmppServiceOptions{}, parent)
{
}

XmppService::XmppService(ChatDatabase &database, ServiceSettings settings, QString dataDirectory, QString jid,
                         QString password, XmppServiceOptions options, QObject *parent)
    : QObject(parent), database_(database), settings_(std::move(settings)), dataDirectory_(std::move(dataDirectory)),
      jid_(std::move(jid)), password_(std::move(password)), ownBareJid_(bareOf(jid_.trimmed())),
      options_(std::move(options)), clock_(options_.clock ? *options_.clock : sorvo::Clock::system()),
      sessionGate_(clock_), scheduler_(clock_, ReconnectScheduler::Hooks{
                                                   [this] { return isSessionReady(); },
                                                   [this] { announce(XmppEvent(XmppEventType::reconnecting)); },
                                                   [this] { startLibraryConnect(); },
                                                   [this] { startPushInboxImport(); },
                                               })
{
    Q_UNUSED(registered);
    createComponents();
}

XmppService::~XmppService()
{
    alive_.reset();
    scheduler_.stop();
    cancelComposingTimers();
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

QString XmppService::ownDomain() const
{
    return domainOf(ownBareJid_);
}

QString XmppService::normalizeJid(const QString &text) const
{
    return varnel::normalizeJid(text, ownBareJid_);
}

bool XmppService::isSelf(const QString &text) const
{
    return sameBareJid(normalizeJid(text), ownBareJid_);
}

void XmppService::announce(XmppEvent event)
{
    const bool onState = isStateEvent(event.type);
    QMetaObject::invokeMethod(
        this,
        [this, onState, event = std::move(event)] {
            if (onState)
                emit state(event);
            else
                emit events(event);
        },
        Qt::QueuedConnection);
}

void XmppService::setSessionReady(bool ready)
{
    if (ready) {
        sessionStartedAt_ = clock_.nowMs();
        sessionGate_.open();
        return;
    }
    sessionGate_.close();
    sessionStartedAt_.reset();
    sentThisSession_.clear();
    // Live messages may now be missed until the next catch-up has run.
    if (archive_)
        archive_->sessionEnded();
}

QCoro::Task<bool> XmppService::waitUntilSession(std::optional<std::chrono::milliseconds> limit)
{
    if (isSessionReady())
        co_return true;
    const std::weak_ptr<int> alive = alive_;
    QCoro::Task<bool> waiting = sessionGate_.wait(limit);
    const bool opened = co_await std::move(waiting);
    co_return opened && !alive.expired() && isSessionReady();
}

void XmppService::sendRaw(const QString &xml)
{
    if (!sorvo_)
        return;
    sorvo_->transport().sendRaw(xml);
}

QCoro::Task<> XmppService::sendRawWhenSessionReady(QString xml)
{
    if (!clientCreated_)
        co_return;
    const std::weak_ptr<int> alive = alive_;
    if (!isSessionReady()) {
        QCoro::Task<bool> waiting = waitUntilSession(rawSendSessionWait);
        co_await std::move(waiting);
        if (alive.expired())
            co_return;
    }
    if (clientCreated_ && isSessionReady())
        sendRaw(xml);
}

QCoro::Task<bool> XmppService::deliverE2eOnce(QString peer, ChatMessage message)
{
    Q_UNUSED(peer);
    Q_UNUSED(message);
    co_return false;
}

} // namespace varnel
