/*
 * Runs each live stanza's route and settles its acknowledgement by the outcome: success or an
 * ordinary failure acknowledges it, a full store queues a copy or, past the limits, only counts
 * it. A single-shot timer and the store's room signal both lead into one retry loop, which drains
 * the queue from the front and then asks for redelivery of the counted ones. Coroutines suspend in
 * the middle of this, so each takes a lifetime guard first and checks it before touching members
 * again.
 */
#include "varnel/service/inbound/inbound_keeper.h"

#include "varnel/service/connection/service_async.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/store_exception.h"

namespace varnel {

InboundKeeper::InboundKeeper(ChatDatabase &db, sorvo::Clock &clock, Route route, Holding holding, Redeliver redeliver,
                             Limits limits)
    : db_(db), route_(std::move(route)), holding_(std::move(holding)), redeliver_(std::move(redeliver)),
      limits_(limits), timer_(clock.createTimer())
{
}

InboundKeeper::~InboundKeeper()
{
    // Ended before the members go, so a coroutine resuming later finds its guard false and returns
    // without using them.
    lifetime_.end();
    timer_->cancel();
}

QCoro::Task<> InboundKeeper::receive(sorvo::XmlElement stanza, qint64 arrivalSeq, sorvo::InboundAckPtr ack)
{
    const sorvo::OwnerGuard guard(lifetime_);
    // Only an acknowledged stanza can be lost to a failed write; only its copy is worth keeping.
    std::optional<sorvo::XmlElement> copy;
    if (ack)
        copy = stanza;
    std::exception_ptr failure;
    try {
        QCoro::Task<> routing = route_(std::move(stanza), arrivalSeq);
        co_await std::move(routing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    // Without an ack there is no copy, so a full store then falls through to the rethrow below.
    if (copy && StoreException::isFull(failure)) {
        const qint64 bytes = qint64(copy->toString().size()) * qint64(sizeof(QChar));
        // Reaching a bound exactly is allowed: with 999 kept the next one still fits, with 1000 it
        // does not. A single stanza larger than the byte limit is refused even when nothing is
        // kept.
        if (int(kept_.size()) >= limits_.stanzas || keptBytes_ + bytes > limits_.bytes) {
            // Its acknowledgement is never given: the server keeps it and sends it again.
            ++leftWithServer_;
            sorvo::Log::warning(QStringLiteral("[inbound] left with the server, no room to store or keep it: ") +
                                sorvo::errorText(failure));
            updateHolding();
            scheduleTick();
            co_return;
        }
        sorvo::Log::warning(QStringLiteral("[inbound] kept for a retry, no room to store it: ") +
                            sorvo::errorText(failure));
        keep(Kept{std::move(*copy), arrivalSeq, std::move(ack), bytes});
        co_return;
    }
    // Acknowledged before the rethrow, as nothing after the throw would run.
    if (ack)
        ack->done();
    if (failure)
        std::rethrow_exception(failure);
}

void InboundKeeper::keep(Kept kept)
{
    keptBytes_ += kept.bytes;
    kept_.push_back(std::move(kept));
    updateHolding();
    scheduleTick();
}

void InboundKeeper::updateHolding()
{
    const bool holding = !kept_.empty() || leftWithServer_ > 0;
    if (holding == held_)
        return;
    held_ = holding;
    if (holding_)
        holding_(holding);
}

void InboundKeeper::storageFullChanged(bool full)
{
    if (!full) {
        // A write went through: the kept ones may now as well.
        if (!kept_.empty() || leftWithServer_ > 0)
            runDetached(retry(), QStringLiteral("[inbound] retry"));
        return;
    }
    scheduleTick();
}

void InboundKeeper::scheduleTick()
{
    // A pending tick is left as it is; restarting it would let a steady flow of stanzas put the
    // retry off again and again.
    if (timer_->isPending())
        return;
    const sorvo::OwnerGuard guard(lifetime_);
    timer_->start(kRetryDelay, [this, guard] {
        if (guard)
            tick();
    });
}

void InboundKeeper::tick()
{
    // Kept stanzas are themselves the write attempt, so they are retried even while the store is
    // full. With only left ones there is nothing to write, so a probe has to find room first.
    if (!kept_.empty() || (leftWithServer_ > 0 && !db_.storageFull()))
        runDetached(retry(), QStringLiteral("[inbound] retry"));
    else if (db_.storageFull())
        runDetached(probe(), QStringLiteral("[store] room probe"));
}

QCoro::Task<> InboundKeeper::retry()
{
    // A single loop at a time, so the front entry after the await is still the one that was
    // routed; arrivals meanwhile only append.
    if (std::exchange(retrying_, true))
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    bool full = false;
    while (!kept_.empty()) {
        // Routed from a copy: the entry stays first in line until its road went through.
        Kept &first = kept_.front();
        std::exception_ptr failure;
        try {
            QCoro::Task<> routing = route_(first.stanza, first.arrivalSeq);
            co_await std::move(routing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!guard)
            co_return;
        // Stopping here keeps the order: if the second of three finds no room, the first is
        // acknowledged and the other two wait.
        if (StoreException::isFull(failure)) {
            full = true;
            break;
        }
        Kept done = std::move(kept_.front());
        kept_.pop_front();
        keptBytes_ -= done.bytes;
        if (done.ack)
            done.ack->done();
        if (failure)
            sorvo::Log::warning(QStringLiteral("[inbound] failed: ") + sorvo::errorText(failure));
    }
    retrying_ = false;
    if (kept_.empty() && !full && leftWithServer_ > 0) {
        // Stored what was kept: now what the server kept, as the resumed stream sends it again.
        sorvo::Log::info(QStringLiteral("[inbound] %1 left with the server; resuming the stream").arg(leftWithServer_));
        // Cleared before the call, so stanzas that come again and find no room are counted afresh.
        leftWithServer_ = 0;
        if (redeliver_)
            redeliver_();
    }
    updateHolding();
    if (full || db_.storageFull())
        scheduleTick();
}

QCoro::Task<> InboundKeeper::probe()
{
    const sorvo::OwnerGuard guard(lifetime_);
    try {
        QCoro::Task<> probing = db_.probeRoom();
        // A failed probe needs no handling: the store's state below decides whether another tick
        // follows.
        co_await std::move(probing);
    } catch (...) {
    }
    if (guard && (db_.storageFull() || !kept_.empty() || leftWithServer_ > 0))
        scheduleTick();
}

} // namespace varnel
