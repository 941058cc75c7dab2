// A history backup of 100,000 messages, up and back, through a throwaway Prosody on loopback
// with the product's modules (tests/server): alice's device merges, seals and uploads her whole
// history in chunks (the scheduled run's road); a new device of hers then restores it piece by
// piece with the recovery code. Each phase is timed once (a run is tens of seconds), with the
// client's peak resident memory over what it held before the phase (VmHWM, reset per phase) and
// the server's peak over the whole run. The history is written into alice's store untimed.
//
//   build/bin/bench_backup --benchmark_counters_tabular=true
//   VARNEL_TEST_LOG=1 ...   the client's diagnostic log on stderr

#include "service_device.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <benchmark/benchmark.h>

using namespace varnel;
using namespace varnel::test;

namespace {

constexpr std::chrono::milliseconds kWait{120000};
constexpr int kMessages = 100000;
constexpr int kPeers = 200;

// A field of /proc/<pid>/status in kB, or -1.
qint64 statusKb(const QString &pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// From here on VmHWM counts from what the process holds now.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

struct Phase {
    double seconds = 0;
    double peakMb = 0; // over the resident memory at the start of the phase
};

template <typename Run> Phase measure(Run run)
{
    resetPeak();
    const qint64 before = statusKb(QStringLiteral("self"), "VmRSS:");
    QElapsedTimer timer;
    timer.start();
    run();
    Phase phase;
    phase.seconds = double(timer.nsecsElapsed()) / 1e9;
    phase.peakMb = double(statusKb(QStringLiteral("self"), "VmHWM:") - before) / 1024;
    return phase;
}

QList<ArchiveUpsert> history(const QString &own)
{
    QList<ArchiveUpsert> rows;
    rows.reserve(kMessages);
    for (int n = 0; n < kMessages; ++n) {
        ChatMessage m;
        m.chatJid = QStringLiteral("peer%1@bench.example").arg(n % kPeers);
        m.localId = QStringLiteral("msg-%1").arg(n, 12, 10, QLatin1Char('0'));
        m.stanzaId = QStringLiteral("stanza-%1").arg(n);
        m.isOutgoing = n % 3 == 0;
        m.fromJid = m.isOutgoing ? own : m.chatJid;
        m.toJid = m.isOutgoing ? m.chatJid : own;
        m.body = QStringLiteral("Message number %1 with a little text to make it realistic").arg(n);
        m.timestamp = 1'700'000'000'000 + qint64(n) * 1000;
        m.serverTimestamp = m.timestamp;
        m.deliveryStatus = DeliveryStatus::kSent;
        rows.append({m, 0});
    }
    return rows;
}

void BM_Backup100k(benchmark::State &state)
{
    TestServer server;
    if (!server.start(serviceServerOptions({"alice"}))) {
        state.SkipWithError("the test server did not start");
        return;
    }
    ServiceDevice<> alice(server, QStringLiteral("alice"));
    alice.start();
    alice.connect();
    if (!waitUntil([&] { return alice.bootstrapEnded(); }, kWait) || alice.states.isEmpty()) {
        state.SkipWithError("alice's device did not come up");
        return;
    }
    const QString phrase = alice.states.last().body.value_or(QString());
    const QString backupKey = alice.secret(QStringLiteral("bk"));
    await(alice.db->upsertArchiveBatch(history(alice.bare())));

    for (auto _ : state) {
        qint64 version = 0;
        const Phase up = measure([&] { version = await(alice.e2e().backupHistoryToServer(backupKey)); });
        int rows = 0;
        ServiceDevice<> fresh(server, QStringLiteral("alice"));
        fresh.start();
        fresh.connect();
        if (version < 1 || !waitUntil([&] { return fresh.bootstrapEnded(); }, kWait)) {
            state.SkipWithError("the backup was not stored");
            return;
        }
        const Phase down = measure([&] { rows = await(fresh.service->restoreFromRecoveryPhrase(phrase)); });
        if (rows != kMessages) {
            state.SkipWithError("the restore did not bring every message back");
            return;
        }
        state.counters["up_s"] = up.seconds;
        state.counters["up_peak_MB"] = up.peakMb;
        state.counters["down_s"] = down.seconds;
        state.counters["down_peak_MB"] = down.peakMb;
        state.counters["server_peak_MB"] = double(statusKb(QString::number(server.pid()), "VmHWM:")) / 1024;
        fresh.stop();
    }
    state.counters["messages"] = kMessages;
}
BENCHMARK(BM_Backup100k)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    logWhenAsked();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
