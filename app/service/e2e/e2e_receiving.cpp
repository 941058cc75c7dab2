// The receiving road: an encrypted stanza is written to the store's inbound queue first and
// decrypted later by the drain, one pass at a time; the drain calls back here to build the stored
// message, apply control messages, hand call signals on and repair wedged sessions.

#include "varnel/service/e2e/e2e_manager.h"

#include "varnel/e2e/e2e_inbox_drain.h"
#include "varnel/e2e/e2e_otk_client.h"
#include "varnel/service/archive/archive_sync.h"
#include "varnel/service/archive/deletion_sync.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/e2e/e2e_device_lists.h"
#include "varnel/service/inbound/call_signal_parser.h"
#include "varnel/service/inbound/inbound_dispatcher.h"
#include "varnel/service/inbound/stanza_parser.h"
#include "varnel/service/outbound/outbound_stanzas.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/jid_helpers.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_parser.h"

#include <QDateTime>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace varnel {

namespace {

const QString kDecryptOk = QStringLiteral("ok");
const QString kPlacedMeanwhile = QStringLiteral("[e2e] an archive copy moves a message committed meanwhile");

// A stored copy is the stanza's only when it lies in the same conversation and direction: an id
// alone is the sender's to choose, and must not let anyone restamp another chat.
bool isStoredCopy(const ChatMessage &stored, const e2e::E2eStanzaContext &context, const QString &own)
{
    const bool outgoing = sameBareJid(bareJid(context.from), own);
    const QString chat = outgoing ? bareJid(context.to) : bareJid(context.from);
    if (stored.isOutgoing != outgoing || !sameBareJid(stored.chatJid, chat))
        return false;
    return context.fromSelf || stored.decryptState == kDecryptOk;
}

// isStoredCopy for the store's writer thread, over copies of what it reads.
std::function<bool(const ChatMessage &)> storedCopyTest(const e2e::E2eStanzaContext &context, const QString &own)
{
    e2e::E2eStanzaContext copy;
    copy.from = context.from;
    copy.to = context.to;
    copy.fromSelf = context.fromSelf;
    return [copy = std::move(copy), own](const ChatMessage &stored) { return isStoredCopy(stored, copy, own); };
}

// The call signal in a decrypted envelope of kind call. Content that does not read (or declares a
// document type or entities) is dropped here, never passed on.
std::optional<IncomingCallSignal> readCallSignal(const e2e::E2eEnvelope &envelope, const InboundCiphertext &row,
                                                 const InboundContext &context)
{
    try {
        return CallSignalParser::fromEncryptedContent(envelope.content, row.fromJid, context);
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[call] unreadable encrypted signal from ") + row.fromJid +
                            QStringLiteral(" dropped: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// The decrypted envelope as the message stanza its sender would have sent in the clear, so the
// plain parser reads it by exactly the plain rules. The meta values are the checked ones.
sorvo::XmlElement innerStanza(const e2e::E2eEnvelope &envelope)
{
    sorvo::XmlElement out(QStringLiteral("message"), sorvo::ns::kClient);
    out.setAttribute(QStringLiteral("type"), QStringLiteral("chat"));
    out.setAttribute(QStringLiteral("to"), envelope.meta.to);
    out.setAttribute(QStringLiteral("from"), envelope.meta.from);
    out.setAttribute(QStringLiteral("id"), envelope.meta.id);
    sorvo::XmlElement origin(QStringLiteral("origin-id"), sorvo::ns::kSid);
    origin.setAttribute(QStringLiteral("id"), envelope.meta.id);
    out.appendElement(std::move(origin));
    if (envelope.contentElement) {
        // Each child as its text would read back on its own: prefixes declared further up come
        // along, unprefixed names take the message's namespace.
        for (const sorvo::XmlElement *child : envelope.contentElement->childElements())
            out.appendElement(child->detachedCopy());
        return out;
    }
    const sorvo::XmlElement content = sorvo::parseXmlContent(QStringLiteral("content"), envelope.content);
    for (const sorvo::XmlElement *child : content.childElements())
        out.appendElement(*child);
    return out;
}

QCoro::Task<bool> notTaken()
{
    co_return false;
}

QCoro::Task<bool> failedTaking(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return false;
}

} // namespace

// ---- queueing -----------------------------------------------------------------------------------

QCoro::Task<bool> E2eManager::takeEncrypted(const sorvo::XmlElement &stanza, std::optional<qint64> arrivalSeq,
                                            const ArchiveQueryLookup *archiveLookup)
{
    // A plain function: what the task needs is read off the stanza now, so that the caller's
    // stanza (every archived one of a catch-up) need not be copied into it.
    std::optional<e2e::E2eStanzaContext> context;
    try {
        const ArchiveQueryLookup &queries = archiveLookup ? *archiveLookup : service_.archiveQueries();
        context = e2e::extractE2eContext(stanza, ownBareJid(),
                                         [&queries](const QString &queryId) { return queries.isOutstanding(queryId); });
        if (context) {
            context->arrivalSeq = arrivalSeq.value_or(0);
            // An archived copy counts for the archive sync's paging like a plain one.
            const sorvo::XmlElement *result = stanza.firstChildElement(u"result");
            context->fromArchive = result && result->namespaceUri() == sorvo::ns::kMam;
        }
    } catch (...) {
        return failedTaking(std::current_exception());
    }
    if (!context)
        return notTaken();
    return takeContext(std::move(*context));
}

QCoro::Task<bool> E2eManager::takeContext(e2e::E2eStanzaContext context)
{
    const sorvo::OwnerGuard guard(lifetime_);
    // Numbered before the first wait: a reach the catch-up reports later waits for this one.
    const quint64 taking = ++lastTaking_;
    takings_.insert(taking);
    context.receivedMs = clock_.nowMs();
    if (context.fromArchive && !context.archiveId.isEmpty() && context.serverStampMs) {
        XmppEvent archived(XmppEventType::message);
        archived.fromArchive = true;
        archived.mamId = context.archiveId;
        archived.serverTs = context.serverStampMs;
        service_.archiveSync().noteEvent(archived);
    }
    try {
        QCoro::Task<> devices = ensurePeerDevices(context.from, context.senderDeviceId);
        co_await std::move(devices);
        if (guard) {
            QCoro::Task<> ingesting = ingest(std::move(context));
            co_await std::move(ingesting);
        }
    } catch (...) {
        if (guard)
            takingEnded(taking);
        throw;
    }
    if (guard)
        takingEnded(taking);
    co_return true;
}

QCoro::Task<> E2eManager::ingest(e2e::E2eStanzaContext context)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString own = ownBareJid();
    const QString sender = bareJid(context.from);
    if (context.fromSelf && context.originId.isEmpty())
        co_return;

    InboundCiphertext row;
    row.dedupeKey = e2e::e2eDedupeKey(sender, context.originId);
    row.fromJid = context.from;
    row.senderDeviceId = context.senderDeviceId;
    row.toJid = context.to;
    row.encryptedXml = context.encryptedXml;
    if (!context.archiveId.isEmpty())
        row.mamId = context.archiveId;
    row.serverOrder = context.serverStampMs.value_or(context.receivedMs.value_or(clock_.nowMs()));
    row.isControl = context.pushNone;
    row.arrivalSeq = context.arrivalSeq;
    // A message stored already (its echo, or a copy decrypted before) is not queued again: it only
    // takes the server's stamp. The look-up runs in the queueing's own write.
    QCoro::Task<ChatDatabase::InboundEnqueued> enqueueing =
        database().enqueueUnlessStored(row, context.fromArchive, context.originId, storedCopyTest(context, own));
    std::optional<ChatMessage> stored;
    bool queued = false;
    {
        ChatDatabase::InboundEnqueued outcome = co_await std::move(enqueueing);
        stored = std::move(outcome.stored);
        queued = outcome.queued;
    }
    if (!guard)
        co_return;
    if (stored) {
        if (adoptServerStamp(*stored, context)) {
            QCoro::Task<ChatMessage> storing =
                database().upsertMessage(*stored, UpsertOptions{.archivePlace = context.fromArchive});
            co_await std::move(storing);
        }
        co_return;
    }
    // Queued or moved to the archive's stamp and place just now.
    if (context.fromArchive && drainHeld_)
        walkedRows_.insert(row.dedupeKey);
    if (!queued) {
        // The drain may have committed the message after the look-up above and before the queue
        // answered: the queue then moves nothing, and the stored copy takes the archive's stamp
        // and place as it would have had the look-up found it. Otherwise it keeps its live place
        // behind messages of its second that the same page did move, out of its sender's order.
        if (context.fromArchive && !context.originId.isEmpty()) {
            QCoro::Task<std::optional<ChatMessage>> reloading = database().getByLocalId(context.originId);
            std::optional<ChatMessage> committed = co_await std::move(reloading);
            if (guard && committed && isStoredCopy(*committed, context, own) && adoptServerStamp(*committed, context)) {
                sorvo::Log::debug(kPlacedMeanwhile);
                UpsertOptions placing;
                placing.archivePlace = true;
                QCoro::Task<ChatMessage> storing = database().upsertMessage(*committed, placing);
                co_await std::move(storing);
            }
        }
        co_return;
    }
    // What comes live is confirmed to the sender message by message. What a session's catch-up
    // walks is confirmed once per conversation when the catch-up is over (acknowledgeCaughtUp):
    // a receipt for every message read from the archive would each be encrypted and written, for
    // messages their sender counted as sent when the server took them. Other archive reads (a
    // chat paged back) confirm nothing.
    if (!context.fromArchive && !row.isControl)
        liveRows_.insert(row.dedupeKey);
    else if (drainHeld_ && !row.isControl)
        caughtUpRows_.insert(row.dedupeKey);
    scheduleDrain();
}

bool E2eManager::adoptServerStamp(ChatMessage &message, const e2e::E2eStanzaContext &context)
{
    bool changed = false;
    if (!context.archiveId.isEmpty() && (!message.stanzaId || message.stanzaId->isEmpty())) {
        message.stanzaId = context.archiveId;
        changed = true;
    }
    // The place rule of ChatMessage: a copy stored live moves to the archive's stamp and place
    // among the messages of its second; the same entry met again by a later walk, or a re-sent
    // copy archived seconds later, moves nothing.
    if (message.settlePlace(context.serverStampMs, context.fromArchive ? context.arrivalSeq : 0))
        changed = true;
    // An own message the server hands back (a note's echo, the archive's copy) is on the server:
    // sent, as its acknowledgement says, whichever of the two is written last.
    if (message.isOutgoing && message.raiseDeliveryStatus(DeliveryStatus::kSent))
        changed = true;
    return changed;
}

QCoro::Task<> E2eManager::ingestPush(QString xml, QString expectedId)
{
    const sorvo::OwnerGuard guard(lifetime_);
    try {
        const sorvo::XmlElement stanza = sorvo::parseXmlDocument(xml);
        // A pushed stanza is never an archive result of ours.
        const std::optional<e2e::E2eStanzaContext> context =
            e2e::extractE2eContext(stanza, ownBareJid(), [](const QString &) { return false; });
        if (!context || context->fromSelf || context->originId.isEmpty() || context->originId != expectedId)
            co_return;
        QCoro::Task<> devices = ensurePeerDevices(context->from, context->senderDeviceId);
        co_await std::move(devices);
        if (!guard)
            co_return;
        QCoro::Task<> ingesting = ingest(*context);
        co_await std::move(ingesting);
    } catch (...) {
        sorvo::Log::debug(QStringLiteral("[push] e2e ingest failed: ") + sorvo::errorText(std::current_exception()));
    }
}

// ---- the drain loop -------------------------------------------------------------------------------

void E2eManager::holdDrainForCatchUp()
{
    drainHeld_ = true;
    // Rows an earlier session's catch-up queued that never committed (dropped, given up) would
    // hold this one's acknowledgement back.
    caughtUpRows_.clear();
    // What an earlier walk reached says nothing about this one's.
    reachesWaiting_.clear();
    catchUpReach_.reset();
    walkedRows_.clear();
}

void E2eManager::catchUpEnded()
{
    if (!std::exchange(drainHeld_, false))
        return;
    reachesWaiting_.clear();
    catchUpReach_.reset();
    walkedRows_.clear();
    scheduleDrain();
}

void E2eManager::catchUpReached(qint64 ms, qint64 arrivalSeq)
{
    if (!drainHeld_)
        return;
    reachesWaiting_.emplace_back(lastTaking_, Reach(ms, arrivalSeq));
    applyReaches();
}

void E2eManager::takingEnded(quint64 taking)
{
    takings_.erase(taking);
    if (!reachesWaiting_.empty())
        applyReaches();
}

void E2eManager::applyReaches()
{
    // A reach holds once every stanza taken before it was reported is queued: the results of
    // its pages among them.
    bool moved = false;
    while (!reachesWaiting_.empty() && (takings_.empty() || *takings_.begin() > reachesWaiting_.front().first)) {
        const Reach reach = reachesWaiting_.front().second;
        reachesWaiting_.pop_front();
        if (!catchUpReach_ || reach > *catchUpReach_) {
            catchUpReach_ = reach;
            moved = true;
        }
    }
    if (moved)
        scheduleDrain();
}

bool E2eManager::heldDrainAdmits(const InboundCiphertext &row) const
{
    if (!drainHeld_)
        return true;
    if (!catchUpReach_)
        return false;
    // A row that failed before sinks behind every fresh one and waits for the catch-up's end, as
    // all rows did.
    if (row.attempts > 0)
        return false;
    // In the store's order (time, then arrival number) up to the reach; the pages after it
    // number their rows of the reach's own time higher.
    const Reach place(row.serverOrder, row.arrivalSeq);
    return place <= *catchUpReach_ && walkedRows_.contains(row.dedupeKey);
}

void E2eManager::scheduleDrain()
{
    // The rows wait while a catch-up may still bring older messages from the archive (see
    // holdDrainForCatchUp), but for those its walk has passed; its end schedules the drain.
    if (!drain_ || (drainHeld_ && !catchUpReach_))
        return;
    // The pause gathers a burst into one pass and is counted from the last pass, not from this
    // row: a row that finds the drain quiet has waited for the transport's poll already and is
    // read at once, and the rows right behind it share the next pass. A later row does not push
    // an armed drain back, or a steady stream (a busy chat, a push import beside live traffic)
    // would hold every row until the stream paused.
    if (drainTimer_->isPending())
        return;
    std::chrono::milliseconds wait = options_.drainDelay;
    if (lastPassAt_) {
        const std::chrono::milliseconds since = clock_.steadyNow() - *lastPassAt_;
        if (since >= options_.drainDelay) {
            runDetached(runDrain(), QStringLiteral("[e2e] drain"));
            return;
        }
        wait = options_.drainDelay - since;
    }
    drainTimer_->start(wait, [this] { runDetached(runDrain(), QStringLiteral("[e2e] drain")); });
}

e2e::E2eDrainCallbacks E2eManager::drainCallbacks()
{
    e2e::E2eDrainCallbacks callbacks;
    callbacks.buildMessage = [this](e2e::E2eEnvelope envelope, InboundCiphertext row) {
        return buildMessage(std::move(envelope), std::move(row));
    };
    callbacks.buildPlaceholder = [this](const InboundCiphertext &row, const QString &state) {
        return buildPlaceholder(row, state);
    };
    callbacks.onControl = [this](e2e::E2eEnvelope envelope, InboundCiphertext row) {
        return onControl(std::move(envelope), std::move(row));
    };
    callbacks.onSignal = [this](e2e::E2eEnvelope envelope, InboundCiphertext row) {
        return onSignal(std::move(envelope), std::move(row));
    };
    callbacks.onWedged = [this](InboundCiphertext row) { return onWedged(std::move(row)); };
    callbacks.committed = [this](const ChatMessage &message, const InboundCiphertext &row) {
        onCommitted(message, row);
    };
    callbacks.pageRead = [this](QList<InboundCiphertext> rows) { return notePage(std::move(rows)); };
    return callbacks;
}

e2e::E2eDrainRun E2eManager::drainRun()
{
    e2e::E2eDrainRun run;
    // A pass that got anywhere goes on with the rest (an archive catch-up brings hundreds at
    // once); one that got nowhere ends the run, so failing rows are not retried in a tight loop.
    run.goOn = [this] {
        if ((drainHeld_ && !catchUpReach_) || !drain_)
            return false;
        drainAgain_ = false;
        lastPassAt_ = clock_.steadyNow();
        return true;
    };
    run.passCommitted = [this](const e2e::E2eDrainPass &pass) {
        // The receipts and markers the pass's messages owe, in one batch a peer.
        flushSignals();
        if (pass.handled > 0)
            scheduleBackupSoon();
        failedPasses_ = 0;
    };
    run.admits = [this](const InboundCiphertext &row) { return heldDrainAdmits(row); };
    return run;
}

QCoro::Task<> E2eManager::runDrain()
{
    const sorvo::OwnerGuard guard(lifetime_);
    if (!drain_ || !deviceId_)
        co_return;
    if (draining_) {
        drainAgain_ = true;
        co_return;
    }
    draining_ = true;
    bool failed = false;
    try {
        do {
            drainAgain_ = false;
            if (drainHeld_ && !catchUpReach_)
                break;
            lastPassAt_ = clock_.steadyNow();
            QCoro::Task<> passing = drain_->drainPasses(drainCallbacks(), ownBareJid(), *deviceId_, drainRun());
            co_await std::move(passing);
            if (!guard)
                co_return;
            // Rows queued during the run's last pass, after its page was read, start another.
        } while (drainAgain_ && drain_);
    } catch (...) {
        failed = true;
        if (guard)
            sorvo::Log::warning(QStringLiteral("[e2e] drain failed: ") + sorvo::errorText(std::current_exception()));
    }
    if (!guard)
        co_return;
    draining_ = false;
    // What a page read knew holds for that page only.
    pageIds_.reset();
    acknowledgeCaughtUp();
    flushSignals();
    if (failed)
        retryFailedDrain();
}

void E2eManager::retryFailedDrain()
{
    // A pass that failed (the store could not be read, say) leaves its rows queued: it is tried
    // again by itself, each time after a longer pause, instead of when the next stanza arrives.
    if (!drain_ || drainHeld_)
        return;
    const int doublings = std::min(failedPasses_++, kDrainRetryDoublings);
    drainTimer_->start(options_.drainDelay * (1 << doublings),
                       [this] { runDetached(runDrain(), QStringLiteral("[e2e] drain")); });
}

// ---- the drain's callbacks ----------------------------------------------------------------------

QCoro::Task<> E2eManager::notePage(QList<InboundCiphertext> rows)
{
    QStringList ids;
    ids.reserve(rows.size());
    for (const InboundCiphertext &row : std::as_const(rows)) {
        const QString id = e2e::originIdOfDedupeKey(row.dedupeKey);
        if (!id.isEmpty())
            ids.append(id);
    }
    // A catch-up's rows are new messages as a rule: one read tells for the whole page, where a
    // look-up of each row's ids on this thread would read its pages afresh after every commit.
    // The drain does not wait for it: its rows' messages are built once they are decrypted.
    auto page = std::make_shared<PageIds>();
    pageIds_ = page;
    QCoro::Task<std::optional<QSet<QString>>> reading = database().idsCarried(ids);
    fillPageIds(std::move(reading), std::move(ids), page);
    co_return;
}

QCoro::Task<> E2eManager::fillPageIds(QCoro::Task<std::optional<QSet<QString>>> reading, QStringList ids,
                                      std::shared_ptr<PageIds> page)
{
    std::optional<QSet<QString>> carried;
    try {
        carried = co_await std::move(reading);
    } catch (...) {
    }
    // A failed read leaves every row to its own look-up.
    if (carried) {
        for (const QString &id : std::as_const(ids)) {
            if (!carried->contains(id))
                page->uncarried.insert(id);
        }
    }
    page->read->complete(true);
}

QCoro::Task<ChatMessage> E2eManager::buildMessage(e2e::E2eEnvelope envelope, InboundCiphertext row)
{
    const sorvo::OwnerGuard guard(lifetime_);
    std::optional<XmppEvent> event = StanzaParser::fromElement(innerStanza(envelope), service_.inboundContext());
    if (!event || event->type != XmppEventType::message)
        throw std::runtime_error("E2E: inner content did not parse");
    event->serverTs = row.serverOrder;
    // Ids the page read found on no stored message are not looked up again, each once: after
    // this message they may be stored. A copy stored since the page was read is still found by
    // the commit, which merges into the stored row as it does for one stored after a look-up.
    const std::shared_ptr<PageIds> page = pageIds_;
    if (page && !page->read->isDone()) {
        auto reading = page->read;
        co_await *reading;
        if (!guard)
            throw std::runtime_error("E2E: the manager went away");
    }
    const QString originId = event->originId.value_or(QString());
    const QString stanzaId = event->id.value_or(QString());
    bool uncarried = false;
    if (page) {
        uncarried = (!originId.isEmpty() || !stanzaId.isEmpty()) &&
                    (originId.isEmpty() || page->uncarried.contains(originId)) &&
                    (stanzaId.isEmpty() || page->uncarried.contains(stanzaId));
        page->uncarried.remove(originId);
        page->uncarried.remove(stanzaId);
    }
    QCoro::Task<std::optional<PreparedIncoming>> preparing =
        service_.dispatcher().prepareIncoming(*event, std::nullopt, std::nullopt, uncarried);
    const std::optional<PreparedIncoming> prepared = co_await std::move(preparing);
    if (!guard || !prepared)
        throw std::runtime_error("E2E: inner content did not prepare");
    ChatMessage message = prepared->message;
    if (event->receiptRequested && !message.isOutgoing && liveRows_.contains(row.dedupeKey))
        receiptWanted_.insert(message.localId);
    else if (event->receiptRequested && !message.isOutgoing && caughtUpRows_.contains(row.dedupeKey))
        caughtUpReceiptWanted_.insert(message.localId);
    message.wireFormat = QStringLiteral("e2e");
    message.decryptState = kDecryptOk;
    message.senderDeviceId = row.senderDeviceId;
    message.arrivalSeq = row.arrivalSeq;
    message.placeSettled = row.placeSettled;
    co_return message;
}

ChatMessage E2eManager::buildPlaceholder(const InboundCiphertext &row, const QString &state) const
{
    const QString own = ownBareJid();
    const QString sender = bareJid(row.fromJid);
    const QString addressee = bareJid(row.toJid);
    const bool outgoing = sameBareJid(sender, own);
    ChatMessage message;
    message.localId = e2e::originIdOfDedupeKey(row.dedupeKey);
    message.chatJid = outgoing ? (addressee.isEmpty() ? own : addressee) : sender;
    message.fromJid = outgoing ? own : sender;
    message.toJid = outgoing ? message.chatJid : own;
    message.body = QString();
    message.timestamp = row.serverOrder;
    message.serverTimestamp = row.serverOrder;
    message.isOutgoing = outgoing;
    message.wireFormat = QStringLiteral("e2e");
    message.decryptState = state;
    message.senderDeviceId = row.senderDeviceId;
    message.arrivalSeq = row.arrivalSeq;
    message.placeSettled = row.placeSettled;
    return message;
}

void E2eManager::onCommitted(const ChatMessage &message, const InboundCiphertext &row)
{
    liveRows_.remove(row.dedupeKey);
    const bool caughtUp = caughtUpRows_.remove(row.dedupeKey);
    // What the plain road does for a live message once it is stored: announce it, confirm it to
    // the sender and, in the open chat, mark it read.
    XmppEvent event(XmppEventType::message);
    event.jid = message.chatJid;
    event.body = message.body;
    event.id = message.stanzaId;
    event.originId = message.localId;
    event.localId = message.localId;
    event.attachment = message.attachment;
    event.outgoing = message.isOutgoing;
    event.serverTs = message.serverTimestamp;
    service_.announce(event);
    if (message.isOutgoing || message.localId.isEmpty())
        return;
    if (caughtUp) {
        // A receipt or marker for each of thousands of caught-up messages would be encrypted,
        // sent, archived and decrypted by the sender one by one: the newest stands for them all.
        const CaughtUpMark mark{{row.serverOrder, row.arrivalSeq}, message.localId};
        const auto keepNewest = [&](QHash<QString, CaughtUpMark> &marks) {
            const auto found = marks.constFind(message.chatJid);
            if (found == marks.constEnd() || found->first < mark.first)
                marks.insert(message.chatJid, mark);
        };
        caughtUpCommitted_ = true;
        keepNewest(caughtUpNewest_);
        if (caughtUpReceiptWanted_.remove(message.localId))
            keepNewest(caughtUpAsked_);
        return;
    }
    if (receiptWanted_.remove(message.localId))
        service_.readMarks().sendReceipt(message.chatJid, message.localId);
    if (service_.archiveSync().conversationInSight() == message.chatJid)
        service_.readMarks().markRead(message.chatJid, message.localId);
}

void E2eManager::acknowledgeCaughtUp()
{
    // A run that read some of the catch-up's rows while others are still queued (the walk's
    // last pages coming in behind the drain) waits for the run that reads the rest, so that one
    // marker goes; a run that read none of them finds the rest stuck (failing, retried later).
    const bool readSome = std::exchange(caughtUpCommitted_, false);
    if (drainHeld_ || caughtUpNewest_.isEmpty() || (readSome && !caughtUpRows_.isEmpty()) ||
        !service_.clientCreated() || !service_.isSessionReady())
        return;
    const QHash<QString, CaughtUpMark> newest = std::exchange(caughtUpNewest_, {});
    const QHash<QString, CaughtUpMark> asked = std::exchange(caughtUpAsked_, {});
    const std::optional<QString> open = service_.archiveSync().conversationInSight();
    for (auto it = newest.cbegin(); it != newest.cend(); ++it) {
        // Read covers delivered: the open conversation gets its displayed marker alone.
        if (open == it.key()) {
            service_.readMarks().markRead(it.key(), it->second);
            continue;
        }
        const auto wanted = asked.constFind(it.key());
        if (wanted != asked.constEnd())
            service_.readMarks().acknowledgeCaughtUp(it.key(), wanted->second);
    }
    sorvo::Log::debug(QStringLiteral("[e2e] caught up: %1 conversations acknowledged").arg(newest.size()));
}

QCoro::Task<> E2eManager::onControl(e2e::E2eEnvelope envelope, InboundCiphertext row)
{
    const sorvo::OwnerGuard guard(lifetime_);
    std::optional<XmppEvent> event = StanzaParser::fromElement(innerStanza(envelope), service_.inboundContext());
    if (!event)
        co_return;
    event->serverTs = row.serverOrder;
    event->madeAt = envelope.ts;
    InboundDispatcher &dispatcher = service_.dispatcher();
    switch (event->type) {
    case XmppEventType::edited: {
        QCoro::Task<> applying = dispatcher.applyEdit(*event);
        co_await std::move(applying);
        break;
    }
    case XmppEventType::reactions: {
        QCoro::Task<bool> applying = dispatcher.applyReactions(*event);
        const bool taken = co_await std::move(applying);
        // A set older than the stored one changes nothing anybody shows.
        if (!taken)
            co_return;
        break;
    }
    case XmppEventType::delivered: {
        QCoro::Task<bool> applying = dispatcher.applyDelivered(*event);
        co_await std::move(applying);
        break;
    }
    case XmppEventType::displayed: {
        QCoro::Task<bool> applying = dispatcher.applyDisplayed(*event);
        co_await std::move(applying);
        break;
    }
    default:
        co_return;
    }
    if (guard)
        service_.announce(*event);
}

QCoro::Task<> E2eManager::onSignal(e2e::E2eEnvelope envelope, InboundCiphertext row)
{
    if (envelope.meta.kind != e2e::E2eKind::call)
        co_return;
    const std::optional<IncomingCallSignal> signal = readCallSignal(envelope, row, service_.inboundContext());
    if (signal)
        emit service_.callSignals(*signal);
}

QCoro::Task<> E2eManager::onWedged(InboundCiphertext row)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString key = row.fromJid + QLatin1Char('/') + QString::number(row.senderDeviceId);
    const qint64 now = clock_.nowMs();
    const auto last = wedgedRecoveryAt_.constFind(key);
    if (last != wedgedRecoveryAt_.constEnd() &&
        now - *last < std::chrono::duration_cast<std::chrono::milliseconds>(kWedgedRecoveryInterval).count())
        co_return;
    // Recorded before any request, so a failing attempt counts as well.
    wedgedRecoveryAt_.insert(key, now);
    if (!worker_ || !otkClient_)
        co_return;
    try {
        QCoro::Task<QList<PeerDevice>> loading = database().getActivePeerDevices(row.fromJid);
        const QList<PeerDevice> devices = co_await std::move(loading);
        if (!guard)
            co_return;
        const PeerDevice *device = nullptr;
        for (const PeerDevice &candidate : devices) {
            if (candidate.deviceId == row.senderDeviceId) {
                device = &candidate;
                break;
            }
        }
        if (!device)
            co_return;
        QList<PeerDevice> wedged;
        wedged.append(*device);
        QCoro::Task<QHash<QString, QString>> claiming = claimVerifiedKeys(std::move(wedged));
        const QHash<QString, QString> claimed = co_await std::move(claiming);
        if (!guard || !worker_)
            co_return;
        const auto otk = claimed.constFind(device->bareJid + QLatin1Char('/') + QString::number(device->deviceId));
        if (otk == claimed.constEnd())
            co_return;
        e2e::E2eWorker *worker = worker_.get();
        QCoro::Task<e2e::E2eWorkerSession> creating =
            worker->createOutboundSession(row.fromJid, device->deviceId, device->curve25519, *otk);
        const e2e::E2eWorkerSession session = co_await std::move(creating);
        if (!guard || worker_.get() != worker)
            co_return;
        QCoro::Task<e2e::E2eWorkerPickle> pickling =
            worker->pickleSession(row.fromJid, device->deviceId, session.sessionId);
        const e2e::E2eWorkerPickle pickle = co_await std::move(pickling);
        if (!guard)
            co_return;
        const OlmSession stored = sessionRecord(row.fromJid, device->deviceId, session.sessionId, pickle);
        QCoro::Task<> storing = database().saveOlmSession(stored);
        co_await std::move(storing);
        if (!guard)
            co_return;
        sendSignal(QString(), e2e::E2eKind::session, row.fromJid);
        sorvo::Log::debug(QStringLiteral("[e2e] wedged recovery: new outbound session to ") + key);
    } catch (...) {
        if (guard)
            sorvo::Log::warning(QStringLiteral("[e2e] wedged recovery failed for ") + key + QStringLiteral(": ") +
                                sorvo::errorText(std::current_exception()));
    }
}

} // namespace varnel
