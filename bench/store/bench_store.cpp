// Store throughput and latency: batched ingest of received messages into a store that already
// holds 100,000 messages, the first emission of the live view of a 100,000-message chat, the live
// conversation list with 1,000 conversations, the jump, paging, search and backup reads of a
// chat of 100,000 messages, and the searches over every chat and in one long chat. BM_PlainInsertBatchOf50 is the
// yardstick of the archive batch.

#include "support/wait.h"

#include "varnel/store/arrival_counter.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/sqlite_db.h"
#include "varnel/store/store_schema.h"
#include "varnel/store/store_tables.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

using namespace varnel;

namespace {

QCoro::Task<int> awaitAll(std::vector<QCoro::Task<ChatMessage>> tasks)
{
    int stored = 0;
    for (auto &task : tasks) {
        const ChatMessage m = co_await task;
        stored += m.id > 0 ? 1 : 0;
    }
    co_return stored;
}

QCoro::Task<int> awaitVoid(QCoro::Task<> task)
{
    co_await task;
    co_return 1;
}

QCoro::Task<int> awaitAllVoid(std::vector<QCoro::Task<>> tasks)
{
    for (auto &task : tasks)
        co_await task;
    co_return int(tasks.size());
}

double processCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

const QString kBigChat = QStringLiteral("big@bench.example");
constexpr int kBaseMessages = 100000;
constexpr int kPeers = 200;

ChatMessage receivedMessage(const QString &chat, qint64 n)
{
    ChatMessage m;
    m.chatJid = chat;
    m.localId = QStringLiteral("msg-%1").arg(n, 12, 10, QLatin1Char('0'));
    m.stanzaId = QStringLiteral("stanza-%1").arg(n);
    m.fromJid = chat;
    m.toJid = QStringLiteral("me@bench.example");
    m.body = QStringLiteral("Message number %1 with a little text to make it realistic").arg(n);
    m.timestamp = 1'700'000'000'000 + n * 10;
    m.serverTimestamp = m.timestamp;
    m.deliveryStatus = 1;
    return m;
}

QString peer(int i)
{
    return QStringLiteral("peer%1@bench.example").arg(i);
}

// One store per process: 100,000 messages in one chat, and a conversation per peer.
struct BigStore {
    QTemporaryDir dir;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<SqliteDb> reader;
    qint64 next = 0;

    BigStore()
    {
        db = test::await(ChatDatabase::open(dir.path(), QStringLiteral("varnel_v2_bench")));
        while (next < kBaseMessages) {
            std::vector<QCoro::Task<ChatMessage>> batch;
            for (int i = 0; i < 1000 && next < kBaseMessages; ++i, ++next)
                batch.push_back(db->upsertMessage(
                    receivedMessage(next % 10 == 0 ? peer(int(next / 10) % kPeers) : kBigChat, next)));
            test::await(awaitAll(std::move(batch)));
        }
        reader = SqliteDb::open(db->databasePath(), {.queryOnly = true});
    }

    // Waits for the store to fold the texts its writes left for the search index once writes
    // pause: the index work a batch causes, if not done by the batch itself. The thread sleeps
    // meanwhile, so the wait adds no CPU of its own.
    bool waitForTextIndex()
    {
        auto waiting = [&] {
            auto q = reader->query("SELECT COUNT(*) FROM ChatMessageTextStale");
            return q.next() && q.int64(0) > 0;
        };
        const QDeadlineTimer deadline(ChatDatabase::kTextFoldQuiet * 10);
        while (waiting() && !deadline.hasExpired()) {
            QEventLoop loop;
            QObject::connect(db.get(), &ChatDatabase::writesIdle, &loop, &QEventLoop::quit);
            QTimer::singleShot(std::max<qint64>(deadline.remainingTime(), 0), &loop, &QEventLoop::quit);
            loop.exec();
        }
        return !waiting();
    }

