// The account's history backup against a throwaway Prosody with the product's modules: what the
// scheduled runs upload (versions, merging, nothing for an unchanged history), that runs and
// uploads asked for at once take turns, a history of three chunks and an upload broken after its
// first chunk, a history past the 4,000,000 bytes a backup once could hold that a new device gets
// back, refusals for good that stop the runs, and a fresh device that gets the history back with
// the recovery phrase, or is refused a wrong one without anything changing.
//
// Each device is a real XmppService with its own store, an in-memory key store, the real
// encryption worker and a manual clock of its own, so the backup timers run only when a test
// moves it; the stages run in order on one server. The server's backup is read back by a bare
// session of the account.

#include "raw_xmpp_session.h"
#include "service_device.h"
#include "support/manual_clock.h"
#include "support/server_available.h"

#include "varnel/e2e/e2e_backup.h"
#include "varnel/e2e/e2e_backup_client.h"
#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_keystore.h"
#include "varnel/e2e/e2e_secret_storage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

const QString kE2eNs = QStringLiteral("urn:varnel:e2e:0");
constexpr int kBootstrapWait = 30000;

// A server in trouble, once an account asked for it (an "arm" request to itself): "chunk" refuses
// chunk 1 of its next chunked backup upload, "read" its next backup read, with the error type and
// condition the request names (by default a passing internal-server-error).
const QByteArray kBackupFault = R"(
local st = require "util.stanza";
local armed = {};
module:hook("iq-set/bare/urn:test:backup-fault:arm", function(event)
	local arm = event.stanza.tags[1].attr;
	armed[event.origin.username] = { what = arm.what, type = arm.type or "wait",
		condition = arm.condition or "internal-server-error" };
	event.origin.send(st.reply(event.stanza));
	return true;
end);
local function fail(event)
	local fault = armed[event.origin.username];
	armed[event.origin.username] = nil;
	event.origin.send(st.error_reply(event.stanza, fault.type, fault.condition, "armed by the test"));
	return true;
end
local function armed_for(event, what)
	local fault = armed[event.origin.username];
	return fault and fault.what == what;
end
module:hook("iq-set/bare/urn:varnel:e2e:0:backup-chunk", function(event)
	if armed_for(event, "chunk") and event.stanza.tags[1].attr.seq == "1" then return fail(event); end
end, 10);
module:hook("iq-get/bare/urn:varnel:e2e:0:backup", function(event)
	if armed_for(event, "read") then return fail(event); end
end, 10);
)";

// More than the 4,000,000 bytes a backup could once hold, about 600 bytes each once sealed.
constexpr int kLongHistory = 8000;
constexpr qsizetype kOldBound = 4000000;

// A backup key that is not the account's (its keys renewed on another device).
const QString kOtherKey = QString::fromLatin1(QByteArray(32, 'k').toBase64());

using Progress = QList<std::pair<qint64, qint64>>;

} // namespace

Q_DECLARE_METATYPE(varnel::e2e::E2eLinkFailure)

namespace {

// One installation of the client: its store, key store and clock outlive the service objects that
// a restart replaces.
struct Device : ServiceDevice<> {
    ManualClock clock;

    Device(const TestServer &server, const QString &user)
        : ServiceDevice(server, user, QString(), QStringLiteral("pw-"))
    {
        options.clock = &clock;
    }
    // The service runs on the clock: it goes first.
    ~Device() { stop(); }

    // A new service, connected.
    void start()
    {
        ServiceDevice::start();
        connect();
    }
    // Started, and the bootstrap that the session start began has ended.
    bool ready() const { return bootstrapEnded(); }

    QString backupKey() const { return secret(QStringLiteral("bk")); }
    QString history() const { return await(db->exportBackupJson()); }

