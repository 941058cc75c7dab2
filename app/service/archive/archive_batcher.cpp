/*
 * Gathers archived messages, reactions and receipts in three queues and empties them by timer, on
 * request or, except for receipts, when a queue fills up. Messages and reactions share one timer
 * and one writer: flushing_ lets a single round run, and whoever asks for a flush meanwhile leaves
 * a waiter that finishFlush completes with the round's error. Receipt flushes may overlap, and
 * receiptFlushes_ counts them so that the last to end wakes the others. Coroutines that use
 * members after a wait check a guard first, because the batcher can be destroyed during it.
 */
#include "varnel/service/archive/archive_batcher.h"

#include "varnel/service/connection/service_async.h"

#include "varnel/store/chat_database.h"

#include <QHash>

#include <utility>

namespace varnel {

namespace {

// Long runs give the event loop a turn after every full batch of entries.
bool yieldsAfter(qsizetype index)
{
    // Index 0 is excluded because 0 % 40 is 0 too; the pauses come after indexes 40, 80 and so on.
    return index > 0 && index % ArchiveBatcher::kBatchSize == 0;
}

} // namespace

QCoro::Task<> yieldToEventLoop()
{
    auto turn = std::make_shared<sorvo::Completion<bool>>();
    turn->complete(true);
    co_await *turn;
}

ArchiveBatcher::ArchiveBatcher(ChatDatabase &db, sorvo::Clock &clock, Steps steps)
    : db_(db), steps_(std::move(steps)), persistTimer_(clock.createTimer()), receiptTimer_(clock.createTimer())
{
}

ArchiveBatcher::~ArchiveBatcher()
{
    // Joined flushes wake up; the coroutines still running see the batcher gone and stop.
    for (auto &waiter : std::exchange(flushWaiters_, {}))
        waiter->complete(nullptr);
    for (auto &waiter : std::exchange(receiptWaiters_, {}))
        waiter->complete(false);
}

void ArchiveBatcher::queuePersist(XmppEvent event)
{
    // Both flags are kept with the entry, since they may have changed by the time a flush prepares
    // it. A missing callback counts as false.
    const bool countUnread = steps_.countUnread && steps_.countUnread();
    const bool background = steps_.inBackgroundSync && steps_.inBackgroundSync();
    persistQueue_.append(Queued{std::move(event), countUnread, background});
    afterQueued(persistQueue_.size());
}

void ArchiveBatcher::queueReaction(XmppEvent event)
{
    reactionQueue_.append(std::move(event));
    afterQueued(reactionQueue_.size());
}

void ArchiveBatcher::afterQueued(qsizetype queueSize)
{
    // Each queue is measured by itself: 39 messages and 39 reactions still wait for the timer.
    // Later entries do not restart it, so with entries at 0 and 10 ms the flush comes at 16 ms,
    // not 26.
    if (queueSize >= kBatchSize) {
        persistTimer_->cancel();
        runDetached(flushPersist(), QStringLiteral("[archiveBatch]"));
        return;
    }
    if (!persistTimer_->isPending()) {
        persistTimer_->start(kPersistDelay, [this] { runDetached(flushPersist(), QStringLiteral("[archiveBatch]")); });
    }
}

bool ArchiveBatcher::persistIdle() const
{
    return !flushing_ && persistQueue_.isEmpty() && reactionQueue_.isEmpty();
}

bool ArchiveBatcher::persistTimerPending() const
{
    return persistTimer_->isPending();
}

bool ArchiveBatcher::receiptTimerPending() const
{
    return receiptTimer_->isPending();
}

QCoro::Task<> ArchiveBatcher::flushPersist()
{
    auto waiter = std::make_shared<sorvo::Completion<std::exception_ptr>>();
    // The waiter is added before the round starts, because a round that never has to suspend
    // reaches finishFlush before runFlush returns and would find no one to wake.
    flushWaiters_.append(waiter);
    if (!flushing_) {
        flushing_ = true;
        // Runs on its own; every caller of this round waits on its own waiter.
        auto run = runFlush();
        Q_UNUSED(run);
    }
    const std::exception_ptr error = co_await *waiter;
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> ArchiveBatcher::runFlush()
{
    const sorvo::OwnerGuard guard(lifetime_);
    std::exception_ptr error;
    try {
        auto body = flushBody();
        co_await std::move(body);
    } catch (...) {
        error = std::current_exception();
    }
    if (!guard)
        co_return;
    finishFlush(error);
}

void ArchiveBatcher::finishFlush(std::exception_ptr error)
{
    // Cleared before the waiters wake, so a caller that goes on to flush again starts a new round
    // instead of joining the ended one.
    flushing_ = false;
    if (error)
        ++failedFlushes_;
    // Every round has at least the waiter of whoever started it, which reports a failure.
    auto waiters = std::exchange(flushWaiters_, {});
    for (auto &waiter : waiters)
        waiter->complete(error);
}

QCoro::Task<> ArchiveBatcher::flushBody()
{
    const sorvo::OwnerGuard guard(lifetime_);
    persistTimer_->cancel();
    // Entries queued during a wait are picked up by the same round, which, unless a step fails,
    // ends only when both queues are empty. Messages go first, so a reaction that came with its
    // message is applied after that message is stored.
    while (!persistQueue_.isEmpty() || !reactionQueue_.isEmpty()) {
        if (!persistQueue_.isEmpty()) {
            const QList<Queued> taken = std::exchange(persistQueue_, {});
            QList<ArchiveUpsert> upserts;
            upserts.reserve(taken.size());
            for (qsizetype i = 0; i < taken.size(); ++i) {
                const Queued &entry = taken[i];
                auto prepare = steps_.prepare(entry.event, entry.incrementUnread, entry.inBackgroundSync);
                std::optional<ArchiveUpsert> prepared = co_await std::move(prepare);
                if (!guard)
                    co_return;
                if (prepared)
                    upserts.append(std::move(*prepared));
                if (yieldsAfter(i)) {
                    auto turn = yieldToEventLoop();
                    co_await std::move(turn);
                    if (!guard)
                        co_return;
                }
            }
            if (!upserts.isEmpty()) {
                auto write = db_.upsertArchiveBatch(std::move(upserts));
                co_await std::move(write);
                if (!guard)
                    co_return;
            }
            if (steps_.afterStored) {
                for (const Queued &entry : taken)
                    steps_.afterStored(entry.event);
            }
        }
        if (!reactionQueue_.isEmpty()) {
            const QList<XmppEvent> collapsed = collapseReactions(std::exchange(reactionQueue_, {}));
            for (const XmppEvent &event : collapsed) {
                auto apply = steps_.applyReactions(event);
                const bool taken = co_await std::move(apply);
                if (!guard)
                    co_return;
                if (taken && steps_.broadcast)
                    steps_.broadcast(event);
            }
        }
    }
}

QList<XmppEvent> ArchiveBatcher::collapseReactions(const QList<XmppEvent> &events)
{
    QList<XmppEvent> kept;
    QHash<QString, qsizetype> slot;
    for (const XmppEvent &event : events) {
        // The NUL keeps id and reactor apart, so "ab" with "c" and "a" with "bc" give different
        // keys. Own reactions share the reactor "me" whatever jid they carry.
        const QString key = event.id.value_or(QString()) + QChar(u'\0') +
                            (event.outgoing ? QStringLiteral("me") : event.jid.value_or(QString()));
        const auto found = slot.constFind(key);
        if (found == slot.cend()) {
            slot.insert(key, kept.size());
            kept.append(event);
            continue;
        }
        // Replaced in its slot, which keeps the order: A at 10, B at 5, A at 30, A at 20 gives A
        // at 30, then B at 5.
        XmppEvent &current = kept[*found];
        if (!event.serverTs || !current.serverTs || *event.serverTs >= *current.serverTs)
            current = event;
    }
    return kept;
}

void ArchiveBatcher::queueReceipt(XmppEvent event)
{
    if (shouldSkipReceipt(event))
        return;
    receiptQueue_.append(std::move(event));
    // Restarted by each receipt that is not skipped: two of them at 0 and 100 ms are applied
    // together at 220 ms.
    receiptTimer_->start(kReceiptQuiet, [this] { runDetached(flushReceipts(), QStringLiteral("[archiveReceipts]")); });
}

QCoro::Task<> ArchiveBatcher::flushReceipts()
{
    const sorvo::OwnerGuard guard(lifetime_);
    receiptTimer_->cancel();
    // The queue is emptied before anything is applied, so overlapping flushes never apply an
    // entry twice.
    if (!receiptQueue_.isEmpty()) {
        ++receiptFlushes_;
        std::exception_ptr error;
        try {
            auto apply = applyReceipts(std::exchange(receiptQueue_, {}));
            co_await std::move(apply);
        } catch (...) {
            error = std::current_exception();
        }
        if (!guard)
            co_return;
        // With two flushes running, the first to end lowers the count to 1 and waits below; the
        // second brings it to 0 and wakes it. This comes before the rethrow, so a failed flush
        // does not leave the others waiting.
        if (--receiptFlushes_ == 0) {
            for (auto &waiter : std::exchange(receiptWaiters_, {}))
                waiter->complete(true);
        }
        if (error)
            std::rethrow_exception(error);
    }
    if (receiptFlushes_ > 0) {
        auto waiter = std::make_shared<sorvo::Completion<bool>>();
        receiptWaiters_.append(waiter);
        co_await *waiter;
    }
}

QCoro::Task<> ArchiveBatcher::applyReceipts(QList<XmppEvent> taken)
{
    const sorvo::OwnerGuard guard(lifetime_);
    // One application per message id and kind: a receipt followed by a displayed marker of the
    // same message must still bring it to "displayed".
    QSet<QString> handled;
    for (qsizetype i = 0; i < taken.size(); ++i) {
        const XmppEvent &event = taken[i];
        const QString id = event.id.value_or(QString());
        const QString key = xmppEventTypeName(event.type) + QChar(u'\0') + id;
        // The skip caches are asked again because an overlapping flush may have remembered the id
        // since it was queued. The key stays in handled even when nothing changed, so a duplicate
        // in this run is not tried twice.
        if (!id.isEmpty() && !handled.contains(key) && !shouldSkipReceipt(event)) {
            handled.insert(key);
            auto apply = steps_.applyReceipt(event);
            const bool changed = co_await std::move(apply);
            if (!guard)
                co_return;
            if (changed)
                rememberReceiptId(id, event.type);
        }
        if (yieldsAfter(i)) {
            auto turn = yieldToEventLoop();
            co_await std::move(turn);
            if (!guard)
                co_return;
        }
    }
}

bool ArchiveBatcher::shouldSkipReceipt(const XmppEvent &event) const
{
    const QString id = event.id.value_or(QString());
    if (id.isEmpty())
        return true;
    const std::optional<QSet<QString>> &cache =
        event.type == XmppEventType::displayed ? skipDisplayed_ : skipDelivered_;
    return cache && cache->contains(id);
}

void ArchiveBatcher::rememberReceiptId(const QString &id, XmppEventType kind)
{
    // A displayed id goes into both sets, as a delivered receipt would add nothing to it. A
    // delivered id goes only into its own, so a later displayed marker still passes.
    if (kind == XmppEventType::displayed && skipDisplayed_)
        skipDisplayed_->insert(id);
    if (skipDelivered_)
        skipDelivered_->insert(id);
}

QCoro::Task<> ArchiveBatcher::warmReceiptSkipCaches()
{
    const sorvo::OwnerGuard guard(lifetime_);
    auto delivered = db_.outgoingReceiptIdsAtOrAbove(DeliveryStatus::kSent);
    QSet<QString> deliveredIds = co_await std::move(delivered);
    if (!guard)
        co_return;
    auto displayed = db_.outgoingReceiptIdsAtOrAbove(DeliveryStatus::kDisplayed);
    QSet<QString> displayedIds = co_await std::move(displayed);
    if (!guard)
        co_return;
    // Installed together once both reads are done, so a read that fails leaves the previous caches
    // as they were.
    skipDelivered_ = std::move(deliveredIds);
    skipDisplayed_ = std::move(displayedIds);
}

void ArchiveBatcher::clearReceiptSkipCaches()
{
    // Reset rather than emptied: without a set, rememberReceiptId stores nothing until the next
    // warming.
    skipDelivered_.reset();
    skipDisplayed_.reset();
}

} // namespace varnel
