// The chaos run for as long as asked, with its figures: two accounts on real services talk
// end-to-end encrypted through a throwaway Prosody, each through a proxy that cuts its connection
// as often as the client's reconnect rules let it come back, both sending numbered messages.
//
//   bench_chaos [--duration SECONDS] [--seed N]          the cutting proxies (600 s by default)
//   bench_chaos --kill [--duration SECONDS] [--seed N]   the sender in a child process of its own,
//                                                        killed with SIGKILL and started again
//
// It prints progress, the figures (messages, cuts, lost, duplicated, out of order, reconnect
// median and max) and the first faults found; the exit code is 0 when there were none.

#include "chaos_run.h"
#include "service_device.h"

#include "varnel/e2e/e2e_keystore.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/store/chat_database.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace varnel;
using namespace varnel::test;

namespace {

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Progress goes to stderr, because a child's stdout is read by the parent line by line as its
// status.
void say(const QString &line)
{
    fprintf(stderr, "[%s] %s\n", qPrintable(QDateTime::currentDateTimeUtc().toString(QStringLiteral("hh:mm:ss"))),
            qPrintable(line));
}

void sayOut(const QString &line)
{
    fprintf(stdout, "%s\n", qPrintable(line));
    // In the child stdout is a pipe and would be buffered in blocks. Without the flush the parent
    // would wait for a "session" that is still in the buffer, and a SIGKILL would lose it.
    fflush(stdout);
}

// The child's account secrets in a file of its folder, written whole on every change, so that they
// survive a SIGKILL as the system's protected storage would.
class FileKeystore : public e2e::E2eKeystore {
public:
    explicit FileKeystore(QString path) : path_(std::move(path))
    {
        // A missing file, as on the child's first start, leaves entries_ empty; later starts find
        // the secrets of the killed process.
        QFile file(path_);
        if (file.open(QIODevice::ReadOnly))
            entries_ = QJsonDocument::fromJson(file.readAll()).object();
    }

protected:
    QCoro::Task<std::optional<QString>> read(QString bareJid, QString kind) override
    {
        const QString value = entries_.value(entryKey(bareJid, kind)).toString();
        // A missing entry turns into an empty string here, so an empty stored value also counts as
        // none.
        if (value.isEmpty())
            co_return std::nullopt;
        co_return value;
    }
    QCoro::Task<bool> write(QString bareJid, QString kind, QString value) override
    {
        entries_.insert(entryKey(bareJid, kind), value);
        co_return save();
    }
    QCoro::Task<bool> remove(QString bareJid, QString kind) override
    {
        entries_.remove(entryKey(bareJid, kind));
        co_return save();
    }

private:
    // QSaveFile writes to a temporary file and puts it in place on commit. A kill in the middle
    // therefore leaves the previous complete file. False tells the caller that the change did not
    // reach the disk.
    bool save()
    {
        QSaveFile file(path_);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QJsonDocument(entries_).toJson(QJsonDocument::Compact));
        return file.commit();
    }

    QString path_;
    QJsonObject entries_;
};

// Takes the strings by value, because the send runs detached and outlives the loop step that
// started it. The service is only pointed to and must live longer than the send. The sent message
// is dropped, which leaves a plain task for runDetached.
QCoro::Task<> sendOne(XmppService *service, QString peer, QString body)
{
    QCoro::Task<ChatMessage> sending = service->sendMessage(std::move(peer), std::move(body));
    co_await std::move(sending);
}

struct Pace {
    qint64 min = 250;
    qint64 max = 650;
    // Both ends are included: with 250 and 650 the draw is from 0 to 400, so the gap is 250 to 650
    // ms and 450 on average.
    qint64 next(QRandomGenerator &random) const { return min + qint64(random.bounded(quint32(max - min + 1))); }
};

// ---- the child: one sending client over its own store --------------------------------------