    // An incoming or outgoing text message of a conversation, stored as a decrypted one.
    void addMessage(const QString &peer, const QString &body, qint64 timestamp, bool outgoing = false)
    {
        ChatMessage message;
        message.chatJid = peer;
        message.localId = QStringLiteral("m-%1-%2").arg(timestamp).arg(qHash(body));
        message.stanzaId = message.localId;
        message.fromJid = outgoing ? bare() : peer;
        message.toJid = outgoing ? peer : bare();
        message.body = body;
        message.timestamp = timestamp;
        message.isOutgoing = outgoing;
        message.deliveryStatus = DeliveryStatus::kSent;
        await(db->upsertMessage(message));
    }

    // The conversations that hold history and the messages each shows. (A conversation row that
    // a contact's presence made on this device keeps its own preview: the store keeps the newer
    // activity of the two.)
    QStringList visible() const
    {
        QStringList lines;
        QList<ChatSession> sessions = await(db->getAllSessions());
        std::sort(sessions.begin(), sessions.end(),
                  [](const ChatSession &a, const ChatSession &b) { return a.remoteJid < b.remoteJid; });
        for (const ChatSession &s : sessions) {
            const QList<ChatMessage> messages = await(db->getMessages(s.remoteJid, 100000));
            if (messages.isEmpty())
                continue;
            lines.append(s.remoteJid);
            for (const ChatMessage &m : messages)
                lines.append(
                    QStringLiteral("  ") +
                    QStringList{m.localId, m.body, QString::number(m.timestamp), QString::number(m.isOutgoing)}.join(
                        QLatin1Char('|')));
        }
        return lines;
    }
};

// The message bodies a history text carries, sorted.
QStringList bodiesOf(const QString &history)
{
    QStringList bodies;
    const QJsonArray rows = QJsonDocument::fromJson(history.toUtf8()).object().value(QLatin1String("rows")).toArray();
    for (const QJsonValue &row : rows)
        bodies.append(row.toObject().value(QLatin1String("body")).toString());
    bodies.sort();
    return bodies;
}

} // namespace

class TestE2eBackupServer : public QObject {
    Q_OBJECT

    TestServer server_;
    std::unique_ptr<RawXmppSession> aliceRaw_;
    std::unique_ptr<RawXmppSession> erinRaw_;
    std::unique_ptr<Device> alice_;   // alice's first device: the account keys and the phrase
    std::unique_ptr<Device> second_;  // alice's second device, joined with the keys
    std::unique_ptr<Device> erin_;    // a long history in chunks
    std::unique_ptr<Device> refused_; // alice's fresh device that only gets wrong phrases
    std::unique_ptr<Device> gail_;    // a history past the old bound
    QString phrase_;

    // The server's backup of the account, as its own session reads it.
    e2e::E2eBackupResult held(RawXmppSession &raw)
    {
        const QString id = RawXmppSession::newId();
        const auto reply = raw.request(
            QStringLiteral("<iq type='get' id='%1' to='%2'><backup xmlns='%3'/></iq>").arg(id, raw.bareJid(), kE2eNs),
            id);
        return reply ? e2e::parseBackupResult(*reply) : e2e::E2eBackupResult();
    }
    // The history the server's backup holds, opened with the device's backup key; a text that
    // does not open (chunks of two uploads mixed) reads as the error.
    QString heldHistory(RawXmppSession &raw, const Device &device) { return opened(held(raw).blob, device); }
    static QString opened(const QString &blob, const Device &device)
    {
        try {
            return e2e::openBackupSync(device.backupKey(), blob).payloadJson;
        } catch (const e2e::E2eError &e) {
            return QStringLiteral("unreadable: ") + e.message();
        }
    }

    static void armFault(RawXmppSession &raw, const QString &what, const QString &type = QStringLiteral("wait"),
                         const QString &condition = QStringLiteral("internal-server-error"))
    {
        const QString id = RawXmppSession::newId();
        const auto reply =
            raw.request(QStringLiteral("<iq type='set' id='%1' to='%2'><arm xmlns='urn:test:backup-fault' "
                                       "what='%3' type='%4' condition='%5'/></iq>")
                            .arg(id, raw.bareJid(), what, type, condition),
                        id);
        QVERIFY(reply && reply->attributeValue(u"type") == QLatin1String("result"));
    }

