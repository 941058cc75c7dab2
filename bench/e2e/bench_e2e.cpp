// A 200-byte message encrypted on one account and decrypted on another:
//   RawOlm          libolm's C API directly, preallocated buffers (the floor);
//   Binding         the same two calls through libvarnel_e2e and its binding, on this thread;
//   Worker          encryptToDevice and decryptInbound through two worker threads, requests
//                   kept in flight in batches as the send and receive roads issue them;
//   WorkerOneByOne  the same, each request awaited before the next is sent (pure latency).
// Items per second count messages (one encrypt and one decrypt each).
//
// The whole road minus the network (e2e_road.h): two accounts' services, stores and workers, 1,000
// messages of the same 200 characters from alice to bob per iteration, the time of the phase
// alone (manual time); items per second count messages:
//   RoadSend     sendMessage to the stanza written: stored, envelope built, encrypted on the
//                worker, session saved, stanza text, raw send, status raised to sent
//   RoadReceive  the stanzas read by bob's library to the messages committed: routed, queued in
//                the store, drained (decrypted, envelope checked, message and session committed)
//   RoadRound    both at once, each stanza taken to bob as it is written
// bob's receipts are encrypted and written during his phase but go nowhere. Their CPU column is
// the main thread's over the whole iteration, the untimed phase included; mainCpuUs is the main
// thread's CPU in the timed phase alone, in microseconds a message, which a busy machine moves
// much less than the time. drainRestarts counts the drain passes the driver had to start itself
// (e2e_road.cpp, E2eRoad::step).
//
//   build/bin/bench_e2e --benchmark_counters_tabular=true
//   VARNEL_BENCH_LOG=1 build/bin/bench_e2e --benchmark_filter=Road    (the diagnostic log on stderr)
//   mkfifo /tmp/ctl; VARNEL_PERF_CTL=/tmp/ctl perf record -D -1 --control fifo:/tmp/ctl -g \
//       build/bin/bench_e2e --benchmark_filter=RoadReceive              (a profile of the timed phase)

#include "e2e_road.h"

#include "sorvo/log/log.h"
#include "varnel/e2e/e2e_ffi.h"
#include "varnel/e2e/e2e_worker.h"

#include <benchmark/benchmark.h>
#include <olm/olm.h>
#include <openssl/rand.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTime>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

using namespace varnel::e2e;

namespace {

const QString kAlice = QStringLiteral("alice@example.org");
const QString kBob = QStringLiteral("bob@example.org");
const QString kMessage(200, QLatin1Char('m'));
constexpr int kBatch = 64;

template <typename T> QCoro::Task<> capture(QCoro::Task<T> &task, std::optional<T> &out, QEventLoop &loop)
{
    out.emplace(co_await task);
    loop.quit();
}

template <typename T> T await(QCoro::Task<T> &task)
{
    QEventLoop loop;
    std::optional<T> out;
    auto runner = capture(task, out, loop);
    if (!out)
        loop.exec();
    return std::move(*out);
}

template <typename T> T await(QCoro::Task<T> &&task)
{
    return await(task);
}

std::vector<std::uint8_t> randomBytes(std::size_t n)
{
    std::vector<std::uint8_t> out(n);
    if (n > 0)
        RAND_bytes(out.data(), int(n));
    return out;
}

// Two libolm accounts with an established session, Alice to Bob.
struct RawPair {
    std::vector<std::uint8_t> aliceMem, bobMem, outMem, inMem;
    OlmAccount *alice, *bob;
    OlmSession *out, *in;