int runSender(const QCommandLineParser &args)
{
    // Runs the same way on the first start and after each kill: everything it needs to go on is in
    // the store and the key file under child-dir. It reports to the parent with the lines
    // "session", "up" and "settled".
    const QString dir = args.value(QStringLiteral("child-dir"));
    const QString user = args.value(QStringLiteral("user"));
    const QString domain = args.value(QStringLiteral("domain"));
    const QString peer = args.value(QStringLiteral("peer"));
    const int count = args.value(QStringLiteral("count")).toInt();
    QRandomGenerator random(args.value(QStringLiteral("seed")).toUInt());
    const Pace pace;

    // runKill opens this same store by its full name, "varnel_v2_ada", after the child has ended,
    // so the prefix must match there.
    std::unique_ptr<ChatDatabase> db = await(ChatDatabase::open(dir, QStringLiteral("varnel_v2_") + user));
    FileKeystore keys(QDir(dir).filePath(QStringLiteral("keys.json")));
    ServiceSettings settings = ServiceSettings::forDomain(domain);
    settings.webSocketUrl = QUrl(args.value(QStringLiteral("url")));
    settings.testCaFile = args.value(QStringLiteral("ca"));
    XmppServiceOptions options;
    options.keystore = &keys;
    // A constant suffix, so a restarted child uses the same one as the process that was killed.
    options.resourceSuffix = [] { return QStringLiteral("chaos"); };
    const QString bare = user + QLatin1Char('@') + domain;
    auto service =
        std::make_unique<CountingService>(*db, settings, dir, bare, QStringLiteral("secret-") + user, options);
    // Connected before connect() is called, so that the first session is reported too.
    QObject::connect(service.get(), &XmppService::state, service.get(), [](const XmppEvent &event) {
        if (event.type == XmppEventType::connected)
            sayOut(QStringLiteral("session"));
    });
    await(service->connect());
    // Sending waits until encryption is up and one catch-up has been counted. On a timeout the
    // process ends with 2, which the parent notices as a missing "up" or as a child no longer
    // running.
    if (!waitUntil([&] { return encryptionUp(*service) && service->catchUps >= 1; }, std::chrono::minutes(2)))
        return 2;
    sayOut(QStringLiteral("up"));

    const QString prefix = chaosBodyPrefix(user);
    // The numbering goes on from the store, not from memory. If the highest own message stored
    // before the kill is 41, this run starts at 42; starting at 1 again would send numbers twice.
    // A number that never reached the store is used again.
    int highest = 0;
    for (const ChatMessage &m : await(db->getMessages(peer, 1000000))) {
        if (m.isOutgoing && m.body.startsWith(prefix))
            highest = std::max(highest, m.body.mid(prefix.size()).toInt());
    }
    for (int n = highest + 1; n <= count; ++n) {
        const qint64 at = now() + pace.next(random);
        // Waits with waitUntil so that the service can keep working during the gap. The 5 s limit
        // lies well above the longest gap of 650 ms.
        waitUntil([&] { return now() >= at; }, std::chrono::seconds(5));
        // Not awaited: a slow send does not hold up the next one, so several can be under way at
        // once.
        runDetached(sendOne(service.get(), peer, prefix + QString::number(n)), QStringLiteral("[chaos] send"));
    }
    // Holds once at least count own messages are stored and each is sent or displayed. One message
    // still on its way is enough to say no, and so is a send that has not yet reached the store.
    const auto settled = [&] {
        int stored = 0;
        for (const ChatMessage &m : await(db->getMessages(peer, 1000000))) {
            if (!m.isOutgoing || !m.body.startsWith(prefix))
                continue;
            ++stored;
            if (m.deliveryStatus != DeliveryStatus::kSent && m.deliveryStatus != DeliveryStatus::kDisplayed)
                return false;
        }
        return stored >= count;
    };
    if (waitUntil(settled, std::chrono::minutes(3)))
        sayOut(QStringLiteral("settled"));
    // The parent ends this process.
    return QCoreApplication::exec();
}

// ---- the parent of the kill -9 run ------------------------------------------------------------

class Child {
public:
    Child(QStringList arguments) : arguments_(std::move(arguments)) {}

    void start()
    {
        process_ = std::make_unique<QProcess>();
        // The child's stderr goes straight to this terminal, while its stdout stays a pipe for the
        // status lines.
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, process_.get(), [this] {
            // A line that has only partly arrived stays in the process until its end comes, so
            // said() compares whole lines.
            while (process_->canReadLine())
                lines.append(QString::fromUtf8(process_->readLine()).trimmed());
        });
        // The lines of the killed run must go, or its "session" would at once pass for that of the
        // new one and the reconnect time would be near zero.
        lines.clear();
        process_->start(QCoreApplication::applicationFilePath(), arguments_);
        process_->waitForStarted();
    }
    void kill()
    {
        process_->kill(); // SIGKILL
        // Waits for the process to be gone, so that two senders do not share the store and the key
        // file after a restart.
        process_->waitForFinished();
    }
    void stop()
    {
        // Asks with SIGTERM first and uses SIGKILL only when the child is still there after ten
        // seconds.
        process_->terminate();
        if (!process_->waitForFinished(10000))
            kill();
    }
    bool said(const QString &line) const { return lines.contains(line); }
    bool running() const { return process_ && process_->state() != QProcess::NotRunning; }

    QStringList lines;