    static BigStore &instance()
    {
        static BigStore store;
        return store;
    }
};

void BM_IngestReceivedBatchOf50(benchmark::State &state)
{
    BigStore &store = BigStore::instance();
    int peerIndex = 0;
    for (auto _ : state) {
        std::vector<QCoro::Task<ChatMessage>> batch;
        batch.reserve(50);
        for (int i = 0; i < 50; ++i)
            batch.push_back(store.db->upsertMessage(receivedMessage(peer(peerIndex++ % kPeers), store.next++)));
        const int stored = test::await(awaitAll(std::move(batch)));
        if (stored != 50)
            state.SkipWithError("a message was not stored");
    }
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_IngestReceivedBatchOf50)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_IngestIntoBigChatBatchOf50(benchmark::State &state)
{
    BigStore &store = BigStore::instance();
    for (auto _ : state) {
        std::vector<QCoro::Task<ChatMessage>> batch;
        batch.reserve(50);
        for (int i = 0; i < 50; ++i)
            batch.push_back(store.db->upsertMessage(receivedMessage(kBigChat, store.next++)));
        test::await(awaitAll(std::move(batch)));
    }
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_IngestIntoBigChatBatchOf50)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The batched path: one write per page of archived messages, one conversation update per chat.
void BM_ArchiveBatchOf50(benchmark::State &state)
{
    BigStore &store = BigStore::instance();
    const int chats = int(state.range(0));
    int peerIndex = 0;
    const double cpuBefore = processCpuUs();
    for (auto _ : state) {
        QList<ArchiveUpsert> batch;
        batch.reserve(50);
        for (int i = 0; i < 50; ++i)
            batch.append({receivedMessage(peer(peerIndex++ % chats), store.next++), 1});
        test::await(awaitVoid(store.db->upsertArchiveBatch(std::move(batch))));
    }
    // The texts of the last batches join the index once writes pause: that work is counted too.
    if (!store.waitForTextIndex())
        state.SkipWithError("the text index was not brought up to date");
    state.SetItemsProcessed(state.iterations() * 50);
    // The writer's thread does the work: the CPU of every thread (the index work included),
    // which a loaded machine's waits do not inflate.
    state.counters["process_cpu_us"] = benchmark::Counter((processCpuUs() - cpuBefore) / double(state.iterations()));
}
BENCHMARK(BM_ArchiveBatchOf50)
    ->Arg(1)
    ->Arg(5)
    ->Arg(200)
    ->ArgName("chats")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The same rows as BM_ArchiveBatchOf50/chats:1 with the store's own row statement, 50 to a
// transaction, on this thread, into a store of as many messages without the text index: what
// the archive batch costs beyond a plain INSERT.
struct PlainStore {
    QTemporaryDir dir;
    std::unique_ptr<SqliteDb> db;
    ArrivalCounter arrivals{0, 0};
    qint64 next = 0;

