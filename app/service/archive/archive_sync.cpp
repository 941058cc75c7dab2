#include "varnel/service/archive/archive_sync.h"

#include "varnel/service/archive/archive_batcher.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/inbound/inbound_dispatcher.h"
#include "varnel/service/inbound/stanza_parser.h"

#include "sorvo/async/guard.h"
#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/plugins/delay.h"
#include "sorvo/plugins/mam.h"
#include "sorvo/plugins/rsm.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/value_parsing.h"
#include "varnel/store/chat_database.h"

#include <QDateTime>

#include <stdexcept>

namespace varnel {

// One query's reach, for the catch-up cursor.
struct ArchiveSync::Walk {
    bool global = false;           // every conversation, no upper bound
    std::optional<qint64> lowerMs; // none: from the archive's start
    std::optional<qint64> oldestMs;
    std::optional<qint64> newestMs; // newest server time of a fetched page
};

ArchiveSync::Queues ArchiveSync::queuesOf(InboundDispatcher &dispatcher)
{
    InboundDispatcher *d = &dispatcher;
    Queues queues;
    queues.flushPersist = [d] { return d->batcher().flushPersist(); };
    queues.persistIdle = [d] { return d->batcher().persistIdle(); };
    queues.chainsIdle = [d] { return d->persistChainsIdle(); };
    queues.waitChains = [d] { return d->waitPersistChains(); };
    queues.flushReceipts = [d] { return d->batcher().flushReceipts(); };
    queues.warmReceiptSkipCaches = [d] { return d->batcher().warmReceiptSkipCaches(); };
    queues.clearReceiptSkipCaches = [d] { d->batcher().clearReceiptSkipCaches(); };
    queues.persistFailures = [d] { return d->batcher().failedFlushes(); };
    return queues;
}

ArchiveSync::ArchiveSync(ChatDatabase &db, sorvo::Clock &clock, QString ownBareJid, OutstandingArchiveQueries &queries,
                         Link link, Queues queues, QObject *parent)
    : QObject(parent), db_(db), clock_(clock), ownBareJid_(std::move(ownBareJid)), queries_(queries),
      link_(std::move(link)), queues_(std::move(queues)), deferredGlobalTimer_(clock.createTimer()),
      reconcileTimer_(clock.createTimer()), handOnTimer_(clock.createTimer()), liveTailTimer_(clock.createTimer()),
      delayedPlaceTimer_(clock.createTimer()), catchUpRetryTimer_(clock.createTimer())
{
}

// The catch-ups still waiting for their turn wake up when the turns close, see the sync gone
// and stop.
ArchiveSync::~ArchiveSync() = default;

QString ArchiveSync::isoUtc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// ---- the bracket ----------------------------------------------------------------------------

void ArchiveSync::beginSync()
{
    if (depth_++ == 0)
        emit archiveSyncing(true);
}

QCoro::Task<> ArchiveSync::endSync()
{
    if (depth_ == 0)
        co_return;
    if (--depth_ > 0)
        co_return;
    const sorvo::OwnerGuard guard(this);
    QCoro::Task<> draining = drainPersistQueue();
    co_await std::move(draining);
    if (!guard || depth_ != 0)
        co_return;
    archivedTimes_.clear();
    emit archiveSyncing(false);
}

QCoro::Task<> ArchiveSync::drainPersistQueue()
{
    const sorvo::OwnerGuard guard(this);
    const auto idle = [this] {
        return (!queues_.persistIdle || queues_.persistIdle()) && (!queues_.chainsIdle || queues_.chainsIdle());
    };
    for (int round = 0; round < kDrainRounds; ++round) {
        if (queues_.flushPersist) {
            try {
                QCoro::Task<> flushing = queues_.flushPersist();
                co_await std::move(flushing);
            } catch (...) {
                // The batch keeps its failure to itself: the bracket still closes.
                sorvo::Log::warning(QStringLiteral("[archive] batch write failed: ") +
                                    sorvo::errorText(std::current_exception()));
            }
            if (!guard)
                co_return;
        }
        if (idle())
            co_return;
        if (queues_.chainsIdle && !queues_.chainsIdle() && queues_.waitChains) {
            QCoro::Task<> chains = queues_.waitChains();
            co_await std::move(chains);
            if (!guard)
                co_return;
        }
        if (idle())
            co_return;
        QCoro::Task<> turn = yieldToEventLoop();
        co_await std::move(turn);
        if (!guard)
            co_return;
    }
}

void ArchiveSync::handOnResultsSoon()
{
    if (!queues_.handOnResults && !queues_.catchUpReached)
        return;
    // The query is written in a later turn: a timer started now runs after it has left.
    const sorvo::OwnerGuard guard(this);
    handOnTimer_->start(std::chrono::milliseconds(0), [this, guard] {
        if (guard)
            handOnResults();
    });
}

void ArchiveSync::handOnResults()
{
    handOnTimer_->cancel();
    if (queues_.handOnResults)
        queues_.handOnResults();
    // The results of every page up to the reach have just been handed on, if not before.
    if (catchUpReach_ && queues_.catchUpReached)
        queues_.catchUpReached(catchUpReach_->first, catchUpReach_->second);
}

// ---- one query --------------------------------------------------------------------------------

QCoro::Task<bool> ArchiveSync::requestHistory(HistoryRequest request)
{
    if (!link_.sessionReady || !link_.sessionReady() || !link_.sendIq)
        co_return true;
    const sorvo::OwnerGuard guard(this);
    if (request.chatJid && !request.chatJid->isEmpty()) {
        QCoro::Task<bool> checking = db_.isConversationDeleted(*request.chatJid);
        const bool deleted = co_await std::move(checking);
        if (!guard || deleted)
            co_return true;
    }

    // Counted rather than saved and restored: overlapping queries that end in another order than
    // they began would otherwise leave the flag set with no such query running.
    const bool countsUnread = request.since.has_value();
    if (countsUnread)
        ++unreadCountingQueries_;
    beginSync();

    const quint64 failuresBefore = writeFailures();
    Walk walk;
    walk.global = (!request.chatJid || request.chatJid->isEmpty()) && (!request.until || request.until->isEmpty());
    if (request.since && !request.since->isEmpty()) {
        if (const std::optional<qint64> micros = sorvo::DelayStanza::parseDateTime(*request.since))
            walk.lowerMs = *micros / 1000;
        else
            walk.global = false; // an unreadable bound says nothing about reach
    }

    // A chat's query limited in pages and without a lower bound wants the newest pages (the
    // opening of a chat with nothing stored, the page before the oldest one shown, a missing call
    // offer): it pages back from the end of the range. Every other query pages forward.
    const bool newestFirst = !walk.global && request.maxPages && (!request.since || request.since->isEmpty());
    const bool reportsReach = request.catchUp && walk.global && !newestFirst;
    if (reportsReach)
        catchUpReach_.reset();
    bool complete = false;
    std::exception_ptr failure;
    try {
        sorvo::MAM::Filter filter;
        filter.start = request.since;
        filter.end = request.until;
        filter.with = request.chatJid;
        const sorvo::Form form = sorvo::MAM::createFilter(filter);
        QString cursor;
        int pages = 0;
        for (;;) {
            auto iq = std::make_shared<sorvo::IQ>(true);
            iq->type = QStringLiteral("set");
            const QString queryId = *iq->id;
            // The parser takes archive results only for the query ids this client has outstanding.
            auto query = std::make_shared<sorvo::MAMQuery>();
            query->queryId = queryId;
            query->form = form;
            sorvo::RSMSet set;
            set.max = kPageSize;
            if (newestFirst)
                set.before = cursor; // empty: the last page
            else if (!cursor.isEmpty())
                set.after = cursor;
            query->set = set;
            query->flipPage = true;
            iq->payload = query;

            queries_.add(queryId);
            pageOrder_.insert(queryId, PageOrder{newestFirst});
            std::shared_ptr<sorvo::IQ> reply;
            try {
                QCoro::Task<std::shared_ptr<sorvo::IQ>> sending = link_.sendIq(iq, kPageTimeout);
                // The server works on this page while the last one's results are stored.
                handOnResultsSoon();
                reply = co_await std::move(sending);
            } catch (...) {
                if (guard) {
                    queries_.remove(queryId);
                    pageOrder_.remove(queryId);
                }
                throw;
            }
            if (!guard)
                co_return complete;
            queries_.remove(queryId);
            const PageOrder order = pageOrder_.take(queryId);

            cursor.clear();
            if (!reply || reply->type == QStringLiteral("error")) {
                complete = true;
            } else if (const auto fin = std::dynamic_pointer_cast<sorvo::MAMFin>(reply->payload)) {
                complete = fin->complete;
                std::optional<QString> next;
                if (fin->set)
                    next = newestFirst ? fin->set->first : fin->set->last;
                if (next)
                    cursor = *next;
                notePage(walk, *fin);
                // A forward page fills its own block of arrival numbers, oldest lowest: the
                // results of the reach's own second from the pages after it number higher.
                if (reportsReach && walk.newestMs && order.taken > 0)
                    catchUpReach_ = std::make_pair(*walk.newestMs, order.base + kPageSize - 1);
            }
            if (complete || cursor.isEmpty())
                break;
            ++pages;
            if (request.maxPages && pages >= *request.maxPages)
                break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return complete;
    // Every result is on its way to the store before the cursor says it was fetched.
    handOnResults();
    if (reportsReach)
        catchUpReach_.reset();

    if (countsUnread)
        --unreadCountingQueries_;
    // The cursor says fetched only over what is stored: the walk is recorded once the write
    // queues have drained, and a walk whose results could not all be written (a full disk) leaves
    // it and fails, so the catch-up runs again.
    QCoro::Task<> ending = endSync();
    co_await std::move(ending);
    if (!guard)
        co_return complete;
    try {
        if (writeFailures() != failuresBefore) {
            if (!failure)
                failure = std::make_exception_ptr(std::runtime_error("archived messages could not be stored"));
        } else {
            QCoro::Task<> recording = recordWalk(walk, complete && !failure);
            co_await std::move(recording);
        }
    } catch (...) {
        sorvo::Log::warning(QStringLiteral("[archive] saving catch-up cursor failed: ") +
                            sorvo::errorText(std::current_exception()));
    }
    if (!guard)
        co_return complete;
    if (failure)
        std::rethrow_exception(failure);
    co_return complete;
}

void ArchiveSync::notePage(Walk &walk, const sorvo::MAMFin &fin)
{
    if (!fin.set)
        return;
    // The page's first and last items are its ends; their order within the page does not matter.
    for (const std::optional<QString> &id : {fin.set->first, fin.set->last}) {
        if (!id || !archivedTimes_.contains(*id))
            continue;
        const qint64 ms = archivedTimes_.value(*id);
        if (!walk.newestMs || ms > *walk.newestMs)
            walk.newestMs = ms;
        if (!walk.oldestMs || ms < *walk.oldestMs)
            walk.oldestMs = ms;
    }
}

QCoro::Task<> ArchiveSync::recordWalk(const Walk &walk, bool complete)
{
    if (!walk.global)
        co_return;
    const sorvo::OwnerGuard guard(this);
    QCoro::Task<MamCursor> reading = catchUpCursor();
    MamCursor cursor = co_await std::move(reading);
    if (!guard)
        co_return;
    const MamCursor before = cursor;
    // Pages come oldest first, so everything from the lower bound to the newest fetched item is
    // here. It joins the tail only when the walk started at or before it.
    const bool joinsTail = !walk.lowerMs || (cursor.tailTs && *walk.lowerMs <= *cursor.tailTs);
    if (walk.newestMs) {
        if (joinsTail && (!cursor.tailTs || *walk.newestMs > *cursor.tailTs))
            cursor.tailTs = walk.newestMs;
        cursor.addCover(walk.lowerMs.value_or(walk.oldestMs.value_or(*walk.newestMs)), *walk.newestMs);
    }
    if (complete && !walk.lowerMs)
        cursor.archiveComplete = true;
    if (cursor == before)
        co_return;
    QCoro::Task<> writing = db_.setMamCursor(kCatchUpCursorKey, cursor);
    co_await std::move(writing);
}

QCoro::Task<MamCursor> ArchiveSync::catchUpCursor()
{
    const sorvo::OwnerGuard guard(this);
    QCoro::Task<MamCursor> reading = db_.getMamCursor(kCatchUpCursorKey);
    MamCursor cursor = co_await std::move(reading);
    if (guard && liveTail_ && (!cursor.tailTs || *liveTail_ > *cursor.tailTs))
        cursor.tailTs = liveTail_;
    co_return cursor;
}

// ---- what inbound traffic tells the cursor ----------------------------------------------------

qint64 ArchiveSync::arrivalSeqFor(const sorvo::XmlElement &stanza, const InboundContext &context)
{
    ArrivalCounter &arrivals = db_.arrivals();
    const std::optional<QString> queryId = StanzaParser::trustedArchiveQueryId(stanza, context);
    const auto page = queryId ? pageOrder_.find(*queryId) : pageOrder_.end();
    if (page == pageOrder_.end()) {
        if (!queryId)
            noteDelayedLive(stanza);
        return arrivals.next();
    }
    noteArchivedTime(stanza);
    if (page->newestFirst)
        return arrivals.below();
    if (page->taken >= kPageSize)
        return arrivals.next(); // more results than the page asked for: after the block
    if (page->taken == 0)
        page->base = arrivals.reserve(kPageSize);
    return page->base + (kPageSize - 1 - page->taken++);
}

void ArchiveSync::noteArchivedTime(const sorvo::XmlElement &stanza)
{
    // The page's ends are looked up when its fin comes, which can be before its results are
    // handed on: the archive's stamp is taken as each one arrives.
    if (depth_ == 0)
        return;
    const sorvo::XmlElement *result = StanzaParser::findChild(&stanza, u"result", sorvo::ns::kMam);
    const sorvo::XmlElement *forwarded =
        result ? StanzaParser::findChild(result, u"forwarded", sorvo::ns::kForward) : nullptr;
    const std::optional<QString> id = result ? sorvo::lastAttribute(*result, u"id") : std::nullopt;
    if (!forwarded || !id || id->isEmpty())
        return;
    if (const std::optional<qint64> ms = StanzaParser::serverStamp(*forwarded))
        archivedTimes_.insert(*id, *ms);
}

void ArchiveSync::noteDelayedLive(const sorvo::XmlElement &stanza)
{
    const sorvo::XmlElement *delay = stanza.firstChildElement(u"delay");
    if (!delay || delay->namespaceUri() != sorvo::ns::kDelay)
        return;
    const QString type = stanza.attributeValue(u"type");
    if (type == u"groupchat" || type == u"error" || type == u"headline")
        return;
    const QString chat = bareJid(stanza.attributeValue(u"from"));
    if (!chat.contains(QLatin1Char('@')) || sameBareJid(chat, ownBareJid_))
        return;
    const std::optional<qint64> micros = sorvo::DelayStanza::parseDateTime(delay->attributeValue(u"stamp"));
    if (!micros)
        return;
    const qint64 ms = *micros / 1000;
    const auto known = delayedSince_.constFind(chat);
    if (known == delayedSince_.constEnd() || ms < *known)
        delayedSince_.insert(chat, ms);
    // The read on its way may have passed this one's place already.
    if (const auto reading = delayedReading_.find(chat); reading != delayedReading_.end())
        reading->lateMeanwhile = true;
    // Restarted by each one: a burst of late messages is read again once, when it has ended.
    const sorvo::OwnerGuard guard(this);
    delayedPlaceTimer_->start(kDelayedPlaceDelay, [this, guard] {
        if (guard)
            placeDelayed();
    });
}

void ArchiveSync::sessionStarted()
{
    catchUpPending_ = true;
}

void ArchiveSync::catchUpWalked(bool covered, std::optional<qint64> sinceMs, std::optional<QString> chat)
{
    if (!std::exchange(catchUpPending_, false))
        return;
    if (covered) {
        for (auto it = delayedSince_.begin(); it != delayedSince_.end();) {
            const bool inWalk = (!chat || *chat == it.key()) && (!sinceMs || it.value() >= *sinceMs);
            it = inWalk ? delayedSince_.erase(it) : std::next(it);
        }
    }
    if (!delayedSince_.isEmpty() && !delayedPlaceTimer_->isPending())
        placeDelayed();
}

void ArchiveSync::placeDelayed()
{
    // The catch-up's end decides what still needs reading.
    if (catchUpPending_)
        return;
    // Without a session the read would ask nothing; the next session's catch-up comes back here.
    if (!link_.sessionReady || !link_.sessionReady())
        return;
    for (auto it = delayedSince_.cbegin(); it != delayedSince_.cend(); ++it) {
        const auto reading = delayedReading_.constFind(it.key());
        if (reading != delayedReading_.constEnd() && reading->since <= it.value() && !reading->lateMeanwhile)
            continue; // a read from as early is on its way
        const quint64 read = ++delayedReads_;
        delayedReading_.insert(it.key(), DelayedRead{read, it.value()});
        runDetached(readDelayedAgain(it.key(), it.value(), read), QStringLiteral("[archive] placing late messages"));
    }
}

QCoro::Task<> ArchiveSync::readDelayedAgain(QString chat, qint64 sinceMs, quint64 id)
{
    const sorvo::OwnerGuard guard(this);
    const quint64 generation = sessionGeneration_;
    HistoryRequest request;
    request.chatJid = chat;
    request.since = isoUtc(sinceMs);
    bool read = false;
    try {
        QCoro::Task<bool> reading = requestHistory(std::move(request));
        co_await std::move(reading);
        read = true;
    } catch (...) {
        sorvo::Log::warning(QStringLiteral("[archive] placing late messages failed: ") +
                            sorvo::errorText(std::current_exception()));
    }
    if (!guard)
        co_return;
    // A later read of the chat, started meanwhile, answers for it.
    const auto reading = delayedReading_.constFind(chat);
    if (reading == delayedReading_.constEnd() || reading->id != id)
        co_return;
    const bool lateMeanwhile = reading->lateMeanwhile;
    delayedReading_.erase(reading);
    // Done only when read: a failed read stays owed, with any earlier stamp that came meanwhile.
    const auto owed = delayedSince_.constFind(chat);
    if (owed == delayedSince_.constEnd())
        co_return; // a catch-up walked over it meanwhile
    if (read) {
        if (!lateMeanwhile && *owed >= sinceMs) {
            delayedSince_.remove(chat);
            co_return;
        }
        if (!delayedPlaceTimer_->isPending())
            placeDelayed();
        co_return;
    }
    // A session that started and caught up while this read was failing has passed that point.
    if (generation != sessionGeneration_ && !delayedPlaceTimer_->isPending())
        placeDelayed();
}

void ArchiveSync::noteEvent(const XmppEvent &event)
{
    if (event.fromArchive) {
        if (depth_ > 0 && event.mamId && !event.mamId->isEmpty() && event.serverTs)
            archivedTimes_.insert(*event.mamId, *event.serverTs);
        return;
    }
    if (event.type != XmppEventType::message || !caughtUp_ || liveTailHeld_ || !event.jid ||
        !event.jid->contains(QLatin1Char('@')))
        return;
    const qint64 ms = event.serverTs.value_or(clock_.nowMs());
    if (liveTail_ && ms <= *liveTail_)
        return;
    liveTail_ = ms;
    if (!liveTailTimer_->isPending()) {
        const sorvo::OwnerGuard guard(this);
        liveTailTimer_->start(kLiveTailSaveDelay, [this, guard] {
            if (guard)
                runDetached(saveLiveTail(), QStringLiteral("[archive] saving catch-up cursor"));
        });
    }
}

void ArchiveSync::holdLiveTail(bool held)
{
    liveTailHeld_ = held;
}

quint64 ArchiveSync::writeFailures() const
{
    return writeFailures_ + (queues_.persistFailures ? queues_.persistFailures() : 0);
}

void ArchiveSync::sessionEnded()
{
    ++sessionGeneration_;
    caughtUp_ = false;
    // The next session's catch-up takes over.
    catchUpRetryTimer_->cancel();
    catchUpFailures_ = 0;
    if (liveTailTimer_->isPending()) {
        liveTailTimer_->cancel();
        runDetached(saveLiveTail(), QStringLiteral("[archive] saving catch-up cursor"));
    }
}

void ArchiveSync::markCaughtUp(quint64 generation)
{
    if (generation == sessionGeneration_)
        caughtUp_ = true;
}

QCoro::Task<> ArchiveSync::saveLiveTail()
{
    if (!liveTail_)
        co_return;
    const sorvo::OwnerGuard guard(this);
    QCoro::Task<MamCursor> reading = db_.getMamCursor(kCatchUpCursorKey);
    MamCursor cursor = co_await std::move(reading);
    if (!guard || (cursor.tailTs && *cursor.tailTs >= *liveTail_))
        co_return;
    cursor.tailTs = liveTail_;
    QCoro::Task<> writing = db_.setMamCursor(kCatchUpCursorKey, cursor);
    co_await std::move(writing);
}

// ---- the session-start catch-up ---------------------------------------------------------------

bool ArchiveSync::placing() const
{
    return depth_ > 0 || walkTurns_.isTaken() || catchUpPending_ || handOnTimer_->isPending() ||
           delayedPlaceTimer_->isPending() || !delayedReading_.isEmpty();
}

QCoro::Task<> ArchiveSync::walkInTurn(QCoro::Task<> (ArchiveSync::*walk)())
{
    const sorvo::OwnerGuard guard(this);
    QCoro::Task<bool> taking = walkTurns_.take();
    const bool taken = co_await std::move(taking);
    if (!guard || !taken)
        co_return;
    try {
        QCoro::Task<> walking = (this->*walk)();
        co_await std::move(walking);
    } catch (...) {
        if (guard)
            walkTurns_.pass();
        throw;
    }
    if (guard)
        walkTurns_.pass();
}

QCoro::Task<> ArchiveSync::syncHistory()
{
    return walkInTurn(&ArchiveSync::catchUp);
}

QCoro::Task<> ArchiveSync::catchUp()
{
    const sorvo::OwnerGuard guard(this);
    const quint64 generation = sessionGeneration_;
    catchUpRetryTimer_->cancel();
    bool failed = false;
    try {
        if (queues_.warmReceiptSkipCaches) {
            QCoro::Task<> warming = queues_.warmReceiptSkipCaches();
            co_await std::move(warming);
            if (!guard)
                co_return;
        }
        QCoro::Task<MamCursor> reading = catchUpCursor();
        const MamCursor cursor = co_await std::move(reading);
        if (!guard)
            co_return;
        const std::optional<QString> active = activeConversation_;

        if (!cursor.tailTs) {
            // Nothing fetched yet: the whole archive (or, with a chat open, that chat).
            if (active) {
                HistoryRequest chatRequest;
                chatRequest.chatJid = active;
                QCoro::Task<bool> chat = requestHistory(std::move(chatRequest));
                const bool covered = co_await std::move(chat);
                if (!guard)
                    co_return;
                catchUpWalked(covered, std::nullopt, active);
                // The other chats follow, as after any catch-up with a chat open; without
                // this they would wait for the daily walk, which this branch does not plan.
                scheduleDeferredGlobal(QString());
            } else {
                HistoryRequest allRequest;
                allRequest.catchUp = true;
                QCoro::Task<bool> all = requestHistory(std::move(allRequest));
                const bool complete = co_await std::move(all);
                if (!guard)
                    co_return;
                catchUpWalked(complete, std::nullopt, std::nullopt);
                if (complete)
                    markCaughtUp(generation);
            }
            if (!guard)
                co_return;
            if (queues_.flushReceipts) {
                QCoro::Task<> receipts = queues_.flushReceipts();
                co_await std::move(receipts);
                if (!guard)
                    co_return;
            }
            QCoro::Task<> stamping = db_.setLastFullMamSyncAt(clock_.nowMs());
            co_await std::move(stamping);
        } else {
            const QString since = isoUtc(*cursor.tailTs);
            if (active) {
                HistoryRequest chatRequest;
                chatRequest.chatJid = active;
                chatRequest.since = since;
                QCoro::Task<bool> chat = requestHistory(std::move(chatRequest));
                const bool covered = co_await std::move(chat);
                if (!guard)
                    co_return;
                catchUpWalked(covered, cursor.tailTs, active);
                scheduleDeferredGlobal(since);
            } else {
                HistoryRequest allRequest;
                allRequest.since = since;
                allRequest.catchUp = true;
                QCoro::Task<bool> all = requestHistory(std::move(allRequest));
                const bool complete = co_await std::move(all);
                if (!guard)
                    co_return;
                catchUpWalked(complete, cursor.tailTs, std::nullopt);
                if (complete)
                    markCaughtUp(generation);
            }
            QCoro::Task<bool> settling = flushReceiptsAndPrune();
            const bool stillHere = co_await std::move(settling);
            if (!stillHere)
                co_return;

            QCoro::Task<std::optional<qint64>> lastFull = db_.lastFullMamSyncAt();
            const std::optional<qint64> last = co_await std::move(lastFull);
            if (!guard)
                co_return;
            if (!last || clock_.nowMs() - *last > kReconcileAgeMs) {
                fullReconcileScheduled_ = true;
                reconcileTimer_->start(kReconcileDelay, [this, guard] {
                    if (guard)
                        runDetached(runFullReconcile(), QStringLiteral("[deferredFullMam]"));
                });
            }
        }
    } catch (...) {
        sorvo::Log::warning(QStringLiteral("[syncHistory] ") + sorvo::errorText(std::current_exception()));
        failed = true;
    }
    if (!guard)
        co_return;
    // A walk that failed covered nothing for sure.
    catchUpWalked(false, std::nullopt, std::nullopt);
    if (failed)
        scheduleCatchUpRetry(generation);
    if (!fullReconcileScheduled_ && queues_.clearReceiptSkipCaches)
        queues_.clearReceiptSkipCaches();
}

std::optional<std::chrono::milliseconds> ArchiveSync::catchUpRetryDelay() const
{
    return catchUpRetryTimer_->isPending() ? catchUpRetryDelay_ : std::nullopt;
}

void ArchiveSync::scheduleCatchUpRetry(quint64 generation)
{
    if (generation != sessionGeneration_)
        return;
    std::chrono::milliseconds delay = kCatchUpRetryDelay;
    for (int failure = 0; failure < catchUpFailures_ && delay < kCatchUpRetryMaxDelay; ++failure)
        delay *= 2;
    ++catchUpFailures_;
    catchUpRetryDelay_ = std::min(delay, kCatchUpRetryMaxDelay);
    const sorvo::OwnerGuard guard(this);
    catchUpRetryTimer_->start(*catchUpRetryDelay_, [this, guard, generation] {
        if (!guard || generation != sessionGeneration_ || !link_.sessionReady || !link_.sessionReady())
            return;
        runDetached(syncHistory(), QStringLiteral("[syncHistory] retry"));
    });
}

// After a walk: apply the receipts it queued and drop tombstoned conversations. False when
// the sync went away meanwhile.
QCoro::Task<bool> ArchiveSync::flushReceiptsAndPrune()
{
    const sorvo::OwnerGuard guard(this);
    if (queues_.flushReceipts) {
        QCoro::Task<> receipts = queues_.flushReceipts();
        co_await std::move(receipts);
        if (!guard)
            co_return false;
    }
    QCoro::Task<> pruning = db_.pruneTombstonedSessions();
    co_await std::move(pruning);
    co_return guard.isAlive();
}

QCoro::Task<> ArchiveSync::runFullReconcile()
{
    const sorvo::OwnerGuard guard(this);
    const quint64 generation = sessionGeneration_;
    if (link_.sessionReady && link_.sessionReady()) {
        try {
            if (queues_.warmReceiptSkipCaches) {
                QCoro::Task<> warming = queues_.warmReceiptSkipCaches();
                co_await std::move(warming);
                if (!guard)
                    co_return;
            }
            QCoro::Task<bool> all = requestHistory();
            const bool complete = co_await std::move(all);
            if (!guard)
                co_return;
            if (complete)
                markCaughtUp(generation);
            QCoro::Task<bool> settling = flushReceiptsAndPrune();
            const bool stillHere = co_await std::move(settling);
            if (!stillHere)
                co_return;
            QCoro::Task<> stamping = db_.setLastFullMamSyncAt(clock_.nowMs());
            co_await std::move(stamping);
        } catch (...) {
            sorvo::Log::warning(QStringLiteral("[deferredFullMam] ") + sorvo::errorText(std::current_exception()));
        }
        if (!guard)
            co_return;
    }
    fullReconcileScheduled_ = false;
    if (queues_.clearReceiptSkipCaches)
        queues_.clearReceiptSkipCaches();
}

// ---- the deferred global catch-up -------------------------------------------------------------

void ArchiveSync::scheduleDeferredGlobal(QString since)
{
    deferredGlobalSince_ = std::move(since);
    deferredGlobalTimer_->cancel();
    const sorvo::OwnerGuard guard(this);
    deferredGlobalTimer_->start(kDeferredGlobalDelay, [this, guard] {
        if (guard)
            runDetached(runDeferredGlobal(), QStringLiteral("[deferredGlobalMam]"));
    });
}

QCoro::Task<> ArchiveSync::runDeferredGlobal()
{
    return walkInTurn(&ArchiveSync::deferredGlobalWalk);
}

QCoro::Task<> ArchiveSync::deferredGlobalWalk()
{
    deferredGlobalTimer_->cancel();
    if (!deferredGlobalSince_ || !link_.sessionReady || !link_.sessionReady())
        co_return;
    if (activeConversation_) {
        scheduleDeferredGlobal(*deferredGlobalSince_);
        co_return;
    }
    const QString since = *std::exchange(deferredGlobalSince_, std::nullopt);
    const sorvo::OwnerGuard guard(this);
    const quint64 generation = sessionGeneration_;
    bool failed = false;
    try {
        if (queues_.warmReceiptSkipCaches) {
            QCoro::Task<> warming = queues_.warmReceiptSkipCaches();
            co_await std::move(warming);
            if (!guard)
                co_return;
        }
        // An empty bound: the whole archive (nothing had been fetched yet).
        HistoryRequest allRequest;
        if (!since.isEmpty())
            allRequest.since = since;
        QCoro::Task<bool> all = requestHistory(std::move(allRequest));
        const bool complete = co_await std::move(all);
        if (!guard)
            co_return;
        if (complete)
            markCaughtUp(generation);
        if (queues_.flushReceipts) {
            QCoro::Task<> receipts = queues_.flushReceipts();
            co_await std::move(receipts);
        }
    } catch (...) {
        sorvo::Log::warning(QStringLiteral("[deferredGlobalMam] ") + sorvo::errorText(std::current_exception()));
        failed = true;
    }
    if (!guard)
        co_return;
    // What it missed is still missing: it waits its turn again, as the catch-up of this session.
    if (failed && generation == sessionGeneration_ && !deferredGlobalSince_)
        scheduleDeferredGlobal(since);
    if (queues_.clearReceiptSkipCaches)
        queues_.clearReceiptSkipCaches();
}

void ArchiveSync::setActiveConversation(std::optional<QString> jid)
{
    const bool wasActive = activeConversation_.has_value();
    if (jid) {
        const QString normalized = normalizeJid(*jid, ownBareJid_);
        activeConversation_ = normalized.isEmpty() ? std::nullopt : std::optional<QString>(normalized);
    } else {
        activeConversation_.reset();
    }
    // Leaving a chat runs the waiting catch-up at once.
    if (wasActive && !activeConversation_ && deferredGlobalSince_)
        runDetached(runDeferredGlobal(), QStringLiteral("[deferredGlobalMam]"));
}

void ArchiveSync::clearActiveConversationIf(const QString &peer)
{
    if (activeConversation_ && *activeConversation_ == peer)
        activeConversation_.reset();
}

QCoro::Task<> ArchiveSync::refreshCallHistory(QString jid)
{
    const QString peer = normalizeJid(jid, ownBareJid_);
    if (peer.isEmpty() || !peer.contains(QLatin1Char('@')))
        co_return;
    try {
        HistoryRequest pageRequest;
        pageRequest.chatJid = peer;
        pageRequest.maxPages = 1;
        QCoro::Task<bool> page = requestHistory(std::move(pageRequest));
        co_await std::move(page);
    } catch (...) {
    }
}

} // namespace varnel
