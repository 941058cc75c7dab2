// Tear-down with work in flight. Every write that was on its way when its owner went still lands;
// every continuation resumed after that finds its owner gone and stops, which shows on disk as
// the step after the wait never having run. Under the sanitizer build a continuation that came
// back into a destroyed object is a use after free.

#include "../store/store_test_util.h"
#include "support/manual_clock.h"

#include "varnel/service/archive/archive_batcher.h"
#include "varnel/service/inbound/inbound_dispatcher.h"
#include "varnel/service/outbound/message_operations.h"
#include "varnel/service/xmpp_service.h"

#include "varnel/store/chat_database.h"
#include "varnel/store/json_file.h"
#include "varnel/store/side_file.h"
#include "varnel/store/sqlite_db.h"
#include "varnel/store/store_writer.h"
#include "varnel/store/ui_prefs_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace varnel;
using namespace varnel::test;

namespace {

const QString kMe = QStringLiteral("me@home.example");
const QString kAnna = QStringLiteral("anna@home.example");
const QString kBob = QStringLiteral("bob@home.example");
const QString kCarol = QStringLiteral("carol@home.example");
const QString kDave = QStringLiteral("dave@home.example");
const QString kAccount = QStringLiteral("acct");
constexpr qint64 kNow = 1700000000000;

enum class Ending {
    Stays,          // nothing goes: the control, every continuation runs to its end
    ClosedAfter,    // the service goes, then the store is closed and goes
    DestroyedAfter, // the service goes, then the store goes without close()
};

QJsonObject fileObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The deleted-conversation marks as the file on disk holds them.
QStringList marksOnDisk(const QString &sideFilePath)
{
    QStringList peers = fileObject(sideFilePath).value(QStringLiteral("deletedConversations")).toObject().keys();
    peers.sort();
    return peers;
}

XmppEvent messageFrom(const QString &peer, const QString &id, const QString &body, qint64 serverTs)
{
    XmppEvent event(XmppEventType::message);
    event.jid = peer;
    event.body = body;
    event.originId = id;
    event.localId = id;
    event.id = QStringLiteral("s-") + id;
    event.serverTs = serverTs;
    return event;
}

} // namespace

class TestTeardown : public QObject {
    Q_OBJECT

private slots:
    void serviceAndStoreGoWithWorkInFlight_data();
    void serviceAndStoreGoWithWorkInFlight();
    void sideFileWorkOutlivesItsHandle_data();
    void sideFileWorkOutlivesItsHandle();
    void preferencesSaveOutlivesTheStore();
    void writerGoesBeforeItsQueuedHandOver();
};

void TestTeardown::serviceAndStoreGoWithWorkInFlight_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("annaRowsLeft");
    QTest::addColumn<bool>("bobStored");
    QTest::addColumn<bool>("daveForwarded");
    QTest::addColumn<qint64>("carolUnread");
    QTest::newRow("both stay: every step runs") << Ending::Stays << 0 << true << true << qint64(1);
    QTest::newRow("store closed after the service") << Ending::ClosedAfter << 2 << false << false << qint64(0);
    QTest::newRow("store destroyed without close after the service")
        << Ending::DestroyedAfter << 2 << false << false << qint64(0);
}

