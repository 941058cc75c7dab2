// XmppService: the layers it owns and drives, and the seams they fill.
#include "varnel/service/xmpp_service.h"

#include "varnel/service/archive_sync.h"
#include "varnel/service/deletion_sync.h"
#include "varnel/service/inbound_dispatcher.h"
#include "varnel/service/message_operations.h"
#include "varnel/service/push_inbox.h"
#include "varnel/service/xmpp_admin_service.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/stanza/message.h"

#include <QUuid>

namespace varnel {

namespace {

// Each call gives a fresh random UUID in 36 characters, hyphens kept and braces dropped, so two
// requests in flight never share an id.
QString newRequestId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Both parameters are taken by value, so the coroutine frame keeps its own copy of since after the
// calling lambda has returned. The archive pointer is only borrowed, so the ArchiveSync has to
// outlive the request.
QCoro::Task<> requestHistorySince(ArchiveSync *archive, std::optional<QString> since)
{
    ArchiveHistoryRequest request;
    request.since = std::move(since);
    QCoro::Task<bool> requesting = archive->requestHistory(std::move(request));
    co_await std::move(requesting);
}

} // namespace

// Build order matters only where a component is used during construction. The lambdas capture this
// and read archive_, readMarks_ or deletions_ when called, so the dispatcher can be given hooks
// into layers that do not exist yet. In return, no such hook may run before this method has filled
// those members.
void XmppService::createComponents()
{
    // Evaluated anew at each call, and false until initialize() has created the client. Each link
    // stores its own copy.
    const auto sessionReady = [this] { return clientCreated_ && isSessionReady(); };
    // A queued plain send on the library's road; nothing without a client.
    const auto sendMessageStanza = [this](std::shared_ptr<sorvo::Message> stanza) {
        if (sorvo_)
            sorvo_->send(std::move(stanza));
    };

    ReadMarks::Link readLink;
    readLink.sessionReady = sessionReady;
    // Captures the sender by value because the local lambda is gone once this method returns. The
    // element is parsed back into a Message, the type the sender takes.
    readLink.sendPlain = [sendMessageStanza](const sorvo::XmlElement &stanza) {
        sendMessageStanza(std::make_shared<sorvo::Message>(sorvo::Message::fromXML(stanza)));
    };
    readLink.sendReadSync = [this](const QString &peer, qint64 badge) {
        // The callback receives peer before badge, while pushSyncReadIq takes badge first. The
        // send runs detached, so marking something read does not wait for it.
        runDetached(sendRawWhenSessionReady(pushSyncReadIq(badge, peer, newRequestId())),
                    QStringLiteral("[push] read sync"));
    };
    readMarks_ = std::make_unique<ReadMarks>(database_, ownBareJid_, std::move(readLink));

    InboundDispatcher::Hooks hooks;
    hooks.activeConversation = [this] { return archive_->activeConversation(); };
    hooks.ownReadMark = [this](const QString &bareJid) { return readMarks_->ownReadMark(bareJid); };
    hooks.inBackgroundSync = [this] { return inBackgroundSync_; };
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
    dispatcher_ = std::make_unique<InboundDispatcher>(database_, clock_, ownBareJid_, std::move(hooks));

    ArchiveSync::Link archiveLink;
    archiveLink.sessionReady = sessionReady;
    // Uses sorvo_ directly, so a client must already exist when this is called; sessionReady is
    // the matching check.
    archiveLink.sendIq = [this](std::shared_ptr<sorvo::IQ> request, std::chrono::milliseconds timeout) {
        return sorvo_->transport().sendIQ(std::move(request), timeout);
    };
    // queuesOf dereferences dispatcher_ right here, not later through a lambda, so the dispatcher
    // must be built before the archive.
    archive_ = std::make_unique<ArchiveSync>(database_, clock_, ownBareJid_, archiveQueries_, std::move(archiveLink),
                                             ArchiveSync::queuesOf(*dispatcher_));
    QObject::connect(archive_.get(), &ArchiveSync::archiveSyncing, this, &XmppService::archiveSyncing);

    DeletionSync::Link deletionLink;
    deletionLink.sessionReady = sessionReady;
    deletionLink.rawIq = rawIqFunction();
    deletionLink.conversationWiped = [this](const QString &peer) { archive_->clearActiveConversationIf(peer); };
    deletions_ = std::make_unique<DeletionSync>(database_, clock_, ownBareJid_, std::move(deletionLink));

    MessageOperations::Link operationsLink;
    // Differs from sessionReady while offline: after initialize() but before the stream is
    // negotiated, this returns true and sessionReady returns false.
    operationsLink.clientCreated = [this] { return clientCreated_; };
    operationsLink.sessionReady = sessionReady;
    operationsLink.send = sendMessageStanza;
    operationsLink.deliver = [this](QString peer, ChatMessage message, bool restoreConversation) {
        return deliver(std::move(peer), std::move(message), restoreConversation);
    };
    operations_ = std::make_unique<MessageOperations>(database_, clock_, ownBareJid_, std::move(operationsLink));

    PushInbox::Link pushLink;
    pushLink.clientCreated = [this] { return clientCreated_; };
    pushLink.sessionReady = sessionReady;
    pushLink.activeConversation = [this] { return archive_->activeConversation(); };
    // The flag is shared: the dispatcher's hook reads it, and the drop and system resume handlers
    // pass it to the scheduler.
    pushLink.setInBackgroundSync = [this](bool on) { setInBackgroundSync(on); };
    pushLink.setBackgroundConnect = [this](bool on) { setBackgroundConnect(on); };
    // initialize() comes first because startLibraryConnect() does nothing without a client; with
    // an existing client it returns at once. This path skips XmppService::connect(), so
    // scheduler_.begin() is not run.
    pushLink.connect = [this] {
        initialize();
        startLibraryConnect();
    };
    pushLink.waitUntilSession = [this](std::chrono::milliseconds limit) { return waitUntilSession(limit); };
    pushLink.syncDeletedConversations = [this] { return deletions_->syncDeletedConversationsFromServer(); };
    pushLink.requestHistory = [this](std::optional<QString> since) {
        return requestHistorySince(archive_.get(), std::move(since));
    };
    // A drop during a background sync does not arm the back-off, so the push side needs its own
    // way to ask for a reconnect.
    pushLink.scheduleReconnect = [this] { scheduler_.scheduleReconnect(false); };
    pushLink.cancelChatStateTimers = [this] { cancelComposingTimers(); };
    pushLink.sendRawWhenSessionReady = [this](QString xml) { return sendRawWhenSessionReady(std::move(xml)); };
    pushInbox_ = std::make_unique<PushInbox>(database_, clock_, ownBareJid_, std::move(pushLink));

    admin_ = std::make_unique<XmppAdminService>(ownBareJid_, rawIqFunction(), clock_);
}

// First step of catchUpChain(), which waits for it before pruning tombstones. An exception passes
// through the co_await to the caller, where swallowing() logs it.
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

void XmppService::dispatchInbound(XmppEvent event)
{
    // Must come before the next line, which moves the event away. Handling then runs detached, so
    // onMessage() may return before it has finished.
    archive_->noteEvent(event);
    runDetached(dispatcher_->handleIncoming(std::move(event)), QStringLiteral("[inbound]"));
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
    // Covers only what MessageOperations holds; the outbox flush at the end of catchUpChain() is
    // the service's own flushPending().
    operations_->flushPending();
}

} // namespace varnel
