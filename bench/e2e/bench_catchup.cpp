// The encrypted catch-up through a throwaway Prosody on loopback with the product's modules
// (tests/server): alice and bob are real services with their own stores, workers and key stores.
// bob is away while alice writes `count` encrypted messages, 50 on their way at a time, and the
// server archives them (untimed); measured from bob's start to every one of them decrypted and
// stored. The messages are minutes old, not a week: the server's clock cannot be moved. The
// window that paints them is bench/ui/bench_road.cpp's part; this is the road below it.
//
// alice runs in a process of her own (this program started again with --sender), as she would on
// her own machine: the receipts bob sends back for what he caught up on are decrypted and stored
// by her, and that work must not take bob's thread from the catch-up measured here. bob starts
// once alice is idle, her history backup after the burst uploaded: written minutes rather than a
// week before, the messages would otherwise have bob's walk share the server with that upload.
//
// With `offline_store` 1, the default and the first case, the server runs as the product ships
// it: Prosody's offline store on, beside the product's modules, which keep what the archive holds
// out of it. With 0 the server keeps no offline store at all (Prosody's mod_offline is disabled).
// Either way everything bob missed should come from the archive walk alone, whose pages arrive
// newest first, and bob acknowledges it with one marker.
//
// The server keeps its archive in SQLite: Prosody's own file storage reads an account's whole
// archive for every page asked, so the walk would time the server's storage, growing with the
// square of the messages waiting, rather than the client; it also cuts archives at 10,000 items,
// fewer than the setup's messages plus 10,000.
//
//   build/bin/bench_catchup --benchmark_counters_tabular=true   (1,000 and 10,000, with and without)
//   taskset -c 6,7 build/bin/bench_catchup --benchmark_filter=CatchUp/messages:10000/offline_store:1/
//   VARNEL_TEST_LOG=1 ...   both processes' diagnostic logs on stderr

#include "service_device.h"

#include "sorvo/xml/xml_element.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

using namespace varnel;
using namespace varnel::test;

namespace {

constexpr std::chrono::milliseconds kWait{120000};
constexpr std::chrono::milliseconds kLong{3600000};
const QString kSenderFlag = QStringLiteral("--sender");
// Marks alice's answers on her stdout.
const QString kAnswer = QStringLiteral("alice> ");

struct Device : ServiceDevice<CountingService> {
    Device(ServerAddress server, QString name)
        : ServiceDevice(std::move(server), std::move(name), QStringLiteral("desk"))
    {
        start();
    }
    bool ready() const { return encryptionUp() && service->catchUps >= 1; }
};

// `count` messages, `inFlight` of them on their way at a time; the last one started, or none
// when one failed.
std::optional<ChatMessage> sendMany(Device &from, const QString &to, int count, int inFlight)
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
            }(from.service.get(), to, QStringLiteral("while you were away %1").arg(n), n == count - 1 ? &last : nullptr,
                                            &finished, &failed, &next);
        }
    };
    next();
    if (!waitUntil([&] { return finished == count; }, kLong) || failed > 0)
        return std::nullopt;
    return last;
}

// ---- alice's process ------------------------------------------------------------------------------

// Lines in on stdin, read as the event loop turns, so the service keeps working between commands.
class CommandReader {
public:
    CommandReader() : notifier_(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] {
            char chunk[256];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                closed_ = true;
                notifier_.setEnabled(false);
                return;
            }
            buffer_.append(chunk, n);
        });
    }
    // The next line; none when stdin closed first.
    std::optional<QString> next()
    {
        waitUntil([this] { return closed_ || buffer_.contains('\n'); }, kLong);
        const qsizetype end = buffer_.indexOf('\n');
        if (end < 0)
            return std::nullopt;
        const QString line = QString::fromUtf8(buffer_.left(end)).trimmed();
        buffer_.remove(0, end + 1);
        return line;
    }

private:
    QSocketNotifier notifier_;
    QByteArray buffer_;
    bool closed_ = false;
};

void answer(const QString &line)
{
    fprintf(stdout, "%s%s\n", qPrintable(kAnswer), qPrintable(line));
    fflush(stdout);
}

// A message counts as sent once it is written into the stream, while the server may still be
// working through thousands written before it: the catch-up is timed only once every one of them
// is in the archive. The server handles a stream's stanzas in order, so its answer to a ping sent
// after them says so (a wait that runs out asks again).
bool serverHasAll(Device &device)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString id = QStringLiteral("barrier-%1").arg(attempt);
        sorvo::XmlElement iq(QStringLiteral("iq"), {{QStringLiteral("type"), QStringLiteral("get")},
                                                    {QStringLiteral("id"), id},
                                                    {QStringLiteral("to"), device.server.domain()}});
        iq.appendElement(sorvo::XmlElement(QStringLiteral("ping"), QStringLiteral("urn:xmpp:ping")));
        if (await(device.service->sendIqXml(iq.toString(), id)))
            return true;
    }
    return false;
}