    static qint64 upload(Device &device, Progress *progress = nullptr)
    {
        E2eManager::BackupProgress onProgress;
        if (progress)
            onProgress = [progress](qint64 done, qint64 total) { progress->append({done, total}); };
        return await(device.e2e().backupHistoryToServer(device.backupKey(), onProgress));
    }
    static void runScheduled(Device &device)
    {
        await(device.e2e().runBackup());
        QVERIFY(waitUntil([&device] { return !device.e2e().backupRunning(); }));
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        TestServerOptions options = serviceServerOptions({"alice", "erin", "fay", "gail"}, QStringLiteral("pw-"));
        options.extraModules += QStringLiteral("backup_fault");
        options.testModules.insert(QStringLiteral("backup_fault"), kBackupFault);
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
        aliceRaw_ = std::make_unique<RawXmppSession>();
        QVERIFY2(aliceRaw_->signIn(server_.httpPort(), server_.domain(), QStringLiteral("alice"),
                                   QStringLiteral("pw-alice"), QStringLiteral("raw")),
                 qPrintable(aliceRaw_->error()));
        erinRaw_ = std::make_unique<RawXmppSession>();
        QVERIFY2(erinRaw_->signIn(server_.httpPort(), server_.domain(), QStringLiteral("erin"),
                                  QStringLiteral("pw-erin"), QStringLiteral("raw")),
                 qPrintable(erinRaw_->error()));
    }

    void cleanupTestCase()
    {
        gail_.reset();
        refused_.reset();
        erin_.reset();
        second_.reset();
        alice_.reset();
        aliceRaw_.reset();
        erinRaw_.reset();
    }

    // ---- scheduled runs ---------------------------------------------------------------------

    void firstRunAfterNewMessagesUploadsVersionOne()
    {
        alice_ = std::make_unique<Device>(server_, QStringLiteral("alice"));
        alice_->start();
        QTRY_VERIFY_WITH_TIMEOUT(alice_->ready(), kBootstrapWait);
        QVERIFY(!alice_->states.isEmpty() && alice_->states.last().type == XmppEventType::keyBackupRequired);
        phrase_ = alice_->states.last().body.value_or(QString());
        QCOMPARE(held(*aliceRaw_).version, qint64(0));

        alice_->addMessage(QStringLiteral("bob@example.org"), QStringLiteral("hi alice"), 1700000001000);
        alice_->addMessage(QStringLiteral("bob@example.org"), QStringLiteral("hi bob"), 1700000002000, true);
        alice_->addMessage(QStringLiteral("carol@example.org"), QStringLiteral("lunch?"), 1700000003000);
        // The bootstrap armed the run after new messages; nothing goes up before it is due.
        QVERIFY(alice_->e2e().backupSoonPending());
        alice_->clock.advance(E2eManager::kBackupSoonDelay - std::chrono::milliseconds(1));
        QCOMPARE(held(*aliceRaw_).version, qint64(0));
        alice_->clock.advance(1);
        QVERIFY(waitUntil([this] { return !alice_->e2e().backupRunning() && held(*aliceRaw_).version == 1; }));
        QCOMPARE(heldHistory(*aliceRaw_, *alice_), alice_->history());
    }

