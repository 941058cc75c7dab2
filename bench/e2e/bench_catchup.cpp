// The encrypted catch-up through a throwaway Prosody on loopback with the product's modules
// (tests/server): alice and bob are real services with their own stores, workers and key stores in
// this process. bob is away while alice writes `count` encrypted messages, 50 on their way at a
// time (untimed); measured from bob's start to every one of them decrypted and stored. The
// messages are minutes old, not a week: the server's clock cannot be moved. The window that
// paints them is bench/ui/bench_road.cpp's part; this is the road below it.
//
// With `offline_store` 0 the server keeps no offline store (Prosody's mod_offline is disabled):
// everything bob missed comes from the archive walk alone, whose pages arrive newest first.
//
// The server keeps its archive in SQLite: Prosody's own file storage reads an account's whole
// archive for every page asked, so the walk would time the server's storage, growing with the
// square of the messages waiting, rather than the client; it also cuts archives at 10,000 items,
// fewer than the setup's messages plus 10,000.
//
//   build/bin/bench_catchup --benchmark_counters_tabular=true   (1,000 and 10,000, with and without)
//   build/bin/bench_catchup --benchmark_filter=CatchUp/messages:1000/offline_store:1/

#include "service_device.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

using namespace varnel;
using namespace varnel::test;

namespace {

constexpr std::chrono::milliseconds kWait{120000};
constexpr std::chrono::milliseconds kLong{3600000};

struct Device : ServiceDevice<CountingService> {
    Device(const TestServer &server, QString name) : ServiceDevice(server, std::move(name), QStringLiteral("desk"))
    {
        start();
    }
    bool ready() const { return encryptionUp() && service->catchUps >= 1; }
};

// `count` messages, `inFlight` of them on their way at a time; the last one started, or none
// when one failed.
std::optional<ChatMessage> sendMany(Device &from, const Device &to, int count, int inFlight)
{
    int started = 0, finished = 0, failed = 0;
    ChatMessage last;
    std::function<void()> next;
    next = [&] {
        while (started < count && started - finished < inFlight) {
            const int n = started++;
            [](XmppService *service, QString peer, QString body, ChatMessage *out, int *finished, int *failed,
               std::function<void()> *next) -> QCoro::Task<> {
                try {
                    QCoro::Task<ChatMessage> sending = service->sendMessage(peer, body);
                    const ChatMessage sent = co_await sending;
                    if (out)
                        *out = sent;
                } catch (...) {
                    ++*failed;
                }
                ++*finished;
                (*next)();
            }(from.service.get(), to.bare(), QStringLiteral("while you were away %1").arg(n),
                                            n == count - 1 ? &last : nullptr, &finished, &failed, &next);
        }
    };
    next();
    if (!waitUntil([&] { return finished == count; }, kLong) || failed > 0)
        return std::nullopt;
    return last;
}

void CatchUp(benchmark::State &state)
{
    const int count = int(state.range(0));
    TestServer server;
    TestServerOptions options = serviceServerOptions({QStringLiteral("alice"), QStringLiteral("bob")});
    options.archiveStorage = TestArchiveStorage::sqlite;
    if (state.range(1) == 0)
        options.disabledModules.append(QStringLiteral("offline"));
    if (!TestServer::isAvailable() || !server.start(options)) {
        state.SkipWithError("the test server did not start");
        return;
    }
    Device alice(server, QStringLiteral("alice"));
    Device bob(server, QStringLiteral("bob"));
    alice.connect();
    bob.connect();
    if (!waitUntil([&] { return alice.ready() && bob.ready(); }, kWait) ||
        !waitUntil([&] { return alice.seesDevices(bob.bare()) && bob.seesDevices(alice.bare()); }, kWait)) {
        state.SkipWithError("the accounts did not come up");
        return;
    }
    const ChatMessage hello = await(alice.service->sendMessage(bob.bare(), QStringLiteral("hello")));
    if (!waitUntil([&] { return bool(bob.byLocalId(hello.localId)); }, kWait)) {
        state.SkipWithError("the first message did not arrive");
        return;
    }
    await(bob.service->sendMessage(alice.bare(), QStringLiteral("hi")));
    for (auto _ : state) {
        bob.stop();
        const std::optional<ChatMessage> last = sendMany(alice, bob, count, 50);
        if (!last) {
            state.SkipWithError("alice could not send");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        bob.start();
        bob.connect();
        // The drain takes rows oldest first: the last one stored with nothing left that was never
        // tried is the end (a row that failed would stay pending).
        std::optional<qint64> archiveNs, queuedNs;
        qint64 nextLookNs = 0;
        const bool caughtUp = waitUntil(
            [&] {
                if (!archiveNs && bob.service && bob.service->catchUps >= 1)
                    archiveNs = clock.nsecsElapsed();
                // The store is read every 20 ms, not at every turn of the event loop: reads at
                // that rate would take the main thread from the catch-up it measures.
                if (clock.nsecsElapsed() < nextLookNs)
                    return false;
                nextLookNs = clock.nsecsElapsed() + 20'000'000;
                if (!queuedNs && !await(bob.db->getPendingInbound()).isEmpty())
                    queuedNs = clock.nsecsElapsed();
                if (!bob.byLocalId(last->localId))
                    return false;
                const QList<InboundCiphertext> pending = await(bob.db->getPendingInbound());
                return pending.isEmpty() || pending.first().attempts > 0;
            },
            kLong);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (!caughtUp) {
            state.SkipWithError("bob never caught up");
            return;
        }
        int decrypted = 0;
        for (const ChatMessage &m : bob.messages(alice.bare(), 2 * count + 10))
            decrypted += !m.isOutgoing && m.decryptState == QStringLiteral("ok") ? 1 : 0;
        if (decrypted < count + 1) {
            const QString lost = QStringLiteral("messages were lost: %1 of %2 stored").arg(decrypted - 1).arg(count);
            state.SkipWithError(lost.toStdString().c_str());
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["per_message_us"] = seconds * 1e6 / count;
        // The archive's catch-up ended (the drain was held until then), and the first row queued.
        state.counters["archive_done_ms"] = archiveNs ? double(*archiveNs) / 1e6 : -1;
        state.counters["first_queued_ms"] = queuedNs ? double(*queuedNs) / 1e6 : -1;
    }
}
BENCHMARK(CatchUp)
    ->ArgNames({"messages", "offline_store"})
    ->ArgsProduct({{1000, 10000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    logWhenAsked();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