private:
    QStringList arguments_;
    std::unique_ptr<QProcess> process_;
};

// ben runs in this process and stays up, while ada runs in a child that is killed again and again
// over the same folder. After the last kill the sender may finish, and then both stores are
// compared. A failed start returns early with the problem noted.
ChaosFigures runKill(const TestServer &server, std::chrono::seconds duration, quint32 seed)
{
    ChaosFigures figures;
    const qint64 started = now();
    QRandomGenerator random(seed);
    ServiceDevice<CountingService> ben(server, QStringLiteral("ben"), QStringLiteral("chaos"));
    ben.start();
    ben.connect();
    if (!waitUntil([&] { return ben.encryptionUp() && ben.service->catchUps >= 1; }, std::chrono::minutes(1))) {
        figures.problems.append(QStringLiteral("ben did not come up"));
        return figures;
    }
    // Kept for the whole run, since ada's store and secrets must survive the kills; the folder
    // goes when the function returns.
    QTemporaryDir adaDir;
    const QString ada = QStringLiteral("ada@") + server.domain();
    const Pace pace;
    // One message per average gap: 600 s give 600000 / 450 = 1333. Restarts cost sending time, so
    // the last sender usually has some left after the deadline.
    const int count = int(std::chrono::milliseconds(duration).count() / ((pace.min + pace.max) / 2));
    Child child({QStringLiteral("--child-dir"), adaDir.path(), QStringLiteral("--user"), QStringLiteral("ada"),
                 QStringLiteral("--domain"), server.domain(), QStringLiteral("--peer"), ben.bare(),
                 QStringLiteral("--url"), server.webSocketUrl(true).toString(), QStringLiteral("--ca"),
                 server.caCertificatePath(), QStringLiteral("--count"), QString::number(count),
                 QStringLiteral("--seed"), QString::number(seed)});
    child.start();
    if (!waitUntil([&] { return child.said(QStringLiteral("up")); }, std::chrono::minutes(2))) {
        figures.problems.append(QStringLiteral("the sender did not come up"));
        child.kill();
        return figures;
    }
    // Counted from the start of the run, so bringing up both sides uses part of the duration.
    const qint64 deadline = started + std::chrono::milliseconds(duration).count();
    while (now() < deadline) {
        // The next kill comes 1500 to 5999 ms after the last session was seen. It can hit a child
        // that is still catching up, since only "session" is awaited after a restart, not "up". A
        // child that ends by itself stops the wait early.
        const qint64 at = now() + 1500 + qint64(random.bounded(4500u));
        waitUntil([&] { return now() >= at || !child.running(); }, std::chrono::seconds(10));
        child.kill();
        ++figures.cuts;
        const qint64 restart = now();
        child.start();
        if (!waitUntil([&] { return child.said(QStringLiteral("session")); }, std::chrono::minutes(1))) {
            figures.problems.append(QStringLiteral("the sender found no session after a restart"));
            break;
        }
        // Measured from the start of the process, so it includes opening the store as well as
        // connecting.
        figures.reconnectMs.append(now() - restart);
        if (figures.cuts % 10 == 0)
            say(QStringLiteral("kills %1, last reconnect %2 ms").arg(figures.cuts).arg(figures.reconnectMs.last()));
    }
    say(QStringLiteral("killing done; letting the last sender finish"));
    figures.settled = waitUntil([&] { return child.said(QStringLiteral("settled")); }, std::chrono::minutes(5));
    // The child must have ended before its store is opened here.
    child.stop();

    std::unique_ptr<ChatDatabase> adaStore = await(ChatDatabase::open(adaDir.path(), QStringLiteral("varnel_v2_ada")));
    // ben holds every message ada's store accepted once he has caught up.
    const QString prefix = chaosBodyPrefix(QStringLiteral("ada"));
    // Only messages that reached ada's store are waited for; what a kill stopped before that was
    // never accepted.
    QSet<QString> accepted;
    for (const ChatMessage &m : await(adaStore->getMessages(ben.bare(), 1000000))) {
        if (m.isOutgoing && m.body.startsWith(prefix))
            accepted.insert(m.localId);
    }
    qint64 lastLook = 0;
    waitUntil(
        [&] {
            // Each look reads the whole chat, so it is taken at most every 500 ms; lastLook starts
            // at 0, which makes the first one immediate.
            if (now() - lastLook < 500)
                return false;
            lastLook = now();
            QSet<QString> held;
            for (const ChatMessage &m : ben.messages(ada, 1000000))
                held.insert(m.localId);
            // Asks whether every accepted id is among those ben holds, extra ones being allowed,
            // and whether no inbound message is still pending. The result of the wait is not used:
            // checkDelivery runs after a timeout as well.
            return held.contains(accepted) && await(ben.db->getPendingInbound()).isEmpty();
        },
        std::chrono::minutes(2));
    checkDelivery(*adaStore, ada, *ben.db, ben.bare(), serverSeenIds(server).value(QStringLiteral("ada")), figures);
    await(adaStore->close());
    ben.stop();
    figures.runMs = now() - started;
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.addHelpOption();
    args.addOption({QStringLiteral("duration"), QStringLiteral("Seconds of cutting and sending."),
                    QStringLiteral("seconds"), QStringLiteral("600")});
    args.addOption({QStringLiteral("seed"), QStringLiteral("Seed of every random choice."), QStringLiteral("n"),
                    QStringLiteral("1")});
    args.addOption({QStringLiteral("kill"), QStringLiteral("Kill the sending client with SIGKILL instead.")});
    args.addOption({QStringLiteral("server-log"), QStringLiteral("Print the server's log at the end.")});
    // Declared so that the parser accepts what runKill passes to the child; the seed option serves
    // both processes.
    for (const char *name : {"child-dir", "user", "domain", "peer", "url", "ca", "count"})
        args.addOption({QString::fromLatin1(name), QStringLiteral("(child process)"), QStringLiteral("value")});
    args.process(app);
    // Must come before the server is set up: the child talks to the parent's server through the
    // address it was given.
    if (args.isSet(QStringLiteral("child-dir")))
        return runSender(args);

    if (!TestServer::isAvailable()) {
        say(QStringLiteral("Prosody is not installed"));
        return 2;
    }
    logWhenAsked();
    const std::chrono::seconds duration(args.value(QStringLiteral("duration")).toInt());
    const quint32 seed = args.value(QStringLiteral("seed")).toUInt();
    TestServer server;
    if (!server.start(chaosServerOptions({QStringLiteral("ada"), QStringLiteral("ben")}))) {
        say(server.errorString());
        return 2;
    }
    ChaosFigures figures;
    if (args.isSet(QStringLiteral("kill"))) {
        figures = runKill(server, duration, seed);
    } else {
        ChaosRunOptions options;
        options.seed = seed;
        const Pace pace;
        options.sendGapMin = std::chrono::milliseconds(pace.min);
        options.sendGapMax = std::chrono::milliseconds(pace.max);
        // The same count as in the kill run, here for each of the two senders.
        options.messagesPerSender = int(std::chrono::milliseconds(duration).count() / ((pace.min + pace.max) / 2));
        // As often as the reconnect rules let the client come back: a cut at most every few seconds
        // of a session, now and then inside a handshake or right behind a resumption.
        options.rules.maxCuts = 100000;
        options.rules.window = duration;
        options.rules.minLife = std::chrono::milliseconds(300);
        options.rules.maxLife = std::chrono::milliseconds(2500);
        options.rules.minGap = std::chrono::milliseconds(0);
        options.resumedCutShare = 0.3;
        options.maxResumedCuts = 100000;
        options.settleLimit = std::chrono::minutes(3);
        options.progress = say;
        figures = runChaos(server, QStringLiteral("ada"), QStringLiteral("ben"), options);
    }
    QString summary = figures.summary();
    // The search text has to match the wording of summary() exactly, or nothing is replaced. With
    // 120 kills, "cuts 120 (handshake 0, …)" becomes "kills 120".
    if (args.isSet(QStringLiteral("kill"))) // each cut was a SIGKILL of the sender and a restart
        summary.replace(QStringLiteral("cuts %1 (handshake 0, after resumption 0, resets 0, FINs 0)").arg(figures.cuts),
                        QStringLiteral("kills %1").arg(figures.cuts));
    sayOut(QStringLiteral("seed %1%2: %3")
               .arg(seed)
               .arg(args.isSet(QStringLiteral("kill")) ? QStringLiteral(" (kill -9)") : QString())
               .arg(summary));
    // At most 60 problems are printed, but the exit code comes from the figures as a whole.
    for (const QString &line : figures.problems.mid(0, 60))
        sayOut(QStringLiteral("  ") + line);
    if (args.isSet(QStringLiteral("server-log")))
        fprintf(stderr, "%s\n", server.log().constData());
    server.stop();
    // 1 means the run found faults; a run that could not start has already returned 2.
    return figures.clean() ? 0 : 1;
}