    void changeOnAnotherDeviceIsMergedIntoTheNextVersion()
    {
        QVERIFY(alice_);
        second_ = std::make_unique<Device>(server_, QStringLiteral("alice"));
        for (const QString &kind : {QStringLiteral("msk"), QStringLiteral("bk")})
            second_->secrets->insert(e2e::E2eKeystore::entryKey(second_->bare(), kind), alice_->secret(kind));
        second_->start();
        QTRY_VERIFY_WITH_TIMEOUT(second_->ready(), kBootstrapWait);
        // Its bootstrap restored version 1.
        QCOMPARE(second_->visible(), alice_->visible());

        second_->addMessage(QStringLiteral("carol@example.org"), QStringLiteral("at noon"), 1700000004000, true);
        runScheduled(*second_);
        QCOMPARE(held(*aliceRaw_).version, qint64(2));

        alice_->addMessage(QStringLiteral("dave@example.org"), QStringLiteral("new chat"), 1700000005000);
        runScheduled(*alice_);
        QCOMPARE(held(*aliceRaw_).version, qint64(3));
        const QStringList all{QStringLiteral("at noon"), QStringLiteral("hi alice"), QStringLiteral("hi bob"),
                              QStringLiteral("lunch?"), QStringLiteral("new chat")};
        QCOMPARE(bodiesOf(heldHistory(*aliceRaw_, *alice_)), all);
        // The first device took the second one's message before it uploaded.
        QCOMPARE(bodiesOf(alice_->history()), all);
        QCOMPARE(heldHistory(*aliceRaw_, *alice_), alice_->history());
    }