// A deletion from the server arrives just before sign-out, with a forward, an archive batch and
// a live message on their way. Each is held by a background write: the deletion's mark, the
// forward's and the batch's side-file updates, the message's store commit.
void TestTeardown::serviceAndStoreGoWithWorkInFlight()
{
    QFETCH(Ending, ending);
    QFETCH(int, annaRowsLeft);
    QFETCH(bool, bobStored);
    QFETCH(bool, daveForwarded);
    QFETCH(qint64, carolUnread);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ManualClock clock(kNow);
    ChatDatabase::Options options;
    options.clock = &clock;
    // Close must not give up on the one commit it waits for, however loaded the machine.
    options.closeWaitLimit = std::chrono::minutes(10);
    auto db = await(ChatDatabase::open(dir.path(), kAccount, options));
    const QString sidePath = db->sideFilePath();

    const ChatMessage annaFirst = await(db->upsertMessage(received(kAnna, "a1", "one", kNow - 20000)));
    await(db->upsertMessage(received(kAnna, "a2", "two", kNow - 19000)));
    await(db->markConversationDeleted(kBob, kNow - 5000, 1));
    await(db->markConversationDeleted(kDave, kNow - 5000, 1));
    await(JsonFile::settled(sidePath));

    XmppServiceOptions serviceOptions;
    serviceOptions.clock = &clock;
    auto service = std::make_unique<XmppService>(*db, ServiceSettings::forDomain(QStringLiteral("home.example")),
                                                 dir.path(), kMe, QStringLiteral("secret"), serviceOptions);

    XmppEvent deleted(XmppEventType::conversationDeleted);
    deleted.jid = kMe + QLatin1Char('|') + kAnna;
    deleted.deletedAt = kNow;
    deleted.revision = 3;
    QCoro::Task<> deletion = service->dispatcher().handleIncoming(deleted);

    QCoro::Task<ChatMessage> forward = service->messageOperations().forwardMessage(
        kDave, annaFirst, annaFirst.body, QString(), QStringLiteral("Anna"), QStringLiteral("Anna"));

    XmppEvent archived = messageFrom(kBob, QStringLiteral("b1"), QStringLiteral("back again"), kNow - 1000);
    archived.fromArchive = true;
    archived.mamId = QStringLiteral("m-b1");
    await(service->dispatcher().handleIncoming(archived)); // queued for the next batch
    QCoro::Task<> batch = service->dispatcher().batcher().flushPersist();

    QCoro::Task<> live =
        service->dispatcher().handleIncoming(messageFrom(kCarol, QStringLiteral("c1"), QStringLiteral("hi"), kNow));

    // Each one waits for its write.
    QVERIFY(!deletion.isReady());
    QVERIFY(!forward.isReady());
    QVERIFY(!batch.isReady());
    QVERIFY(!live.isReady());

    switch (ending) {
    case Ending::Stays:
        await(std::move(deletion));
        await(std::move(forward));
        await(std::move(batch));
        await(std::move(live));
        service.reset();
        await(db->close());
        db.reset();
        break;
    case Ending::ClosedAfter:
        service.reset();
        await(db->close());
        db.reset();
        break;
    case Ending::DestroyedAfter:
        service.reset();
        db.reset();
        break;
    }
    await(JsonFile::settled(sidePath));
    settle();
    // Nothing is left waiting: every continuation came back and ended.
    QVERIFY(deletion.isReady());
    QVERIFY(forward.isReady());
    QVERIFY(batch.isReady());
    QVERIFY(live.isReady());

    // The side-file writes that were in flight all landed.
    QCOMPARE(marksOnDisk(sidePath), QStringList{kAnna});

    auto reopened = await(ChatDatabase::open(dir.path(), kAccount, options));
    QCOMPARE(await(reopened->getMessages(kAnna, 10)).size(), annaRowsLeft);
    QCOMPARE(await(reopened->getMessages(kBob, 10)).size(), bobStored ? 1 : 0);
    QCOMPARE(await(reopened->getMessages(kDave, 10)).size(), daveForwarded ? 1 : 0);
    // The live message's commit landed; the unread bump after it ran only with the service.
    QCOMPARE(await(reopened->getMessages(kCarol, 10)).size(), 1);
    const std::optional<ChatSession> carol = await(reopened->getSession(kCarol));
    QVERIFY(carol);
    QCOMPARE(carol->unreadCount, carolUnread);
    await(reopened->close());
}

void TestTeardown::sideFileWorkOutlivesItsHandle_data()
{
    QTest::addColumn<bool>("throughStore");
    QTest::addColumn<int>("marksLeft");
    // A handle that goes stops after the write in flight; the store's operations work on a copy
    // of their own, so the store may go while they finish.
    QTest::newRow("a bare handle stops after the write in flight") << false << 1;
    QTest::newRow("the store's copy finishes without the store") << true << 0;
}

void TestTeardown::sideFileWorkOutlivesItsHandle()
{
    QFETCH(bool, throughStore);
    QFETCH(int, marksLeft);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto db = await(ChatDatabase::open(dir.path(), kAccount));
    const QString sidePath = db->sideFilePath();
    await(db->markConversationDeleted(kAnna, kNow, 1));
    await(db->markConversationDeleted(kBob, kNow, 1));
    await(JsonFile::settled(sidePath));

    auto handle = std::make_unique<SideFile>(sidePath);
    QSet<QString> keep;
    QCoro::Task<> clearing =
        throughStore ? db->clearLocalDeletionsExcept(keep) : handle->clearLocalDeletionsExcept(keep);
    QVERIFY(!clearing.isReady());
    handle.reset();
    db.reset();
    await(JsonFile::settled(sidePath));
    settle();
    QVERIFY(clearing.isReady());
    QCOMPARE(marksOnDisk(sidePath).size(), marksLeft);
}

void TestTeardown::preferencesSaveOutlivesTheStore()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto prefs = std::make_unique<UiPrefsStore>(dir.path());
    const QString path = prefs->filePath();
    QCoro::Task<> saving = prefs->saveThemeDark(true);
    QVERIFY(!saving.isReady());
    prefs.reset();
    await(std::move(saving));
    QCOMPARE(fileObject(path).value(QStringLiteral("themeDark")), QJsonValue(true));
}

// The writer's flush and its hand-over of results are queued on a context object; when the
// writer goes first, they find it gone and leave the results it already handed over alone.
void TestTeardown::writerGoesBeforeItsQueuedHandOver()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("writer.db"));
    QObject context;
    int ran = 0;
    int done = 0;
    auto writer = std::make_unique<StoreWriter>(
        SqliteDb::open(path, {}), [path] { return SqliteDb::open(path, {}); }, &context, [](Collections) {});
    writer->post(
        [&ran](SqliteDb &db) {
            db.exec("CREATE TABLE IF NOT EXISTS t (x INTEGER)");
            ++ran;
        },
        [&done](std::exception_ptr error) {
            QVERIFY(!error);
            ++done;
        });
    settle(); // the flush: the job goes to the writer thread, its hand-over gets queued
    writer->post([&ran](SqliteDb &) { ++ran; }, [&done](std::exception_ptr) { ++done; });
    writer.reset(); // runs what is left and hands every result over before it returns
    QCOMPARE(ran, 2);
    QCOMPARE(done, 2);
    settle();
    QCOMPARE(done, 2);
}

QTEST_GUILESS_MAIN(TestTeardown)
#include "test_teardown.moc"
