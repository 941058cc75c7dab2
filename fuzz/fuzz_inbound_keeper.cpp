// The keeper of live stanzas the store had no room for, fed whatever stanzas arrive while the disk
// fills and empties. The input's first line is a script, one byte per stanza; the rest is one XML
// document whose child elements are the stanzas (the root itself when it has none). A stanza's
// byte says: bit 0 the disk is full when it arrives, bit 1 it carries a stream-management
// acknowledgement, bit 2 its road fails for another reason than room, bit 3 room comes back
// after it, bit 4 the retry delay passes after it, bit 5 the disk fills again after it.
//
// What the keeper promises: an acknowledgement is given only for a stanza that went through its
// road (or failed there for good), never for one lost for want of room, and at most once; what a
// retry routes is the stanza as it arrived, oldest first; once room is back, nothing stays kept
// and the archive's live tail is let go.

#include "fuzz_check.h"
#include "fuzz_xml.h"

#include "support/manual_clock.h"
#include "support/wait.h"
#include "varnel/service/inbound/inbound_keeper.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/store_exception.h"

#include <QCoreApplication>
#include <QDir>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

using varnel::StoreException;

struct Run {
    std::vector<sorvo::XmlElement> stanzas;
    std::vector<quint8> script;
    bool full = false;
    std::map<qint64, int> stored; // arrival -> times routed through
    std::map<qint64, int> acked;  // arrival -> onDone calls
    std::set<qint64> kept;        // arrivals kept for want of room
    bool retrying = false;
    bool holding = false;
    QString problem;
};

QCoro::Task<> route(Run &run, sorvo::XmlElement stanza, qint64 arrival)
{
    const auto index = std::size_t(arrival);
    if (arrival < 0 || index >= run.stanzas.size() || !(stanza == run.stanzas[index])) {
        run.problem = QStringLiteral("routed another stanza than arrived as %1").arg(arrival);
        co_return;
    }
    if (run.retrying) {
        // Oldest first: every older stanza kept for room went through before this one is tried.
        for (const qint64 older : run.kept) {
            if (older < arrival && !run.stored.count(older) && !(run.script[std::size_t(older)] & 4))
                run.problem = QStringLiteral("%1 retried before the older %2").arg(arrival).arg(older);
        }
    }
    if (run.full)
        throw StoreException(StoreException::Kind::Full, QStringLiteral("database or disk is full"));
    if (run.script[index] & 4)
        throw StoreException(StoreException::Kind::Statement, QStringLiteral("constraint failed"));
    ++run.stored[arrival];
    co_return;
}

QCoro::Task<> receive(varnel::InboundKeeper &keeper, sorvo::XmlElement stanza, qint64 arrival, sorvo::InboundAckPtr ack)
{
    try {
        QCoro::Task<> receiving = keeper.receive(std::move(stanza), arrival, std::move(ack));
        co_await std::move(receiving);
    } catch (const StoreException &) {
        // A stanza without an acknowledgement is not kept: the caller hears of its failure.
    }
}

// One store for the whole run, never closed: at exit it would go after the store's own statics.
varnel::ChatDatabase *database()
{
    static varnel::ChatDatabase *db = nullptr;
    if (!db) {
        QCoro::Task<std::unique_ptr<varnel::ChatDatabase>> opening =
            varnel::ChatDatabase::open(fuzz::scratchFolder(), QStringLiteral("keeper"));
        db = varnel::test::await(opening).release();
    }
    return db;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLog();
    fuzz::startApplication<QCoreApplication>();
    const fuzz::IgnoredLeaks storeOpened;
    database();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytesOf(data, size);
    const qsizetype newline = input.indexOf('\n');
    if (newline < 0)
        return 0;
    const std::optional<sorvo::XmlElement> document = fuzz::wellFormedDocument(input.mid(newline + 1));
    if (!document)
        return 0;
    Run run;
    for (const sorvo::XmlElement *child : document->childElements())
        run.stanzas.push_back(*child);
    if (run.stanzas.empty())
        run.stanzas.push_back(*document);
    for (std::size_t i = 0; i < run.stanzas.size(); ++i)
        run.script.push_back(i < std::size_t(newline) ? quint8(input[qsizetype(i)]) : 0);
    const QString detail = QString::fromUtf8(input);

    varnel::test::ManualClock clock;
    std::vector<sorvo::InboundAckPtr> acks(run.stanzas.size());
    {
        varnel::InboundKeeper keeper(
            *database(), clock,
            [&run](sorvo::XmlElement stanza, qint64 arrival) { return route(run, std::move(stanza), arrival); },
            [&run](bool holding) {
                if (holding == run.holding)
                    run.problem = QStringLiteral("holding said twice");
                run.holding = holding;
            });
        for (std::size_t i = 0; i < run.stanzas.size(); ++i) {
            const quint8 step = run.script[i];
            run.full = (step & 1) != 0;
            if (step & 2) {
                acks[i] = std::make_shared<sorvo::InboundAck>();
                acks[i]->onDone([&run, i] { ++run.acked[qint64(i)]; });
            }
            QCoro::Task<> receiving = receive(keeper, run.stanzas[i], qint64(i), acks[i]);
            FUZZ_CHECK(receiving.isReady(), detail + QStringLiteral("\nthe keeper waits"));
            if (acks[i] && run.full)
                run.kept.insert(qint64(i));
            run.retrying = true;
            if (step & 8) {
                run.full = false;
                keeper.storageFullChanged(false);
            }
            if (step & 16)
                clock.advance(varnel::InboundKeeper::kRetryDelay);
            if (step & 32) {
                run.full = true;
                keeper.storageFullChanged(true);
            }
            run.retrying = false;
            varnel::test::settle();
        }
        // Room for good: whatever is kept goes through.
        run.full = false;
        run.retrying = true;
        keeper.storageFullChanged(false);
        clock.advance(varnel::InboundKeeper::kRetryDelay);
        varnel::test::settle();
        FUZZ_CHECK(keeper.keptCount() == 0, detail + QStringLiteral("\n%1 still kept").arg(keeper.keptCount()));
    }
    FUZZ_CHECK(run.problem.isEmpty(), detail + QStringLiteral("\n") + run.problem);
    FUZZ_CHECK(!run.holding, detail + QStringLiteral("\nthe archive's live tail is still held"));
    for (std::size_t i = 0; i < acks.size(); ++i) {
        const qint64 arrival = qint64(i);
        const int acked = run.acked.count(arrival) ? run.acked[arrival] : 0;
        FUZZ_CHECK(acked <= 1, detail + QStringLiteral("\nstanza %1 acknowledged %2 times").arg(i).arg(acked));
        FUZZ_CHECK(!run.stored.count(arrival) || run.stored[arrival] == 1,
                   detail + QStringLiteral("\nstanza %1 stored %2 times").arg(i).arg(run.stored[arrival]));
        if (!acks[i])
            continue;
        const bool through = run.stored.count(arrival) > 0 || (run.script[i] & 4);
        FUZZ_CHECK(acked == int(through),
                   detail + QStringLiteral("\nstanza %1 acknowledged %2 times, %3 stored")
                                .arg(i)
                                .arg(acked)
                                .arg(through ? QStringLiteral("once") : QStringLiteral("never")));
    }
    return 0;
}