    void unchangedHistoryUploadsNothing_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("the device that uploaded last") << false;
        QTest::newRow("that device after a restart") << true;
    }
    void unchangedHistoryUploadsNothing()
    {
        QFETCH(bool, restart);
        QVERIFY(alice_);
        if (restart) {
            alice_->start();
            QTRY_VERIFY_WITH_TIMEOUT(alice_->ready(), kBootstrapWait);
        }
        const e2e::E2eBackupResult before = held(*aliceRaw_);
        runScheduled(*alice_);
        QCOMPARE(held(*aliceRaw_), before);
    }

    // ---- chunked uploads ----------------------------------------------------------------------

    void longHistoryGoesUpInThreeChunksThatTakeTurns()
    {
        erin_ = std::make_unique<Device>(server_, QStringLiteral("erin"));
        erin_->start();
        QTRY_VERIFY_WITH_TIMEOUT(erin_->ready(), kBootstrapWait);
        // About 70 KB of history: three chunks once sealed.
        const QString filler(400, QLatin1Char('x'));
        for (int i = 0; erin_->history().size() < 62000; ++i)
            erin_->addMessage(QStringLiteral("peer%1@example.org").arg(i % 7), filler + QString::number(i),
                              1700000000000 + i * 1000, i % 2 == 0);

        // An upload the device link asks for and a scheduled one, at once: each reads the
        // server's version when its turn comes, and their chunks never mix.
        QList<std::pair<QString, std::pair<qint64, qint64>>> steps;
        const auto recorder = [&steps](const QString &who) {
            return [&steps, who](qint64 done, qint64 total) { steps.append({who, {done, total}}); };
        };
        QCoro::Task<qint64> linked = erin_->e2e().backupHistoryToServer(erin_->backupKey(), recorder("link"));
        QCoro::Task<qint64> scheduled = erin_->e2e().backupHistoryToServer(erin_->backupKey(), recorder("run"));
        const qint64 second = await(scheduled);
        const qint64 first = await(linked);
        QCOMPARE(first, qint64(1));
        QCOMPARE(second, qint64(2));
        QStringList order;
        for (const auto &[who, step] : steps)
            order.append(QStringLiteral("%1 %2/%3").arg(who).arg(step.first).arg(step.second));
        QCOMPARE(order, (QStringList{"link 0/3", "link 1/3", "link 2/3", "link 3/3", "run 0/3", "run 1/3", "run 2/3",
                                     "run 3/3"}));
        const e2e::E2eBackupResult stored = held(*erinRaw_);
        QCOMPARE(stored.version, qint64(2));
        QCOMPARE(e2e::backup::chunkCount(stored.blob.size()), qsizetype(3));
        QCOMPARE(heldHistory(*erinRaw_, *erin_), erin_->history());
    }

    void scheduledRunsAskedForTogetherTakeTurns()
    {
        QVERIFY(erin_);
        const qint64 before = held(*erinRaw_).version;
        erin_->addMessage(QStringLiteral("peer1@example.org"), QStringLiteral("first of two"), 1800000001000);
        QCoro::Task<> first = erin_->e2e().runBackup();
        erin_->addMessage(QStringLiteral("peer2@example.org"), QStringLiteral("second of two"), 1800000002000);
        QCoro::Task<> second = erin_->e2e().runBackup();
        await(second);
        await(first);
        QVERIFY(waitUntil([this] { return !erin_->e2e().backupRunning(); }));

        // The second request became one follow-up run, which uploaded again only when the first
        // run's export missed the second message. Either way the server holds one whole text.
        const e2e::E2eBackupResult after = held(*erinRaw_);
        QVERIFY2(after.version == before + 1 || after.version == before + 2,
                 qPrintable(QString::number(after.version)));
        QCOMPARE(opened(after.blob, *erin_), erin_->history());
    }

    void interruptedUploadResumesOnlyForTheSameText_data()
    {
        QTest::addColumn<bool>("changeHistory");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<qint64>("resumeAt");
        QTest::newRow("same history: the same text resumes after chunk 0") << false << false << qint64(1);
        QTest::newRow("changed history: a new text starts over") << true << false << qint64(0);
        QTest::newRow("restarted device: a new seal starts over") << false << true << qint64(0);
    }
    void interruptedUploadResumesOnlyForTheSameText()
    {
        QFETCH(bool, changeHistory);
        QFETCH(bool, restart);
        QFETCH(qint64, resumeAt);
        QVERIFY(erin_);
        const e2e::E2eBackupResult before = held(*erinRaw_);
        armFault(*erinRaw_, QStringLiteral("chunk"));

        Progress broken;
        QCOMPARE(upload(*erin_, &broken), qint64(0));
        QCOMPARE(broken, (Progress{{0, 3}, {1, 3}}));
        QCOMPARE(held(*erinRaw_), before);

        if (changeHistory)
            erin_->addMessage(QStringLiteral("peer0@example.org"), QStringLiteral("one more"), 1800000000000);
        if (restart) {
            erin_->start();
            QTRY_VERIFY_WITH_TIMEOUT(erin_->ready(), kBootstrapWait);
        }
        Progress resumed;
        QCOMPARE(upload(*erin_, &resumed), before.version + 1);
        QVERIFY(!resumed.isEmpty());
        QCOMPARE(resumed.first(), std::make_pair(resumeAt, qint64(3)));
        QCOMPARE(resumed.last(), std::make_pair(qint64(3), qint64(3)));
        // Whatever was resumed or started over, the server holds one whole text.
        QCOMPARE(held(*erinRaw_).version, before.version + 1);
        QCOMPARE(heldHistory(*erinRaw_, *erin_), erin_->history());
    }

    void unansweredReadUploadsNothing()
    {
        QVERIFY(erin_);
        erin_->addMessage(QStringLiteral("peer3@example.org"), QStringLiteral("after a failed read"), 1800000003000);
        const e2e::E2eBackupResult before = held(*erinRaw_);
        armFault(*erinRaw_, QStringLiteral("read"));
        // Without the server's backup nothing is sealed or sent: it could replace what only the
        // server holds.
        Progress progress;
        QCOMPARE(upload(*erin_, &progress), qint64(0));
        QCOMPARE(progress, Progress());
        QCOMPARE(held(*erinRaw_), before);

        runScheduled(*erin_);
        QCOMPARE(held(*erinRaw_).version, before.version + 1);
        QCOMPARE(heldHistory(*erinRaw_, *erin_), erin_->history());
    }

    void backupUnderAnotherKeyIsReplaced()
    {
        QVERIFY(erin_);
        const QString history = erin_->history();
        const qint64 foreign = held(*erinRaw_).version + 1;
        const QString blob = e2e::sealBackupSync(kOtherKey, QStringLiteral("{\"v\":3,\"rows\":[]}"), foreign);
        const QString id = RawXmppSession::newId();
        const auto stored = erinRaw_->request(
            QStringLiteral("<iq type='set' id='%1' to='%2'><backup xmlns='%3' version='%4'>%5</backup></iq>")
                .arg(id, erinRaw_->bareJid(), kE2eNs, QString::number(foreign), blob),
            id);
        QVERIFY(stored && stored->attributeValue(u"type") == QLatin1String("result"));

        runScheduled(*erin_);
        QCOMPARE(held(*erinRaw_).version, foreign + 1);
        QCOMPARE(heldHistory(*erinRaw_, *erin_), history);
    }

    void restoreSaysWhyItFailed_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("ownKey");
        QTest::addColumn<qint64>("minimumAbove"); // minimum version - the server's version; -1: none
        QTest::addColumn<e2e::E2eLinkFailure>("failure");
        QTest::newRow("no backup on the server") << "fay" << true << qint64(-1) << e2e::E2eLinkFailure::noBackup;
        QTest::newRow("sealed under another key") << "erin" << false << qint64(-1) << e2e::E2eLinkFailure::decrypt;
        QTest::newRow("older than the expected version") << "erin" << true << qint64(1) << e2e::E2eLinkFailure::stale;
        QTest::newRow("the expected version") << "erin" << true << qint64(0) << e2e::E2eLinkFailure::none;
        QTest::newRow("no minimum takes any version") << "erin" << true << qint64(-1) << e2e::E2eLinkFailure::none;
    }
    void restoreSaysWhyItFailed()
    {
        QFETCH(QString, account);
        QFETCH(bool, ownKey);
        QFETCH(qint64, minimumAbove);
        QFETCH(e2e::E2eLinkFailure, failure);
        QVERIFY(erin_);
        std::unique_ptr<Device> fay;
        Device *device = erin_.get();
        if (account == QLatin1String("fay")) {
            fay = std::make_unique<Device>(server_, account);
            fay->start();
            QTRY_VERIFY_WITH_TIMEOUT(fay->ready(), kBootstrapWait);
            device = fay.get();
        }
        const qint64 version = account == QLatin1String("fay") ? 0 : held(*erinRaw_).version;
        const QString historyBefore = device->history();
        const qint64 minimum = minimumAbove < 0 ? 0 : version + minimumAbove;
        const e2e::E2eRestoreResult result =
            await(device->e2e().restoreHistoryFromServer(ownKey ? device->backupKey() : kOtherKey, minimum));
        QCOMPARE(toString(result.failure), toString(failure));
        QCOMPARE(result.rows, 0); // nothing there, refused, or already in the store
        QCOMPARE(device->history(), historyBefore);
    }

    // ---- a long history -------------------------------------------------------------------------

    void historyPastTheOldBoundComesBackOnANewDevice()
    {
        gail_ = std::make_unique<Device>(server_, QStringLiteral("gail"));
        gail_->start();
        QTRY_VERIFY_WITH_TIMEOUT(gail_->ready(), kBootstrapWait);
        QVERIFY(!gail_->states.isEmpty() && gail_->states.last().type == XmppEventType::keyBackupRequired);
        const QString phrase = gail_->states.last().body.value_or(QString());
        QList<ArchiveUpsert> rows;
        for (int i = 0; i < kLongHistory; ++i) {
            ChatMessage message;
            message.chatJid = QStringLiteral("peer%1@example.org").arg(i % 40);
            message.localId = QStringLiteral("long-%1").arg(i);
            message.stanzaId = message.localId;
            message.isOutgoing = i % 3 == 0;
            message.fromJid = message.isOutgoing ? gail_->bare() : message.chatJid;
            message.toJid = message.isOutgoing ? message.chatJid : gail_->bare();
            message.body = QStringLiteral("Message %1 of a long history, with a few words more to read").arg(i);
            message.timestamp = 1700000000000 + qint64(i) * 1000;
            message.deliveryStatus = DeliveryStatus::kSent;
            rows.append({message, 0});
        }
        await(gail_->db->upsertArchiveBatch(rows));

        runScheduled(*gail_);
        // The server holds it, past the old bound, and gives it back in pieces.
        RawXmppSession raw;
        QVERIFY2(raw.signIn(server_.httpPort(), server_.domain(), QStringLiteral("gail"), QStringLiteral("pw-gail"),
                            QStringLiteral("raw")),
                 qPrintable(raw.error()));
        e2e::E2eBackupClient reader(raw.rawIq());
        const std::optional<e2e::E2eBackupText> stored = await(reader.read(RawXmppSession::newId(), raw.bareJid()));
        QVERIFY(stored);
        QCOMPARE(stored->version, qint64(1));
        QVERIFY2(stored->text.size() > kOldBound, qPrintable(QString::number(stored->text.size())));
        // Never in one reply.
        const QString id = RawXmppSession::newId();
        const auto whole = raw.request(
            QStringLiteral("<iq type='get' id='%1' to='%2'><backup xmlns='%3'/></iq>").arg(id, raw.bareJid(), kE2eNs),
            id);
        QVERIFY(whole && whole->selectFirst(u"error/not-acceptable"));
        QVERIFY(!gail_->service->backupState().refusal());

        // A new device of the account gets it all back with the recovery code.
        Device fresh(server_, QStringLiteral("gail"));
        fresh.start();
        QTRY_VERIFY_WITH_TIMEOUT(fresh.ready(), kBootstrapWait);
        QVERIFY(fresh.e2e().needsLink());
        QCOMPARE(await(fresh.service->restoreFromRecoveryPhrase(phrase)), kLongHistory);
        QCOMPARE(fresh.visible(), gail_->visible());
    }

    // A refusal the server gives for good stops the periodic runs and says so; a passing failure
    // is tried again at the next run.
    void refusalForGoodStopsTheRuns_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("condition");
        QTest::addColumn<bool>("stops");
        QTest::newRow("over the server's bound") << "modify"
                                                 << "not-acceptable" << true;
        QTest::newRow("not allowed") << "cancel"
                                     << "not-allowed" << true;
        QTest::newRow("forbidden") << "auth"
                                   << "forbidden" << true;
        QTest::newRow("a server in passing trouble") << "wait"
                                                     << "internal-server-error" << false;
    }
    void refusalForGoodStopsTheRuns()
    {
        QFETCH(QString, type);
        QFETCH(QString, condition);
        QFETCH(bool, stops);
        QVERIFY(erin_);
        // Each row starts as a fresh service would.
        erin_->start();
        QTRY_VERIFY_WITH_TIMEOUT(erin_->ready(), kBootstrapWait);
        QVERIFY(!erin_->service->backupState().refusal());
        const e2e::E2eBackupResult before = held(*erinRaw_);
        erin_->addMessage(QStringLiteral("peer4@example.org"), QStringLiteral("refused: ") + condition,
                          1800000010000 + before.version);
        armFault(*erinRaw_, QStringLiteral("chunk"), type, condition);
        runScheduled(*erin_);
        QCOMPARE(held(*erinRaw_), before);
        const std::optional<E2eBackupRefusal> refusal = erin_->service->backupState().refusal();
        QCOMPARE(refusal.has_value(), stops);
        if (refusal) {
            QCOMPARE(refusal->reason, QStringLiteral("armed by the test"));
            QVERIFY(refusal->bytes > 2 * e2e::backup::kChunkSize);
        }

        // The next periodic run, with the server no longer refusing.
        erin_->clock.advance(E2eManager::kBackupInterval);
        QVERIFY(waitUntil([this] { return !erin_->e2e().backupRunning(); }));
        QCOMPARE(held(*erinRaw_).version, stops ? before.version : before.version + 1);
        if (stops) {
            // A device link's upload is asked for by a person: it goes, and the backups go on.
            QCOMPARE(upload(*erin_), before.version + 1);
            QVERIFY(!erin_->service->backupState().refusal());
        }
        QCOMPARE(heldHistory(*erinRaw_, *erin_), erin_->history());
    }

    // ---- the recovery phrase ------------------------------------------------------------------

    void freshDeviceJoinsWithThePhraseAndGetsTheHistory()
    {
        QVERIFY(alice_ && !phrase_.isEmpty());
        Device fresh(server_, QStringLiteral("alice"));
        fresh.start();
        QTRY_VERIFY_WITH_TIMEOUT(fresh.ready(), kBootstrapWait);
        QVERIFY(fresh.e2e().needsLink());
        QVERIFY(fresh.visible().isEmpty());

        QVERIFY(await(fresh.service->submitRecoveryPhrase(QStringLiteral("  ") + phrase_ + QStringLiteral("\n"))));
        QVERIFY(!fresh.e2e().needsLink());
        QCOMPARE(fresh.secret(QStringLiteral("phrase")), phrase_);
        QCOMPARE(fresh.backupKey(), alice_->backupKey());
        QCOMPARE(fresh.visible(), alice_->visible());
    }

    void restoreWithThePhraseKeepsNoKeys()
    {
        QVERIFY(alice_ && !phrase_.isEmpty());
        Device fresh(server_, QStringLiteral("alice"));
        fresh.start();
        QTRY_VERIFY_WITH_TIMEOUT(fresh.ready(), kBootstrapWait);
        const MemoryKeystore::Entries secretsBefore = *fresh.secrets;

        const int rows = await(fresh.service->restoreFromRecoveryPhrase(phrase_));
        QCOMPARE(rows, int(bodiesOf(alice_->history()).size()));
        QCOMPARE(fresh.visible(), alice_->visible());
        QCOMPARE(*fresh.secrets, secretsBefore);
        QVERIFY(fresh.e2e().needsLink());
    }

    void wrongPhraseChangesNothing_data()
    {
        QTest::addColumn<bool>("join");
        QTest::addColumn<QString>("kind");
        for (const bool join : {true, false}) {
            const char *entry = join ? "join" : "restore";
            QTest::addRow("%s: one character off", entry) << join << QStringLiteral("off by one");
            QTest::addRow("%s: lower case", entry) << join << QStringLiteral("lower case");
            QTest::addRow("%s: another phrase", entry) << join << QStringLiteral("another");
        }
    }
    void wrongPhraseChangesNothing()
    {
        QFETCH(bool, join);
        QFETCH(QString, kind);
        QVERIFY(alice_ && !phrase_.isEmpty());
        if (!refused_) {
            refused_ = std::make_unique<Device>(server_, QStringLiteral("alice"));
            refused_->addMessage(QStringLiteral("zed@example.org"), QStringLiteral("only here"), 1700000000500);
            refused_->start();
            QTRY_VERIFY_WITH_TIMEOUT(refused_->ready(), kBootstrapWait);
        }
        QString wrong = phrase_;
        if (kind == QLatin1String("off by one"))
            wrong[0] = wrong[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        else if (kind == QLatin1String("lower case"))
            wrong = wrong.toLower();
        else
            wrong = e2e::generateRecoveryPhrase();
        const QString historyBefore = refused_->history();
        const MemoryKeystore::Entries secretsBefore = *refused_->secrets;

        if (join) {
            QVERIFY(!await(refused_->service->submitRecoveryPhrase(wrong)));
        } else {
            QString error;
            try {
                await(refused_->service->restoreFromRecoveryPhrase(wrong));
            } catch (const e2e::E2eAuthError &e) {
                error = e.message();
            }
            QCOMPARE(error, QStringLiteral("E2E: authentication failed"));
        }
        QVERIFY(refused_->e2e().needsLink());
        QCOMPARE(refused_->history(), historyBefore);
        QCOMPARE(*refused_->secrets, secretsBefore);
    }

    void deviceWithoutTheKeysMakesNoBackup()
    {
        QVERIFY(refused_ && refused_->e2e().needsLink());
        const e2e::E2eBackupResult before = held(*aliceRaw_);
        refused_->addMessage(QStringLiteral("zed@example.org"), QStringLiteral("still only here"), 1700000000600);
        runScheduled(*refused_);
        QCOMPARE(held(*aliceRaw_), before);
    }
};

QTEST_GUILESS_MAIN(TestE2eBackupServer)
#include "test_e2e_backup_server.moc"