// The history backup that new messages schedule has run: a sender who wrote a week ago has long
// finished it, and its upload must not share the server with the catch-up measured.
bool idle(Device &device)
{
    const E2eManager &e2e = device.service->e2e();
    return !e2e.backupSoonPending() && !e2e.backupRunning();
}

// --sender DOMAIN URL CA PEER: comes up, meets the peer, says "hello ID" for the first message,
// then writes "send N" messages at a time, answering "sent ID" with the last one once the server
// has them all and her backup ran, until "quit" or the end of stdin.
int runSender(const QStringList &arguments)
{
    if (arguments.size() < 4)
        return 2;
    const ServerAddress server(arguments.at(0), QUrl(arguments.at(1)), arguments.at(2));
    const QString peer = arguments.at(3);
    Device alice(server, QStringLiteral("alice"));
    alice.connect();
    if (!waitUntil([&] { return alice.ready(); }, kWait) || !waitUntil([&] { return alice.seesDevices(peer); }, kWait))
        return 1;
    const ChatMessage hello = await(alice.service->sendMessage(peer, QStringLiteral("hello")));
    answer(QStringLiteral("hello ") + hello.localId);
    CommandReader commands;
    while (const std::optional<QString> command = commands.next()) {
        if (!command->startsWith(QStringLiteral("send ")))
            break;
        const std::optional<ChatMessage> last = sendMany(alice, peer, command->mid(5).toInt(), 50);
        const bool done = last && serverHasAll(alice) && waitUntil([&] { return idle(alice); }, kLong);
        answer(done ? QStringLiteral("sent ") + last->localId : QStringLiteral("failed"));
    }
    alice.stop();
    return 0;
}

// The parent's side of alice's process.
class Sender {
public:
    Sender(const TestServer &server, const QString &peer)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] {
            while (process_.canReadLine())
                lines_.append(QString::fromUtf8(process_.readLine()).trimmed());
        });
        process_.start(
            QCoreApplication::applicationFilePath(),
            {kSenderFlag, server.domain(), server.webSocketUrl(true).toString(), server.caCertificatePath(), peer});
    }
    ~Sender()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(30000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    void tell(const QString &line) { process_.write((line + QLatin1Char('\n')).toUtf8()); }
    // What follows `word` in alice's next answer; none when the process ended or answered
    // something else. The library's own warnings share her stdout: they go on to stderr.
    std::optional<QString> await(const QString &word, std::chrono::milliseconds limit)
    {
        for (;;) {
            waitUntil([this] { return !lines_.isEmpty() || process_.state() == QProcess::NotRunning; }, limit);
            if (lines_.isEmpty())
                return std::nullopt;
            const QString line = lines_.takeFirst();
            if (!line.startsWith(kAnswer)) {
                fprintf(stderr, "%s\n", qPrintable(line));
                continue;
            }
            const QString said = line.mid(kAnswer.size());
            if (!said.startsWith(word + QLatin1Char(' ')))
                return std::nullopt;
            return said.mid(word.size() + 1);
        }
    }

private:
    QProcess process_;
    QStringList lines_;
};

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
    Device bob(server, QStringLiteral("bob"));
    bob.connect();
    if (!waitUntil([&] { return bob.ready(); }, kWait)) {
        state.SkipWithError("bob did not come up");
        return;
    }
    Sender alice(server, bob.bare());
    const std::optional<QString> hello = alice.await(QStringLiteral("hello"), kWait);
    const QString aliceBare = QStringLiteral("alice@") + server.domain();
    if (!hello || !waitUntil([&] { return bool(bob.byLocalId(*hello)); }, kWait) ||
        !waitUntil([&] { return bob.seesDevices(aliceBare); }, kWait)) {
        state.SkipWithError("the first message did not arrive");
        return;
    }
    await(bob.service->sendMessage(aliceBare, QStringLiteral("hi")));
    for (auto _ : state) {
        bob.stop();
        alice.tell(QStringLiteral("send %1").arg(count));
        const std::optional<QString> last = alice.await(QStringLiteral("sent"), kLong);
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
                if (!bob.byLocalId(*last))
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
        for (const ChatMessage &m : bob.messages(aliceBare, 2 * count + 10))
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
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1 && arguments.at(1) == kSenderFlag)
        return runSender(arguments.mid(2));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
