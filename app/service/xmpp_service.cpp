#include "varnel/service/xmpp_service.h"

#include "varnel/service/admin/xmpp_admin_service.h"
#include "varnel/service/archive/archive_sync.h"
#include "varnel/service/archive/deletion_sync.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/e2e/e2e_device_lists.h"
#include "varnel/service/e2e/e2e_manager.h"
#include "varnel/service/inbound/inbound_dispatcher.h"
#include "varnel/service/inbound/push_inbox.h"
#include "varnel/service/media/local_preview.h"
#include "varnel/service/outbound/message_operations.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/log/log.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "varnel/e2e/e2e_keystore.h"
#include "varnel/store/chat_database.h"

#include <QDir>
#include <QMetaObject>
#include <QStandardPaths>
#include <QUuid>

#include <utility>

namespace varnel {

namespace {

// Events go out queued, after the step that produced them has finished; the types must be
// known to the meta-type system for that.
const int kRegistered = [] {
    qRegisterMetaType<XmppEvent>();
    qRegisterMetaType<IncomingCallSignal>();
    qRegisterMetaType<SearchResult>();
    return 0;
}();

QString newRequestId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QCoro::Task<> requestHistorySince(ArchiveSync *archive, std::optional<QString> since)
{
    ArchiveHistoryRequest request;
    request.since = std::move(since);
    QCoro::Task<bool> requesting = archive->requestHistory(std::move(request));
    co_await std::move(requesting);
}

} // namespace

XmppService::XmppService(ChatDatabase &database, QString host, QString dataDirectory, QString jid, QString password,
                         QObject *parent)
    : XmppService(database, ServiceSettings::forDomain(host), std::move(dataDirectory), std::move(jid),
                  std::move(password), XmppServiceOptions{}, parent)
{
}

XmppService::XmppService(ChatDatabase &database, ServiceSettings settings, QString dataDirectory, QString jid,
                         QString password, XmppServiceOptions options, QObject *parent)
    : QObject(parent), database_(database), settings_(std::move(settings)), dataDirectory_(std::move(dataDirectory)),
      jid_(std::move(jid)), ownBareJid_(bareOf(jid_.trimmed())),
      clock_(options.clock ? *options.clock : sorvo::Clock::system())
{
    Q_UNUSED(kRegistered);
    ConnectionManager::Account account{settings_,           dataDirectory_,    ownBareJid_,
                                       std::move(password), options.transport, std::move(options.resourceSuffix)};
    createParts(std::move(account));
    keepLimits_ = options.inboundKeep;
    createComponents();
    if (!options.keystore)
        ownKeystore_ = std::make_unique<e2e::E2eKeystore>();
    linkProgress_ = std::make_unique<E2eLinkProgressNotifier>();
    backupState_ = std::make_unique<E2eBackupStateNotifier>();
    E2eManager::Options e2eOptions;
    e2eOptions.worker = std::move(options.e2eWorker);
    e2eOptions.drainDelay = options.e2eDrainDelay;
    e2e_ = std::make_unique<E2eManager>(*this, options.keystore ? *options.keystore : *ownKeystore_,
                                        std::move(e2eOptions));
    createMediaUpload(options.uploadProgress ? *options.uploadProgress : MediaUploadProgress::instance(), options);
}

XmppService::~XmppService()
{
    lifetime_.end();
    // The client may report its end while it goes; nobody listens any more.
    for (auto &off : unsubscribe_)
        off();
    unsubscribe_.clear();
    media_.reset();
    // The reverse order of their making: the encryption road, the layers, then the parts, the
    // connection (and with it the library client) last, since every other part may reach it
    // until it is gone.
    e2e_.reset();
    backupState_.reset();
    linkProgress_.reset();
    ownKeystore_.reset();
    keeper_.reset();
    admin_.reset();
    pushInbox_.reset();
    operations_.reset();
    deletions_.reset();
    archive_.reset();
    dispatcher_.reset();
    readMarks_.reset();
    outbound_.reset();
    presence_.reset();
    iq_.reset();
    connection_.reset();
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

// ---- the parts ----------------------------------------------------------------------------------

void XmppService::createMediaUpload(MediaUploadProgress &progress, const XmppServiceOptions &options)
{
    MediaUpload::Settings mediaSettings;
    mediaSettings.ownBareJid = ownBareJid_;
    mediaSettings.uploadJid = settings_.uploadJid();
    mediaSettings.outgoingDirectory = defaultLocalPreviewDirectory(dataDirectory_);
    mediaSettings.testCaFile = settings_.testCaFile;
    MediaUpload::Link link;
    link.rawIq = iq_->rawIqFunction();
    link.storeOutgoing = [this](QString peer, QString body, Attachment attachment,
                                std::optional<QString> replyToStanzaId) {
        SendOptions options;
        options.attachment = std::move(attachment);
        options.replyToStanzaId = std::move(replyToStanzaId);
        options.deliver = false;
        return outbound_->sendMessage(std::move(peer), std::move(body), std::move(options));
    };
    link.deliver = [this](QString peer, ChatMessage message) {
        return outbound_->deliver(std::move(peer), std::move(message));
    };
    link.normalizeJid = [this](const QString &text) { return normalizeJid(text); };
    link.uploadEnded = [this](const QString &localId) { outbound_->uploadEnded(localId); };
    link.seedImage = options.seedImage;
    link.armImage = options.armImage;
    media_ = std::make_unique<MediaUpload>(database_, clock_, std::move(mediaSettings), progress, std::move(link));
}

void XmppService::createParts(ConnectionManager::Account account)
{
    ConnectionManager::Hooks connectionHooks;
    connectionHooks.announce = [this](XmppEvent event) { announce(std::move(event)); };
    connectionHooks.clientCreated = [this](sorvo::Sorvo &client) { wireClient(client); };
    connectionHooks.transportDropped = [this] { outbound_->rememberHeldBySm(); };
    connectionHooks.connectionLost = [this] { presence_->connectionLost(); };
    connectionHooks.sessionEnded = [this] {
        outbound_->sessionEnded();
        // Live messages may now be missed until the next catch-up has run.
        if (archive_)
            archive_->sessionEnded();
    };
    connectionHooks.sessionStarted = [this] { onSessionStarted(); };
    connectionHooks.stopped = [this] {
        presence_->cancelComposingTimers();
        cancelEncryptionTimers();
    };
    connectionHooks.resumeAccepted = [this] { startPushInboxImport(); };
    connection_ = std::make_unique<ConnectionManager>(std::move(account), clock_, std::move(connectionHooks));

    iq_ = std::make_unique<IqRequests>(*connection_, clock_, ownBareJid_);

    PresenceManager::Hooks presenceHooks;
    presenceHooks.announce = [this](XmppEvent event) { announce(std::move(event)); };
    presenceHooks.rawIq = iq_->rawIqFunction();
    presence_ =
        std::make_unique<PresenceManager>(database_, *connection_, clock_, ownBareJid_, std::move(presenceHooks));

    OutboundDelivery::Hooks outboundHooks;
    outboundHooks.deliverE2eOnce = [this](QString peer, ChatMessage message) {
        return deliverE2eOnce(std::move(peer), std::move(message));
    };
    outboundHooks.dispatchRetract = [this](const QString &localId) { dispatchRetract(localId); };
    outboundHooks.flushPendingRetractionsAndReactions = [this] { flushPendingRetractionsAndReactions(); };
    outboundHooks.reuploadMedia = [this](ChatMessage message) { reuploadMedia(std::move(message)); };
    outbound_ =
        std::make_unique<OutboundDelivery>(database_, *connection_, clock_, ownBareJid_, std::move(outboundHooks));
}

// The library client was just made: the service's own handlers and those of its parts.
void XmppService::wireClient(sorvo::Sorvo &client)
{
    unsubscribe_.push_back(client.addEventHandler(
        sorvo::kMessageEvent, [this](const std::shared_ptr<sorvo::Message> &message) { onMessage(message); }));
    presence_->attach(client);
    outbound_->useStreamManagement(client);
}

void XmppService::createComponents()
{
    const auto sessionReady = [this] { return clientCreated() && isSessionReady(); };
    // A queued plain send on the library's road; nothing without a client.
    const auto sendMessageStanza = [this](std::shared_ptr<sorvo::Message> stanza) {
        if (client())
            client()->send(std::move(stanza));
    };

    ReadMarks::Link readLink;
    readLink.sessionReady = sessionReady;
    readLink.sendPlain = [sendMessageStanza](const sorvo::XmlElement &stanza) {
        sendMessageStanza(std::make_shared<sorvo::Message>(sorvo::Message::fromXML(stanza)));
    };
    readLink.sendReadSync = [this](const QString &peer, qint64 badge) {
        runDetached(sendRawWhenSessionReady(pushSyncReadIq(badge, peer, newRequestId())),
                    QStringLiteral("[push] read sync"));
    };
    readLink.sendEncryptedSignal = [this](const QString &content, ReadMarks::SignalKind kind, const QString &peer) {
        e2e_->sendSignal(
            content, kind == ReadMarks::SignalKind::receipt ? e2e::E2eKind::receipt : e2e::E2eKind::displayed, peer);
    };
    readMarks_ = std::make_unique<ReadMarks>(database_, ownBareJid_, std::move(readLink));

    InboundDispatcher::Hooks hooks;
    hooks.activeConversation = [this] { return archive_->conversationInSight(); };
    hooks.ownReadMark = [this](const QString &bareJid) { return readMarks_->ownReadMark(bareJid); };
    hooks.inBackgroundSync = [this] { return inBackgroundSync(); };
    hooks.countUnread = [this] { return archive_->countUnread(); };
    hooks.sendReceipt = [this](const QString &peer, const QString &id) { readMarks_->sendReceipt(peer, id); };
    hooks.markRead = [this](const QString &peer, const QString &id) { readMarks_->markRead(peer, id); };
    hooks.clearComposing = [this](const QString &peer) { clearComposing(peer); };
    hooks.applyChatState = [this](XmppEvent event) { return applyChatState(std::move(event)); };
    hooks.applyOwnRead = [this](QString jid, std::optional<qint64> through) {
        return readMarks_->applyOwnRead(std::move(jid), through);
    };
    hooks.wipeConversation = [this](QString peer, qint64 at, std::optional<qint64> revision) {
        return deletions_->wipeConversation(std::move(peer), at, revision);
    };
    hooks.broadcast = [this](const XmppEvent &event) { emit events(event); };
    hooks.callSignal = [this](const IncomingCallSignal &signal) { emit callSignals(signal); };
    hooks.takeEncrypted = [this](sorvo::XmlElement stanza) { return e2e_->takeEncrypted(stanza); };
    hooks.takeDeviceLink = [this](const sorvo::XmlElement &stanza) { return e2e_->takeDeviceLink(stanza); };
    hooks.takeDeviceListUpdate = [this](const sorvo::XmlElement &stanza) {
        std::optional<E2eDeviceLists::Update> update = E2eDeviceLists::parseUpdate(stanza);
        if (!update)
            return false;
        runDetached(e2e_->deviceLists().applyUpdate(update->publisher, update->devicesXml),
                    QStringLiteral("[e2e] device list update"));
        return true;
    };
    hooks.scheduleEncryptedBackup = [this] { e2e_->scheduleBackupSoon(); };
    dispatcher_ = std::make_unique<InboundDispatcher>(database_, clock_, ownBareJid_, std::move(hooks));

    ArchiveSync::Link archiveLink;
    archiveLink.sessionReady = sessionReady;
    // A walk asks for its next page from inside the handler of the last one: written now on the
    // raw road, the query waits neither behind whatever else the event loop has queued nor for
    // the rate limiter (see IqRequests::requestIq).
    archiveLink.sendIq = [this](std::shared_ptr<sorvo::IQ> request, std::chrono::milliseconds timeout) {
        return iq_->requestIq(std::move(request), timeout);
    };
    ArchiveSync::Queues archiveQueues = ArchiveSync::queuesOf(*dispatcher_);
    archiveQueues.handOnResults = [this] { handOnHeldStanzas(); };
    archiveQueues.catchUpReached = [this](qint64 ms, qint64 arrivalSeq) { e2e_->catchUpReached(ms, arrivalSeq); };
    archive_ = std::make_unique<ArchiveSync>(database_, clock_, ownBareJid_, archiveQueries_, std::move(archiveLink),
                                             std::move(archiveQueues));
    QObject::connect(archive_.get(), &ArchiveSync::archiveSyncing, this, &XmppService::archiveSyncing);

    DeletionSync::Link deletionLink;
    deletionLink.sessionReady = sessionReady;
    deletionLink.rawIq = rawIqFunction();
    deletionLink.conversationWiped = [this](const QString &peer) { archive_->clearActiveConversationIf(peer); };
    deletions_ = std::make_unique<DeletionSync>(database_, clock_, ownBareJid_, std::move(deletionLink));

    MessageOperations::Link operationsLink;
    operationsLink.clientCreated = [this] { return clientCreated(); };
    operationsLink.sessionReady = sessionReady;
    operationsLink.send = sendMessageStanza;
    operationsLink.deliver = [this](QString peer, ChatMessage message) {
        return outbound_->deliver(std::move(peer), std::move(message));
    };
    operationsLink.sendE2eSignal = [this](QString content, E2eSignalKind kind, QString peer,
                                          std::optional<qint64> madeAt) {
        return e2e_->sendSignalNow(std::move(content),
                                   kind == E2eSignalKind::edit ? e2e::E2eKind::edit : e2e::E2eKind::reaction,
                                   std::move(peer), madeAt);
    };
    operations_ = std::make_unique<MessageOperations>(database_, clock_, ownBareJid_, std::move(operationsLink));

    PushInbox::Link pushLink;
    pushLink.clientCreated = [this] { return clientCreated(); };
    pushLink.sessionReady = sessionReady;
    pushLink.activeConversation = [this] { return archive_->conversationInSight(); };
    pushLink.setInBackgroundSync = [this](bool on) { setInBackgroundSync(on); };
    pushLink.setBackgroundConnect = [this](bool on) { setBackgroundConnect(on); };
    pushLink.connect = [this] {
        initialize();
        connection_->startLibraryConnect();
    };
    pushLink.waitUntilSession = [this](std::chrono::milliseconds limit) { return waitUntilSession(limit); };
    pushLink.syncDeletedConversations = [this] { return deletions_->syncDeletedConversationsFromServer(); };
    pushLink.requestHistory = [this](std::optional<QString> since) {
        return requestHistorySince(archive_.get(), std::move(since));
    };
    pushLink.scheduleReconnect = [this] { connection_->scheduler().scheduleReconnect(false); };
    pushLink.cancelChatStateTimers = [this] { presence_->cancelComposingTimers(); };
    pushLink.ownReadMarks = [this] { return readMarks_->ownReadMarks(); };
    pushLink.sendRawWhenSessionReady = [this](QString xml) { return sendRawWhenSessionReady(std::move(xml)); };
    pushLink.ensureE2eBootstrapped = [this] {
        runDetached(e2e_->ensureBootstrapped(), QStringLiteral("[e2e] bootstrap"));
    };
    pushLink.ingestPushE2e = [this](QString payload, QString id) {
        return e2e_->ingestPush(std::move(payload), std::move(id));
    };
    pushInbox_ = std::make_unique<PushInbox>(database_, clock_, ownBareJid_, std::move(pushLink));

    admin_ = std::make_unique<XmppAdminService>(ownBareJid_, rawIqFunction(), clock_);

    keeper_ = std::make_unique<InboundKeeper>(
        database_, clock_,
        [this](sorvo::XmlElement stanza, qint64 arrivalSeq) {
            return routeMessage(std::move(stanza), arrivalSeq, std::nullopt);
        },
        [this](bool holding) { archive_->holdLiveTail(holding); },
        // A resumed stream brings again what the count the server was told does not cover.
        [this] { connection_->scheduler().reconnectNow(); }, keepLimits_);
    QObject::connect(&database_, &ChatDatabase::storageFullChanged, this,
                     [this](bool full) { keeper_->storageFullChanged(full); });
}

// ---- the start of a session --------------------------------------------------------------------

// After the connection's presence and carbons: re-subscription, "connected" and the encryption
// bootstrap start at once; deletion sync, tombstone pruning, archive sync and the outbox flush
// follow one after the other.
void XmppService::onSessionStarted()
{
    runDetached(presence_->resubscribeConversations(), QStringLiteral("[session] re-subscription"));
    announce(XmppEvent(XmppEventType::connected));
    // Before the bootstrap, whose end drains too: nothing is decrypted ahead of the catch-up.
    e2e_->holdDrainForCatchUp();
    archive_->sessionStarted();
    if (!bootstrapStarted_) {
        bootstrapStarted_ = true;
        startEncryptionBootstrap();
    }
    runDetached(catchUpChain(), QStringLiteral("[session] catch-up"));
}

QCoro::Task<> XmppService::catchUpChain()
{
    // One step after the other; a step that fails is logged and the next one still runs.
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<> deletions = swallowing(syncServerDeletions(), QStringLiteral("[session] deletion sync"));
    co_await std::move(deletions);
    if (!guard)
        co_return;
    QCoro::Task<> pruning =
        swallowing(database_.pruneTombstonedSessions(), QStringLiteral("[session] tombstone prune"));
    co_await std::move(pruning);
    if (!guard)
        co_return;
    QCoro::Task<> archive = swallowing(syncArchive(), QStringLiteral("[session] archive sync"));
    co_await std::move(archive);
    if (!guard)
        co_return;
    archive_->catchUpStepEnded();
    // A session lost during its catch-up leaves the drain waiting for the next one's.
    if (isSessionReady())
        e2e_->catchUpEnded();
    flushedSession_ = sessionEpoch();
    runDetached(flushPending(), QStringLiteral("[outbox] flush"));
}

void XmppService::encryptionAttached()
{
    // The session's outbox flush ran before the encryption road was up, and left every encrypted
    // message it tried queued: nothing else would send them before the next session.
    if (isSessionReady() && flushedSession_ == sessionEpoch())
        runDetached(flushPending(), QStringLiteral("[outbox] flush"));
}

namespace {

// A message is taken as the library read it off the stream rather than written out again from
// its payloads and read once more: every message is read at once for its encrypted payload, and
// a catch-up brings thousands. The "to" the library fills in on a message without one is filled
// in here too. A message that did not come off the stream is written out.
sorvo::XmlElement receivedElement(sorvo::Message &message)
{
    if (!message.received)
        return message.toXML();
    sorvo::XmlElement stanza = std::move(*std::exchange(message.received, std::nullopt));
    if (!stanza.hasAttribute(u"to") && message.to && !message.to->isEmpty())
        stanza.setAttribute(QStringLiteral("to"), message.to->full());
    return stanza;
}

// An error reply whose condition is temporary (RFC 6120 8.3.2: type "wait").
bool isErrorToWaitOn(const sorvo::XmlElement &stanza)
{
    if (stanza.attributeValue(u"type") != u"error")
        return false;
    const sorvo::XmlElement *error = stanza.firstChildElement(u"error");
    return error && error->attributeValue(u"type") == u"wait";
}

} // namespace

void XmppService::onMessage(const std::shared_ptr<sorvo::Message> &message)
{
    if (!message)
        return;
    std::optional<sorvo::XmlElement> stanza;
    try {
        stanza = receivedElement(*message);
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[inbound] unreadable message dropped: ") + QString::fromUtf8(e.what()));
        return;
    }
    // A message of ours that the server could not store for now (its disk full) comes back as an
    // error to wait on: it goes back to the outbox and is sent again later.
    if (isErrorToWaitOn(*stanza)) {
        outbound_->refusedForNow(stanza->attributeValue(u"from"), stanza->attributeValue(u"id"));
        return;
    }
    // A pushed device list belongs to the encryption layer, before any reader of chat traffic.
    if (dispatcher_->offerCallSignal(*stanza, inboundContext()) || dispatcher_->offerDeviceListUpdate(*stanza) ||
        dispatcher_->offerDeviceLink(*stanza))
        return;
    // The place among messages of the same time is taken now, in the order stanzas arrive: the
    // encrypted road may wait for a device list before it queues its stanza.
    const qint64 arrivalSeq = archive_->arrivalSeqFor(*stanza, inboundContext());
    std::optional<QString> archiveQuery = StanzaParser::trustedArchiveQueryId(*stanza, inboundContext());
    // Held ones whose hand-on can no longer come (no query runs) go first.
    if (!heldStanzas_.empty() && archiveQueries_.isEmpty())
        handOnHeldStanzas();
    // A live message counts as handled for the server only once it is stored: until then the
    // server keeps it and can send it again. An archive result needs no such care: the archive
    // keeps it, and the catch-up cursor moves only over what was stored. Nor does a live one held
    // behind a page's results: the count is in order, so holding its share back would hold back
    // every result after it until the page ends; the archive keeps it too, and the live tail
    // moves only once it is stored.
    const bool held = archiveQuery || !heldStanzas_.empty();
    sorvo::InboundAckPtr ack;
    if (!held && client())
        ack = client()->transport().deferInboundAck();
    if (held) {
        heldStanzas_.push_back(HeldStanza{std::move(*stanza), arrivalSeq, std::move(archiveQuery), std::move(ack)});
        return;
    }
    routeDetached(std::move(*stanza), arrivalSeq, std::nullopt, std::move(ack));
}

void XmppService::routeDetached(sorvo::XmlElement stanza, qint64 arrivalSeq, std::optional<QString> archiveQuery,
                                sorvo::InboundAckPtr ack)
{
    if (!archiveQuery) {
        runDetached(keeper_->receive(std::move(stanza), arrivalSeq, std::move(ack)), QStringLiteral("[inbound]"));
        return;
    }
    runDetached(routeArchived(std::move(stanza), arrivalSeq, std::move(archiveQuery)), QStringLiteral("[inbound]"));
}

QCoro::Task<> XmppService::routeArchived(sorvo::XmlElement stanza, qint64 arrivalSeq,
                                         std::optional<QString> archiveQuery)
{
    const sorvo::OwnerGuard guard(lifetime_);
    try {
        QCoro::Task<> routing = routeMessage(std::move(stanza), arrivalSeq, std::move(archiveQuery));
        co_await std::move(routing);
    } catch (...) {
        // The archive keeps it: the walk that brought it must not count it as fetched.
        if (guard)
            archive_->archiveWriteFailed();
        throw;
    }
}

void XmppService::handOnHeldStanzas()
{
    // Each is routed as far as its first wait before the next starts, so the store is asked in
    // the order they came.
    std::deque<HeldStanza> held = std::exchange(heldStanzas_, {});
    for (HeldStanza &stanza : held)
        routeDetached(std::move(stanza.stanza), stanza.arrivalSeq, std::move(stanza.archiveQuery),
                      std::move(stanza.ack));
}

namespace {

InboundContext answeringContext(const QString &ownBareJid, const ArchiveQueryLookup &answered)
{
    return InboundContext{ownBareJid, &answered};
}

} // namespace

// The encrypted road takes what it can read as its own; everything else is plain traffic. A stanza
// without an encrypted payload passes without a wait, so plain traffic keeps its order. An archive
// result is believed as it was when it came: its query may have ended since.
QCoro::Task<> XmppService::routeMessage(sorvo::XmlElement stanza, qint64 arrivalSeq,
                                        std::optional<QString> archiveQuery)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const ArchiveQueryAnswered answered(std::move(archiveQuery));
    QCoro::Task<bool> taking = e2e_->takeEncrypted(stanza, arrivalSeq, &answered);
    const bool taken = co_await std::move(taking);
    if (taken || !guard)
        co_return;
    std::optional<XmppEvent> event;
    try {
        event = StanzaParser::fromElement(stanza, answeringContext(ownBareJid_, answered));
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[inbound] unreadable message dropped: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!event)
        co_return;
    event->arrivalSeq = arrivalSeq;
    QCoro::Task<> dispatching = dispatchInbound(std::move(*event));
    co_await std::move(dispatching);
}

// ---- joining a second device ---------------------------------------------------------------------

QCoro::Task<std::optional<e2e::LinkingOffer>> XmppService::startDeviceLink()
{
    return e2e_->startDeviceLink();
}

QCoro::Task<bool> XmppService::requestDeviceLink(e2e::LinkingOffer offer, e2e::LinkingEphemeral ephemeral)
{
    return e2e_->requestDeviceLink(std::move(offer), std::move(ephemeral));
}

QCoro::Task<bool> XmppService::completeDeviceLink(e2e::LinkingOffer offer, e2e::LinkingEphemeral ephemeral)
{
    return e2e_->completeDeviceLink(std::move(offer), std::move(ephemeral));
}

QCoro::Task<bool> XmppService::isE2eProvisioned()
{
    return e2e_->isProvisioned();
}

// ---- forwarded to the parts ---------------------------------------------------------------------

void XmppService::initialize()
{
    connection_->initialize();
}

QCoro::Task<> XmppService::connect()
{
    return connection_->connect();
}

void XmppService::retryConnect()
{
    connection_->retryConnect();
}

void XmppService::onSystemResume()
{
    connection_->onSystemResume();
}

QCoro::Task<> XmppService::disconnect()
{
    return connection_->disconnect();
}

QCoro::Task<bool> XmppService::waitUntilSession(std::optional<std::chrono::milliseconds> limit)
{
    return connection_->waitUntilSession(limit);
}

void XmppService::sendRaw(const QString &xml)
{
    connection_->sendRaw(xml);
}

QCoro::Task<> XmppService::sendRawWhenSessionReady(QString xml)
{
    return connection_->sendRawWhenSessionReady(std::move(xml));
}

QCoro::Task<std::optional<sorvo::XmlElement>> XmppService::sendIqXml(QString xml, QString id)
{
    return iq_->sendIqXml(std::move(xml), std::move(id));
}

RawIqFunction XmppService::rawIqFunction()
{
    return iq_->rawIqFunction();
}

QCoro::Task<QList<SearchResult>> XmppService::searchUsers(QString query)
{
    return iq_->searchUsers(std::move(query));
}

void XmppService::broadcastStatus(std::optional<QString> show, std::optional<QString> standardId,
                                  std::optional<QString> statusText, bool birthday, std::optional<QString> xstatusDesc,
                                  std::optional<QString> xstatusId)
{
    presence_->broadcastStatus(std::move(show), std::move(standardId), std::move(statusText), birthday,
                               std::move(xstatusDesc), std::move(xstatusId));
}

void XmppService::subscribePresence(const QString &jid)
{
    presence_->subscribePresence(jid);
}

void XmppService::sendChatState(const QString &to, const QString &state)
{
    presence_->sendChatState(to, state);
}

void XmppService::sendSignal(const QString &xml)
{
    sendRaw(xml);
}

QString XmppService::callFingerprintContent(const QString &sessionId, const QString &fingerprint)
{
    sorvo::XmlElement element(QStringLiteral("fingerprint"), wire::kCall);
    element.setAttribute(QStringLiteral("session"), sessionId);
    element.setAttribute(QStringLiteral("value"), fingerprint);
    return element.toString();
}

void XmppService::sendCallFingerprint(const QString &peer, const QString &sessionId, const QString &fingerprint)
{
    const QString to = normalizeJid(peer);
    if (to.isEmpty())
        return;
    e2e_->sendSignal(callFingerprintContent(sessionId, fingerprint), e2e::E2eKind::call, to);
}

QCoro::Task<> XmppService::refreshCallHistory(QString jid)
{
    return archive_->refreshCallHistory(std::move(jid));
}

QCoro::Task<> XmppService::applyChatState(XmppEvent event)
{
    return presence_->applyChatState(std::move(event));
}

void XmppService::clearComposing(const QString &jid)
{
    presence_->clearComposing(jid);
}

QCoro::Task<ChatMessage> XmppService::sendMessage(QString to, QString body, SendOptions options)
{
    return outbound_->sendMessage(std::move(to), std::move(body), std::move(options));
}

void XmppService::resendMessage(ChatMessage message)
{
    outbound_->resendMessage(std::move(message));
}

void XmppService::flushPendingForPeer(QString peer, bool ignoreWindow)
{
    outbound_->flushPendingForPeer(std::move(peer), ignoreWindow);
}

QCoro::Task<int> XmppService::flushPendingOutbound(std::chrono::milliseconds timeout)
{
    return outbound_->flushPendingOutbound(timeout);
}

QCoro::Task<> XmppService::handBacksSettled()
{
    return outbound_->handBacksSettled();
}

// ---- media --------------------------------------------------------------------------------------

QCoro::Task<ChatMessage> XmppService::sendMedia(QString to, QByteArray bytes, QString fileName, QString localPath,
                                                QString mime, MediaSendOptions options)
{
    return media_->sendMedia(std::move(to), std::move(bytes), std::move(fileName), std::move(localPath),
                             std::move(mime), std::move(options));
}

QCoro::Task<std::optional<ChatMessage>> XmppService::sendVoiceMessage(QString to, QString filePath)
{
    return media_->sendVoiceMessage(std::move(to), std::move(filePath));
}

QCoro::Task<std::optional<QString>> XmppService::uploadFile(QByteArray bytes, QString fileName, QString contentType,
                                                            std::function<void(double)> onProgress)
{
    return media_->uploadFile(std::move(bytes), std::move(fileName), std::move(contentType), std::move(onProgress));
}

void XmppService::reuploadMedia(ChatMessage message)
{
    media_->reuploadMedia(std::move(message));
}

// ---- the seams' defaults ------------------------------------------------------------------------

QCoro::Task<> XmppService::syncServerDeletions()
{
    QCoro::Task<> syncing = deletions_->syncDeletedConversationsFromServer();
    co_await std::move(syncing);
}

QCoro::Task<> XmppService::syncArchive()
{
    QCoro::Task<> syncing = archive_->syncHistory();
    co_await std::move(syncing);
}

QCoro::Task<> XmppService::dispatchInbound(XmppEvent event)
{
    const sorvo::OwnerGuard guard(lifetime_);
    // A live message moves the catch-up's live tail only once it is stored: one that found no
    // room must still be fetched by the next catch-up if the program ends before it is stored.
    std::optional<XmppEvent> live;
    if (event.fromArchive)
        archive_->noteEvent(event);
    else
        live = event;
    QCoro::Task<> handling = dispatcher_->handleIncoming(std::move(event));
    co_await std::move(handling);
    if (guard && live)
        archive_->noteEvent(*live);
}

void XmppService::startPushInboxImport()
{
    runDetached(pushInbox_->ingestPushInbox(), QStringLiteral("[push] inbox import"));
}

void XmppService::dispatchRetract(const QString &localId)
{
    operations_->dispatchRetract(localId);
}

void XmppService::flushPendingRetractionsAndReactions()
{
    operations_->flushPending();
}

QCoro::Task<> XmppService::flushPending()
{
    return outbound_->flushPending();
}

void XmppService::startEncryptionBootstrap()
{
    runDetached(e2e_->ensureBootstrapped(), QStringLiteral("[e2e] bootstrap"));
}

void XmppService::cancelEncryptionTimers()
{
    // The connection may report its stop while the service goes, after the road is gone.
    if (e2e_)
        e2e_->cancelTimers();
}

QCoro::Task<bool> XmppService::submitRecoveryPhrase(QString phrase)
{
    return e2e_->submitRecoveryPhrase(std::move(phrase));
}

QCoro::Task<int> XmppService::restoreFromRecoveryPhrase(QString phrase)
{
    return e2e_->restoreFromRecoveryPhrase(std::move(phrase));
}

QCoro::Task<DeliveryAttempt> XmppService::deliverE2eOnce(QString peer, ChatMessage message)
{
    return e2e_->deliverOnce(std::move(peer), std::move(message));
}

} // namespace varnel