    PlainStore()
    {
        db = SqliteDb::open(dir.path() + QStringLiteral("/plain.db"), {});
        createStoreSchema(*db);
        db->exec("DROP TRIGGER ChatMessageText_insert; DROP TRIGGER ChatMessageText_update; "
                 "DROP TRIGGER ChatMessageText_delete;");
        while (next < kBaseMessages)
            insert(1000);
    }
    void insert(int count)
    {
        db->exec("BEGIN");
        for (int i = 0; i < count; ++i, ++next) {
            ChatMessage m = receivedMessage(next % 10 == 0 ? peer(int(next / 10) % kPeers) : kBigChat, next);
            MessageTable::put(*db, m, arrivals);
        }
        db->exec("COMMIT");
    }
    static PlainStore &instance()
    {
        static PlainStore store;
        return store;
    }
};

void BM_PlainInsertBatchOf50(benchmark::State &state)
{
    PlainStore &store = PlainStore::instance();
    const double cpuBefore = processCpuUs();
    for (auto _ : state)
        store.insert(50);
    state.SetItemsProcessed(state.iterations() * 50);
    state.counters["process_cpu_us"] = benchmark::Counter((processCpuUs() - cpuBefore) / double(state.iterations()));
}
BENCHMARK(BM_PlainInsertBatchOf50)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_IngestOneAtATime(benchmark::State &state)
{
    BigStore &store = BigStore::instance();
    int peerIndex = 0;
    for (auto _ : state)
        test::await(store.db->upsertMessage(receivedMessage(peer(peerIndex++ % kPeers), store.next++)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IngestOneAtATime)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LiveViewFirstEmissionBigChat(benchmark::State &state)
{
    BigStore &store = BigStore::instance();
    for (auto _ : state) {
        auto watch = store.db->watchMessages(kBigChat);
        QEventLoop loop;
        QObject::connect(watch.get(), &LiveQueryBase::updated, &loop, &QEventLoop::quit);
        loop.exec();
        if (watch->value().size() != 40)
            state.SkipWithError("the live view did not hold 40 messages");
    }
}
BENCHMARK(BM_LiveViewFirstEmissionBigChat)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FirstPageBigChat(benchmark::State &state)
{
    BigStore &store = BigStore::instance();
    for (auto _ : state)
        benchmark::DoNotOptimize(test::await(store.db->getMessages(kBigChat, 40)));
}
BENCHMARK(BM_FirstPageBigChat)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct ThousandChats {
    QTemporaryDir dir;
    std::unique_ptr<ChatDatabase> db;

    ThousandChats()
    {
        db = test::await(ChatDatabase::open(dir.path(), QStringLiteral("varnel_v2_bench_sessions")));
        std::vector<QCoro::Task<ChatMessage>> batch;
        for (int i = 0; i < 1000; ++i)
            batch.push_back(db->upsertMessage(receivedMessage(QStringLiteral("chat%1@bench.example").arg(i), i)));
        test::await(awaitAll(std::move(batch)));
        std::vector<QCoro::Task<>> presence;
        for (int i = 0; i < 1000; i += 3)
            presence.push_back(db->setSessionPresence(QStringLiteral("chat%1@bench.example").arg(i),
                                                      {.online = true, .statusText = QStringLiteral("here")}));
        test::await(awaitAllVoid(std::move(presence)));
    }

    static ThousandChats &instance()
    {
        static ThousandChats store;
        return store;
    }
};

void BM_WatchSessionsFirstEmission1000(benchmark::State &state)
{
    ThousandChats &store = ThousandChats::instance();
    for (auto _ : state) {
        auto watch = store.db->watchSessions();
        QEventLoop loop;
        QObject::connect(watch.get(), &LiveQueryBase::updated, &loop, &QEventLoop::quit);
        loop.exec();
        if (watch->value().size() != 1000)
            state.SkipWithError("the list did not hold 1000 conversations");
    }
}
BENCHMARK(BM_WatchSessionsFirstEmission1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A presence arrives: write, commit, notification and the re-read of the 1,000-row list.
void BM_WatchSessionsAfterPresence1000(benchmark::State &state)
{
    ThousandChats &store = ThousandChats::instance();
    auto watch = store.db->watchSessions();
    {
        QEventLoop loop;
        QObject::connect(watch.get(), &LiveQueryBase::updated, &loop, &QEventLoop::quit);
        loop.exec();
    }
    static int counter = 0; // a new status text each time, so every write changes the list
    for (auto _ : state) {
        QEventLoop loop;
        QObject::connect(watch.get(), &LiveQueryBase::updated, &loop, &QEventLoop::quit);
        auto write = store.db->setSessionPresence(QStringLiteral("chat1@bench.example"),
                                                  {.online = true, .statusText = QString::number(++counter)});
        loop.exec();
    }
}
BENCHMARK(BM_WatchSessionsAfterPresence1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One chat of exactly 100,000 messages, for the reads that a jump into the middle of a long
// history makes.
struct HundredThousandChat {
    static constexpr int kMessages = 100000;
    QTemporaryDir dir;
    std::unique_ptr<ChatDatabase> db;

    HundredThousandChat()
    {
        db = test::await(ChatDatabase::open(dir.path(), QStringLiteral("varnel_v2_bench_long")));
        for (int start = 0; start < kMessages; start += 1000) {
            QList<ArchiveUpsert> batch;
            for (int n = start; n < start + 1000; ++n)
                batch.append({receivedMessage(kBigChat, n), 0});
            test::await(awaitVoid(db->upsertArchiveBatch(std::move(batch))));
        }
    }

    static HundredThousandChat &instance()
    {
        static HundredThousandChat store;
        return store;
    }
    static qint64 middle() { return receivedMessage(kBigChat, kMessages / 2).timestamp; }
};

void BM_MessagesAroundMiddle100k(benchmark::State &state)
{
    HundredThousandChat &store = HundredThousandChat::instance();
    for (auto _ : state) {
        const MessagesAround around = test::await(store.db->messagesAround(kBigChat, HundredThousandChat::middle()));
        if (around.messages.size() != 61)
            state.SkipWithError("expected 36 newer, 1 at the time and 24 older messages");
    }
}
BENCHMARK(BM_MessagesAroundMiddle100k)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PageBeforeMiddle100k(benchmark::State &state)
{
    HundredThousandChat &store = HundredThousandChat::instance();
    for (auto _ : state)
        benchmark::DoNotOptimize(test::await(store.db->getMessagesBefore(kBigChat, HundredThousandChat::middle(), 40)));
}
BENCHMARK(BM_PageBeforeMiddle100k)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The in-chat search scans the chat's text: the worst case is a word that matches nowhere.
void BM_SearchNoHit100k(benchmark::State &state)
{
    HundredThousandChat &store = HundredThousandChat::instance();
    for (auto _ : state)
        benchmark::DoNotOptimize(test::await(store.db->searchChatMessages(kBigChat, QStringLiteral("Zebra"))));
}
BENCHMARK(BM_SearchNoHit100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The search over every chat (the palette's) in a store of VARNEL_BENCH_SEARCH_MESSAGES messages
// (100,000 when unset) over 1,000 conversations: a phrase one message holds, and one no message
// holds.
struct SearchStore {
    QTemporaryDir dir;
    std::unique_ptr<ChatDatabase> db;

    static int size()
    {
        bool ok = false;
        const int n = qEnvironmentVariableIntValue("VARNEL_BENCH_SEARCH_MESSAGES", &ok);
        return ok && n >= 1000 ? n : 100000;
    }
    SearchStore()
    {
        db = test::await(ChatDatabase::open(dir.path(), QStringLiteral("varnel_v2_bench_search")));
        const int count = size();
        for (int start = 0; start < count; start += 5000) {
            QList<ArchiveUpsert> batch;
            for (int n = start; n < std::min(count, start + 5000); ++n) {
                ChatMessage m = receivedMessage(peer(n % 1000), n);
                if (n == count / 2)
                    m.body = QStringLiteral("The Marmalade Expedition leaves at dawn");
                batch.append({m, 0});
            }
            test::await(awaitVoid(db->upsertArchiveBatch(std::move(batch))));
        }
    }
    static SearchStore &instance()
    {
        static SearchStore store;
        return store;
    }
};

void BM_SearchAllChats(benchmark::State &state)
{
    SearchStore &store = SearchStore::instance();
    const QString needle = state.range(0) ? QStringLiteral("marmalade exp") : QStringLiteral("Zebra crossing");
    for (auto _ : state) {
        const QStringList chats = test::await(store.db->chatJidsMatchingQuery(needle));
        if (chats.size() != (state.range(0) ? 1 : 0))
            state.SkipWithError("unexpected result");
    }
    state.counters["messages"] = SearchStore::size();
}
BENCHMARK(BM_SearchAllChats)->Arg(1)->Arg(0)->ArgName("hit")->Unit(benchmark::kMicrosecond)->UseRealTime();

// The in-chat search in a store of VARNEL_BENCH_SEARCH_MESSAGES messages (100,000 when unset),
// nine in ten of them in one chat: a word no message holds, a phrase one message holds, and words
// every message holds (the newest 40 hits). The CPU column is the calling (GUI) thread's.
struct LongChatSearchStore {
    QTemporaryDir dir;
    std::unique_ptr<ChatDatabase> db;

    LongChatSearchStore()
    {
        db = test::await(ChatDatabase::open(dir.path(), QStringLiteral("varnel_v2_bench_chat_search")));
        const int count = SearchStore::size();
        for (int start = 0; start < count; start += 5000) {
            QList<ArchiveUpsert> batch;
            for (int n = start; n < std::min(count, start + 5000); ++n) {
                ChatMessage m = receivedMessage(n % 10 == 0 ? peer(n / 10 % kPeers) : kBigChat, n);
                if (n == count / 2 + 1)
                    m.body = QStringLiteral("The Marmalade Expedition leaves at dawn");
                batch.append({m, 0});
            }
            test::await(awaitVoid(db->upsertArchiveBatch(std::move(batch))));
        }
    }
    static LongChatSearchStore &instance()
    {
        static LongChatSearchStore store;
        return store;
    }
};

void BM_SearchInLongChat(benchmark::State &state)
{
    LongChatSearchStore &store = LongChatSearchStore::instance();
    const QString needles[] = {QStringLiteral("Zebra crossing"), QStringLiteral("marmalade exp"),
                               QStringLiteral("little text")};
    const int expected[] = {0, 1, 40};
    const int which = int(state.range(0));
    for (auto _ : state) {
        const QList<ChatMessage> hits = test::await(store.db->searchChatMessages(kBigChat, needles[which]));
        if (hits.size() != expected[which])
            state.SkipWithError("unexpected result");
    }
    state.counters["messages"] = SearchStore::size();
}
BENCHMARK(BM_SearchInLongChat)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("none_one_every")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ExportBackupNewest50Of100k(benchmark::State &state)
{
    HundredThousandChat &store = HundredThousandChat::instance();
    for (auto _ : state)
        benchmark::DoNotOptimize(test::await(store.db->exportBackupJson(50)));
}
BENCHMARK(BM_ExportBackupNewest50Of100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole history as a backup run exports it: the CPU column is the calling (GUI) thread's.
void BM_ExportBackupWhole100k(benchmark::State &state)
{
    HundredThousandChat &store = HundredThousandChat::instance();
    for (auto _ : state)
        benchmark::DoNotOptimize(test::await(store.db->exportBackupUtf8()));
}
BENCHMARK(BM_ExportBackupWhole100k)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