    RawPair()
        : aliceMem(olm_account_size()), bobMem(olm_account_size()), outMem(olm_session_size()),
          inMem(olm_session_size())
    {
        alice = olm_account(aliceMem.data());
        bob = olm_account(bobMem.data());
        auto r = randomBytes(olm_create_account_random_length(alice));
        olm_create_account(alice, r.data(), r.size());
        r = randomBytes(olm_create_account_random_length(bob));
        olm_create_account(bob, r.data(), r.size());
        r = randomBytes(olm_account_generate_one_time_keys_random_length(bob, 1));
        olm_account_generate_one_time_keys(bob, 1, r.data(), r.size());
        std::string ids(olm_account_identity_keys_length(bob), '\0');
        ids.resize(olm_account_identity_keys(bob, ids.data(), ids.size()));
        std::string otks(olm_account_one_time_keys_length(bob), '\0');
        otks.resize(olm_account_one_time_keys(bob, otks.data(), otks.size()));
        const std::string bobCurve = valueOf(ids, "\"curve25519\":\"");
        const std::string bobOtk = valueOf(otks, "\":\"", otks.find("\"curve25519\":{") + 14);
        std::string aliceIds(olm_account_identity_keys_length(alice), '\0');
        aliceIds.resize(olm_account_identity_keys(alice, aliceIds.data(), aliceIds.size()));
        const std::string aliceCurve = valueOf(aliceIds, "\"curve25519\":\"");

        out = olm_session(outMem.data());
        in = olm_session(inMem.data());
        r = randomBytes(olm_create_outbound_session_random_length(out));
        olm_create_outbound_session(out, alice, bobCurve.data(), bobCurve.size(), bobOtk.data(), bobOtk.size(),
                                    r.data(), r.size());
        std::string first = encrypt("hello");
        std::string consumed = first;
        olm_create_inbound_session_from(in, bob, aliceCurve.data(), aliceCurve.size(), consumed.data(),
                                        consumed.size());
        decrypt(0, first);
    }

    static std::string valueOf(const std::string &json, const char *marker, std::size_t from = 0)
    {
        const std::size_t start = json.find(marker, from) + std::strlen(marker);
        return json.substr(start, json.find('"', start) - start);
    }

    std::string encrypt(const std::string &plain)
    {
        auto r = randomBytes(olm_encrypt_random_length(out));
        std::string message(olm_encrypt_message_length(out, plain.size()), '\0');
        message.resize(
            olm_encrypt(out, plain.data(), plain.size(), r.data(), r.size(), message.data(), message.size()));
        return message;
    }

    std::string decrypt(std::size_t type, const std::string &message)
    {
        std::string probe = message;
        std::string plain(olm_decrypt_max_plaintext_length(in, type, probe.data(), probe.size()), '\0');
        std::string consumed = message;
        plain.resize(olm_decrypt(in, type, consumed.data(), consumed.size(), plain.data(), plain.size()));
        return plain;
    }
};

void RawOlm(benchmark::State &state)
{
    RawPair pair;
    const std::string plain = kMessage.toStdString();
    for (auto _ : state) {
        const std::string message = pair.encrypt(plain);
        const std::string back = pair.decrypt(olm_encrypt_message_type(pair.out) == 0 ? 0 : 1, message);
        if (back.size() != plain.size())
            state.SkipWithError("decrypt failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void Binding(benchmark::State &state)
{
    E2eFfi ffi;
    const E2eAccountInfo alice = ffi.accountNew(), bob = ffi.accountNew();
    const QString otk = ffi.accountGenerateOneTimeKeys(bob.handle, 1).first().key;
    const E2eSessionInfo out = ffi.accountCreateOutboundSession(alice.handle, bob.curve25519, otk);
    const E2eInboundResult in =
        ffi.accountCreateInboundSession(bob.handle, alice.curve25519, ffi.sessionEncrypt(out.handle, "hi").message);
    for (auto _ : state) {
        const E2eEncryptResult sealed = ffi.sessionEncrypt(out.handle, kMessage);
        if (ffi.sessionDecrypt(in.handle, quint64(sealed.type), sealed.message).size() != kMessage.size())
            state.SkipWithError("decrypt failed");
    }
    state.SetItemsProcessed(state.iterations());
    ffi.sessionFree(out.handle);
    ffi.sessionFree(in.handle);
    ffi.accountFree(alice.handle);
    ffi.accountFree(bob.handle);
}

struct WorkerPair {
    std::unique_ptr<E2eWorker> alice, bob;
    QString aliceCurve, bobCurve;

    WorkerPair()
    {
        alice = await(E2eWorker::spawn(QStringLiteral("alice")));
        bob = await(E2eWorker::spawn(QStringLiteral("bob")));
        aliceCurve = await(alice->createAccount()).first;
        bobCurve = await(bob->createAccount()).first;
        const QString otk =
            await(bob->publishKeys()).oneTimeKeys.first().toMap().value(QStringLiteral("key")).toString();
        const E2eWorkerEncrypted first = await(alice->encryptToDevice(kBob, 2, bobCurve, otk, QStringLiteral("hi")));
        await(bob->decryptInbound(kAlice, 1, aliceCurve, first.type, first.message));
    }
};

// One batch as the roads run it: inside the event loop, replies resuming their coroutines.
QCoro::Task<int> sendAndReceive(WorkerPair &pair)
{
    std::vector<QCoro::Task<E2eWorkerEncrypted>> sending;
    sending.reserve(kBatch);
    for (int i = 0; i < kBatch; ++i)
        sending.push_back(pair.alice->encryptToDevice(kBob, 2, pair.bobCurve, std::nullopt, kMessage));
    std::vector<QCoro::Task<std::optional<E2eWorkerDecrypted>>> receiving;
    receiving.reserve(kBatch);
    for (auto &task : sending) {
        const E2eWorkerEncrypted sealed = co_await task;
        receiving.push_back(pair.bob->decryptInbound(kAlice, 1, pair.aliceCurve, sealed.type, sealed.message));
    }
    int opened = 0;
    for (auto &task : receiving)
        opened += (co_await task) ? 1 : 0;
    co_return opened;
}

void Worker(benchmark::State &state)
{
    WorkerPair pair;
    for (auto _ : state) {
        if (await(sendAndReceive(pair)) != kBatch)
            state.SkipWithError("decrypt failed");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void WorkerOneByOne(benchmark::State &state)
{
    WorkerPair pair;
    for (auto _ : state) {
        const E2eWorkerEncrypted sealed =
            await(pair.alice->encryptToDevice(kBob, 2, pair.bobCurve, std::nullopt, kMessage));
        if (!await(pair.bob->decryptInbound(kAlice, 1, pair.aliceCurve, sealed.type, sealed.message)))
            state.SkipWithError("decrypt failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- the whole road -----------------------------------------------------------------------------

constexpr int kRoadMessages = 1000;

// One pair of accounts for the three road benchmarks, made on first use: the set-up (bootstrap,
// key publishing, the first session) is no part of any figure. Their stores keep growing by
// 1,000 messages an iteration, as a long conversation does.
std::unique_ptr<varnel::bench::E2eRoad> road;

varnel::bench::E2eRoad &theRoad()
{
    if (!road)
        road = std::make_unique<varnel::bench::E2eRoad>(kMessage);
    return *road;
}

enum class Phase { send, receive, round };

void measureRoad(benchmark::State &state, Phase phase)
{
    try {
        varnel::bench::E2eRoad &pair = theRoad();
        const int restartsBefore = pair.drainRestarts();
        double mainCpu = 0;
        for (auto _ : state) {
            // Every iteration leaves bob caught up with alice, so that each starts alike.
            switch (phase) {
            case Phase::send:
                state.SetIterationTime(pair.send(kRoadMessages));
                mainCpu += pair.lastPhaseCpu();
                pair.receive();
                break;
            case Phase::receive:
                pair.send(kRoadMessages);
                state.SetIterationTime(pair.receive());
                mainCpu += pair.lastPhaseCpu();
                break;
            case Phase::round:
                state.SetIterationTime(pair.round(kRoadMessages));
                mainCpu += pair.lastPhaseCpu();
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * kRoadMessages);
        state.counters["drainRestarts"] =
            benchmark::Counter(pair.drainRestarts() - restartsBefore, benchmark::Counter::kAvgIterations);
        // The main thread's CPU in the timed phase, in microseconds a message.
        state.counters["mainCpuUs"] =
            benchmark::Counter(mainCpu * 1e6 / kRoadMessages, benchmark::Counter::kAvgIterations);
    } catch (const std::exception &error) {
        state.SkipWithError(error.what());
    }
}

void RoadSend(benchmark::State &state)
{
    measureRoad(state, Phase::send);
}

void RoadReceive(benchmark::State &state)
{
    measureRoad(state, Phase::receive);
}

void RoadRound(benchmark::State &state)
{
    measureRoad(state, Phase::round);
}

} // namespace

BENCHMARK(RawOlm)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(Binding)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(Worker)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(WorkerOneByOne)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(RoadSend)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(RoadReceive)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(RoadRound)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("VARNEL_BENCH_LOG"))
        sorvo::Log::setAppHook([](const QString &text) {
            fprintf(stderr, "%s %s\n", qPrintable(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))),
                    qPrintable(text));
        });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    road.reset();
    benchmark::Shutdown();
    return 0;
}
