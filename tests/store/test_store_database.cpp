// ChatDatabase on small temporary stores: lifecycle and close, link previews, message upsert and
// archive batches.

#include "store_db_fixture.h"
#include "varnel/store/app_paths.h"
#include "varnel/store/sqlite_db.h"
#include "varnel/store/store_exception.h"
#include "varnel/store/store_open_check.h"
#include "varnel/store/store_writer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSignalSpy>

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace varnel;
using namespace varnel::test;

Q_DECLARE_METATYPE(ChatMessage)

namespace {

int modeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

class TestStoreDatabase : public QObject, private StoreFixture {
    Q_OBJECT
private slots:
    void init() { setUpStore(); }
    void cleanup() { tearDownStore(); }

    void newFlagAndFiles();
    void secondOpenRefused();
    void cutShortOnlyWithoutALogBesideIt();
    void onlyARegularFileIsOpened_data();
    void onlyARegularFileIsOpened();
    void dataDirectoriesArePrivate();
    void writesAfterCloseHaveNoEffect_data();
    void writesAfterCloseHaveNoEffect();
    void readsAfterCloseFail();
    void closeLetsRunningWritesFinish();
    void closeAbandonsWriteStuckPastLimit();
    void failingWriteRollsBackAlone();
    void checkpointConnectionOpensWhenTheLogFills_data();
    void checkpointConnectionOpensWhenTheLogFills();
    void anotherProcessReadsBesideTheWriter();

    void linkPreviewFreshness();
    void linkPreviewReplaceAndCase();

    void upsertMatching_data();
    void upsertMatching();
    void upsertNormalizesRecord();
    void upsertCarriesReactions();
    void aPeersReadOutlastsOlderRecords_data();
    void aPeersReadOutlastsOlderRecords();
    void deletedMarkerDropAndFreshTraffic();
    void archiveIngestAndActivity();
    void previewFollowsNewestVisible();
    void activityTimeFollowsThePreview_data();
    void activityTimeFollowsThePreview();
    void reactionsTouchOnlyNewest();
    void archiveBatchAndDeletedMarkers();
    void archiveBatchMerging();
    void archiveBatchConversations();
    void archiveBatchIsOneWrite();
};

// ---- lifecycle --------------------------------------------------------------------------------

void TestStoreDatabase::newFlagAndFiles()
{
    QVERIFY(db_->isNew());
    QVERIFY(QFileInfo::exists(dbPath()));
    await(db_->close());
    db_ = openStore();
    QVERIFY(!db_->isNew());
    QCOMPARE(db_->sideFilePath(), dir_->path() + "/" + name_ + "_ui.json");
}

void TestStoreDatabase::secondOpenRefused()
{
    // Refused as often as it is tried: a refused store leaves the first one's claim on the file.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            auto second = openStore();
            QFAIL(qPrintable(QStringLiteral("store %1 on the same file opened").arg(attempt + 1)));
        } catch (const StoreException &e) {
            QCOMPARE(e.kind(), StoreException::Kind::Open);
        }
    }
    await(db_->close());
    db_ = openStore(); // free again once closed
}

// A file shorter than its header says is refused as it is; with a log beside it (a checkpoint
// that stopped half-way) it is SQLite's to complete.
void TestStoreDatabase::cutShortOnlyWithoutALogBesideIt()
{
    await(db_->close());
    db_.reset();
    QFile file(dbPath());
    QVERIFY(file.resize(file.size() / 2));
    try {
        checkStoreFile(dbPath());
        QFAIL("a store cut short passed");
    } catch (const StoreOpenException &e) {
        QCOMPARE(e.problem(), StoreOpenProblem::Damaged);
        QCOMPARE(e.path(), dbPath());
    }
    QFile log(dbPath() + QStringLiteral("-wal"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(QByteArray(32, 'x'));
    log.close();
    checkStoreFile(dbPath());
    QVERIFY(log.remove());
}

// Something other than a file in the store's place is refused at once, as no store: a named pipe
// held the open (and the program's start) until something wrote to it.
void TestStoreDatabase::onlyARegularFileIsOpened_data()
{
    QTest::addColumn<bool>("pipe"); // else a folder
    QTest::newRow("a named pipe") << true;
    QTest::newRow("a folder") << false;
}

void TestStoreDatabase::onlyARegularFileIsOpened()
{
    QFETCH(bool, pipe);
    await(db_->close());
    db_.reset();
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(dbPath() + QLatin1String(suffix));
    const QByteArray native = QFile::encodeName(dbPath());
    QVERIFY(pipe ? ::mkfifo(native.constData(), 0600) == 0 : QDir().mkdir(dbPath()));
    // Should the open wait on the pipe, a writer ends the wait, so the test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable answered;
    bool opened = false;
    std::thread unblocker([&] {
        std::unique_lock lock(mutex);
        if (answered.wait_for(lock, std::chrono::seconds(60), [&] { return opened; }) || !pipe)
            return;
        const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    const auto answer = [&] {
        {
            const std::lock_guard lock(mutex);
            opened = true;
        }
        answered.notify_one();
        unblocker.join();
    };
    try {
        db_ = openStore();
        answer();
        QFAIL("a store was opened on something that is no file");
    } catch (const StoreOpenException &e) {
        answer();
        QCOMPARE(e.problem(), StoreOpenProblem::Damaged);
        QVERIFY2(e.message().contains(QLatin1String("not a regular file")), qPrintable(e.message()));
    } catch (const StoreException &e) {
        answer();
        QFAIL(qPrintable(e.message()));
    }
    QCOMPARE(QFileInfo(dbPath()).isDir(), !pipe); // left as it was
}

void TestStoreDatabase::dataDirectoriesArePrivate()
{
    const QString nested = dir_->path() + "/app/instances/work";
    QVERIFY(createDataDirectory(nested));
    QCOMPARE(modeOf(dir_->path() + "/app"), 0700);
    QCOMPARE(modeOf(nested), 0700);
    const QString loose = dir_->path() + "/loose";
    QVERIFY(QDir().mkdir(loose));
    ::chmod(QFile::encodeName(loose).constData(), 0755);
    QVERIFY(createDataDirectory(loose));
    QCOMPARE(modeOf(loose), 0700);

    // A store opened in a directory that does not exist yet creates it privately.
    ChatDatabase::Options options;
    auto store = await(ChatDatabase::open(dir_->path() + "/fresh", QStringLiteral("s"), options));
    QCOMPARE(modeOf(dir_->path() + "/fresh"), 0700);
    await(store->close());
}

using StoreOp = std::function<QCoro::Task<>(ChatDatabase &)>;
Q_DECLARE_METATYPE(StoreOp)

void TestStoreDatabase::writesAfterCloseHaveNoEffect_data()
{
    QTest::addColumn<StoreOp>("op");
    QTest::newRow("upsertMessage") << StoreOp(
        [](ChatDatabase &db) -> QCoro::Task<> { co_await db.upsertMessage(received(kAnna, "m1", "hi", 10)); });
    QTest::newRow("upsertSession") << StoreOp([](ChatDatabase &db) -> QCoro::Task<> {
        ChatSession s;
        s.remoteJid = kAnna;
        co_await db.upsertSession(s);
    });
    QTest::newRow("bumpSessionActivity") << StoreOp(
        [](ChatDatabase &db) { return db.bumpSessionActivity(kAnna, 10, 1); });
    QTest::newRow("setSessionPresence") << StoreOp(
        [](ChatDatabase &db) { return db.setSessionPresence(kAnna, {.online = true}); });
    QTest::newRow("putLinkPreview") << StoreOp([](ChatDatabase &db) {
        return db.putLinkPreview({QStringLiteral("https://x"), "x", "X", "", std::nullopt});
    });
    QTest::newRow("updateMessageReactions")
        << StoreOp([](ChatDatabase &db) { return db.updateMessageReactions(received(kAnna, "m1", "hi", 10)); });
    QTest::newRow("importBackupJson") << StoreOp([](ChatDatabase &db) -> QCoro::Task<> {
        const int written = co_await db.importBackupJson(
            R"({"v":3,"rows":[{"chat":"anna@x.org","localId":"m1","from":"anna@x.org","to":"me@x.org",)"
            R"("body":"hi","ts":10,"out":false}],"sessions":[]})");
        if (written != 0)
            throw std::runtime_error("a closed store imported rows");
    });
    QTest::newRow("markOutgoingReadThrough") << StoreOp([](ChatDatabase &db) -> QCoro::Task<> {
        if (co_await db.markOutgoingReadThrough(kAnna, 100) != 0)
            throw std::runtime_error("a closed store changed rows");
    });
    QTest::newRow("markIncomingRead") << StoreOp([](ChatDatabase &db) { return db.markIncomingRead(kAnna); });
    QTest::newRow("saveDeviceIdentity") << StoreOp([](ChatDatabase &db) {
        return db.saveDeviceIdentity({0, kAnna, 1, "pickle", "v", false, std::nullopt});
    });
    QTest::newRow("saveOlmSession") << StoreOp([](ChatDatabase &db) {
        return db.saveOlmSession({0, kAnna, 1, "s1", "p", std::nullopt, std::nullopt});
    });
    QTest::newRow("savePeerDevices") << StoreOp([](ChatDatabase &db) {
        return db.savePeerDevices(kAnna, {{0, kAnna, 1, "c", "e", "", true, {}}});
    });
    QTest::newRow("commitDecryptedInbound") << StoreOp([](ChatDatabase &db) {
        return db.commitDecryptedInbound(1, received(kAnna, "m1", "hi", 10),
                                         {0, kAnna, 1, "s1", "p", std::nullopt, std::nullopt});
    });
}

void TestStoreDatabase::writesAfterCloseHaveNoEffect()
{
    QFETCH(StoreOp, op);
    await(db_->close());
    await(op(*db_)); // completes normally
    QVERIFY(!QTest::currentTestFailed());
    // Side-file writes still take effect after close.
    await(db_->markConversationDeleted(kBob, 5, std::nullopt));
    QVERIFY(await(db_->isConversationDeleted(kBob)));

    db_ = openStore();
    QCOMPARE(await(db_->getAllSessions()).size(), 0);
    QCOMPARE(await(db_->getMessages(kAnna, 10)).size(), 0);
    QCOMPARE(await(db_->getAllLinkPreviews()).size(), 0);
    QVERIFY(!await(db_->getDeviceIdentity(kAnna)));
    QVERIFY(await(db_->getAllOlmSessions()).isEmpty());
    QVERIFY(await(db_->getPeerDevices(kAnna)).isEmpty());
}

void TestStoreDatabase::readsAfterCloseFail()
{
    await(db_->close());
    QVERIFY_THROWS_EXCEPTION(StoreException, await(db_->getAllSessions()));
    QVERIFY_THROWS_EXCEPTION(StoreException, await(db_->getLinkPreview(QStringLiteral("https://x"))));
    await(db_->close()); // a second close returns at once
    QVERIFY(db_->isClosed());
}

void TestStoreDatabase::closeLetsRunningWritesFinish()
{
    std::vector<QCoro::Task<ChatMessage>> writes;
    for (int i = 0; i < 20; ++i)
        writes.push_back(db_->upsertMessage(received(kAnna, QString::number(i), "hi", 100 + i)));
    QVERIFY(db_->activeWriteTxns() > 0);
    await(db_->close());
    QCOMPARE(db_->activeWriteTxns(), 0);
    for (auto &w : writes) {
        QVERIFY(w.isReady());
        QVERIFY(await(std::move(w)).id > 0);
    }
    db_ = openStore();
    QCOMPARE(await(db_->getMessages(kAnna, 100)).size(), 20);
}

void TestStoreDatabase::closeAbandonsWriteStuckPastLimit()
{
    await(db_->close());
    db_ = openStore(std::chrono::milliseconds(200));
    await(db_->setSessionRead(kAnna)); // the open's background pass is done once this is
    auto blocker = std::make_unique<RawDb>(dbPath());
    blocker->exec("BEGIN IMMEDIATE"); // another writer holds the file

    ChatSession s;
    s.remoteJid = kAnna;
    auto write = db_->upsertSession(s);
    QCOMPARE(db_->activeWriteTxns(), 1);
    QElapsedTimer timer;
    timer.start();
    await(db_->close());
    const qint64 waited = timer.elapsed();
    QVERIFY2(waited >= 150, qPrintable(QString::number(waited)));
    QVERIFY2(waited < 4000, qPrintable(QString::number(waited))); // far below the 5 s busy wait
    QVERIFY(write.isReady());
    await(std::move(write)); // the abandoned write completes normally for its caller
    blocker->exec("ROLLBACK");
    blocker.reset();

    db_ = openStore();
    QVERIFY(!await(db_->getSession(kAnna)));
}

// The checkpoints' connection and thread start with the first commit that fills the log, once;
// commits that leave the log small never start them.
void TestStoreDatabase::checkpointConnectionOpensWhenTheLogFills_data()
{
    QTest::addColumn<QList<int>>("commitKiB"); // one commit each, in this order
    QTest::addColumn<int>("opens");
    QTest::newRow("nothing written") << QList<int>{} << 0;
    QTest::newRow("small commits") << QList<int>{4, 64, 256} << 0;
    QTest::newRow("one commit fills the log") << QList<int>{6 * 1024} << 1;
    QTest::newRow("small, then full") << QList<int>{16, 6 * 1024} << 1;
    QTest::newRow("full twice") << QList<int>{6 * 1024, 6 * 1024} << 1;
}

void TestStoreDatabase::checkpointConnectionOpensWhenTheLogFills()
{
    QFETCH(QList<int>, commitKiB);
    QFETCH(int, opens);
    const QString path = dir_->path() + QStringLiteral("/writer.db");
    std::atomic<int> opened = 0;
    QObject context;
    auto writer = std::make_unique<StoreWriter>(
        SqliteDb::open(path, {}),
        [path, &opened] {
            ++opened;
            return SqliteDb::open(path, {});
        },
        &context, [](Collections) {});
    writer->post([](SqliteDb &db) { db.exec("CREATE TABLE t (x BLOB)"); },
                 [](std::exception_ptr error) { QVERIFY(!error); });
    for (const int kib : commitKiB) {
        const QByteArray sql = "INSERT INTO t VALUES (zeroblob(" + QByteArray::number(kib * 1024) + "))";
        QEventLoop loop;
        bool failed = true;
        writer->post([sql](SqliteDb &db) { db.exec(sql.constData()); },
                     [&loop, &failed](std::exception_ptr error) {
                         failed = bool(error);
                         loop.quit();
                     });
        loop.exec(); // each insert commits alone
        QVERIFY(!failed);
    }
    writer.reset(); // joins the writer's threads
    QCOMPARE(opened.load(), opens);
}

// Each connection the store opens (writer, reader, checkpoints) keeps the locks of the ones before
// it, so another process opening the file sees the store in use and leaves its shared memory
// alone: reset under the writer, it killed the program by SIGBUS.
void TestStoreDatabase::anotherProcessReadsBesideTheWriter()
{
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const auto lockHolders = [this] {
        QProcess probe;
        probe.start(QStringLiteral(STORE_PEER_PROCESS), {QStringLiteral("locks"), dbPath()});
        return probe.waitForFinished(30000) ? QString::fromLatin1(probe.readAllStandardOutput()) : QString();
    };
    await(db_->upsertMessage(received(kAnna, "m0", "before the peer", 10)));
    QCOMPARE(lockHolders(), QStringLiteral("shm %1\ndb %1\n").arg(pid));

    QProcess peer;
    peer.start(QStringLiteral(STORE_PEER_PROCESS), {QStringLiteral("read"), dbPath(), QStringLiteral("500")});
    QVERIFY(peer.waitForStarted());
    // A log full enough for a checkpoint opens the checkpoint connection while the peer reads.
    const QString body(64 * 1024, QLatin1Char('x'));
    int written = 0;
    while (written < 120 || peer.state() != QProcess::NotRunning) {
        ++written;
        await(db_->upsertMessage(received(kAnna, QStringLiteral("m%1").arg(written), body, 10 + written)));
    }
    QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
    QVERIFY2(peer.exitCode() == 0, peer.readAllStandardError().constData());
    QCOMPARE(peer.readAllStandardOutput(), QByteArray("read 500\n"));
    QCOMPARE(await(db_->messageCount(kAnna)), qint64(written + 1));
    QCOMPARE(lockHolders(), QStringLiteral("shm %1\ndb %1\n").arg(pid));
}

void TestStoreDatabase::failingWriteRollsBackAlone()
{
    await(db_->close());
    {
        RawDb raw(dbPath());
        raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON ChatMessage WHEN NEW.body = 'boom' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    db_ = openStore();
    // Three writes share one commit; the middle one fails and takes nothing else with it.
    auto first = db_->upsertMessage(received(kAnna, "a", "fine", 1));
    auto failing = db_->upsertMessage(received(kBob, "b", "boom", 2));
    auto last = db_->upsertMessage(received(kAnna, "c", "fine too", 3));
    QVERIFY(await(std::move(first)).id > 0);
    QVERIFY_THROWS_EXCEPTION(StoreException, await(std::move(failing)));
    QVERIFY(await(std::move(last)).id > 0);
    QCOMPARE(await(db_->getMessages(kAnna, 10)).size(), 2);
    QVERIFY(!await(db_->getSession(kBob))); // its conversation row was rolled back with it
    QCOMPARE(await(db_->getSession(kAnna))->lastMessage, QString("fine too"));
}

// ---- link previews ----------------------------------------------------------------------------

void TestStoreDatabase::linkPreviewFreshness()
{
    const LinkPreviewData preview{"https://x.org/a", "x.org", "A", "", std::nullopt};
    await(db_->putLinkPreview(preview));
    QCOMPARE(await(db_->getLinkPreview(preview.url)), preview); // null image, empty description
    clock_.advance(kLinkPreviewTtlMs);
    QCOMPARE(await(db_->getLinkPreview(preview.url)), preview); // exactly 7 days: still fresh
    QCOMPARE(await(db_->getAllLinkPreviews()).size(), 0);       // but no longer listed
    clock_.advance(1);
    QVERIFY(!await(db_->getLinkPreview(preview.url)));
}

void TestStoreDatabase::linkPreviewReplaceAndCase()
{
    await(db_->putLinkPreview({"https://x.org/a", "x.org", "Old", "d", QStringLiteral("https://x.org/i.png")}));
    clock_.advance(1000);
    const LinkPreviewData newer{"https://x.org/a", "x.org", "New", "", std::nullopt};
    await(db_->putLinkPreview(newer));
    await(db_->putLinkPreview({"https://x.org/A", "x.org", "Upper", "", std::nullopt}));
    const auto all = await(db_->getAllLinkPreviews());
    QCOMPARE(all.size(), 2);
    QCOMPARE(await(db_->getLinkPreview("https://x.org/a")), newer);
    QCOMPARE(await(db_->getLinkPreview("https://x.org/A"))->title, QString("Upper"));
}

// ---- message upsert ---------------------------------------------------------------------------

void TestStoreDatabase::upsertMatching_data()
{
    QTest::addColumn<ChatMessage>("stored");
    QTest::addColumn<ChatMessage>("incoming");
    QTest::addColumn<bool>("replaces");

    const ChatMessage mine = copyWith(sent(kAnna, "L1", "hello", 10), [](ChatMessage &m) { m.stanzaId = "S1"; });
    const ChatMessage theirs = received(kAnna, "R1", "hi", 10);

    QTest::newRow("same local id in the chat")
        << theirs << copyWith(theirs, [](ChatMessage &m) { m.body = "edit"; }) << true;
    QTest::newRow("own echo by stanza id, no local id")
        << mine << copyWith(mine, [](ChatMessage &m) { m.localId = ""; }) << true;
    QTest::newRow("own echo carrying the stanza id as local id") << mine << copyWith(mine, [](ChatMessage &m) {
        m.localId = "S1";
        m.stanzaId.reset();
    }) << true;
    QTest::newRow("stored local id equals incoming stanza id") << theirs << copyWith(theirs, [](ChatMessage &m) {
        m.localId = "other";
        m.stanzaId = "R1";
    }) << true;
    QTest::newRow("empty local id matches only a stanza id") << theirs << copyWith(theirs, [](ChatMessage &m) {
        m.localId = "";
        m.stanzaId = "R1";
    }) << false;
    QTest::newRow("no ids at all") << theirs << copyWith(theirs, [](ChatMessage &m) { m.localId = ""; }) << false;
    // Ids are only unique within one conversation and one sender.
    QTest::newRow("same local id in another chat")
        << theirs << copyWith(theirs, [](ChatMessage &m) { m.chatJid = m.fromJid = kBob; }) << false;
    QTest::newRow("peer reusing the id of my message") << mine << received(kAnna, "L1", "overwritten?", 11) << false;
    QTest::newRow("peer reusing my stanza id") << mine << received(kAnna, "S1", "overwritten?", 11) << false;
    QTest::newRow("another sender in a room") << copyWith(theirs, [](ChatMessage &m) {
        m.chatJid = "room@muc.x.org";
    }) << copyWith(theirs, [](ChatMessage &m) {
        m.chatJid = "room@muc.x.org";
        m.fromJid = kBob;
    }) << false;
}

void TestStoreDatabase::upsertMatching()
{
    QFETCH(ChatMessage, stored);
    QFETCH(ChatMessage, incoming);
    QFETCH(bool, replaces);
    const ChatMessage first = await(db_->upsertMessage(stored));
    const ChatMessage second = await(db_->upsertMessage(incoming));
    QCOMPARE(second.id == first.id, replaces);
    QList<ChatMessage> rows = await(db_->getMessages(stored.chatJid, 10));
    if (incoming.chatJid != stored.chatJid)
        rows += await(db_->getMessages(incoming.chatJid, 10));
    QCOMPARE(rows.size(), replaces ? 1 : 2);
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const ChatMessage &m) { return m.id == first.id; });
    QVERIFY(row != rows.end());
    if (replaces)
        QCOMPARE(*row, second); // the incoming record replaces the row whole
    else
        QCOMPARE(*row, first); // untouched
}

void TestStoreDatabase::upsertNormalizesRecord()
{
    ChatMessage m = received(kAnna + "/phone", "m1", "hi", 500);
    m.serverTimestamp = 400;
    const ChatMessage stored = await(db_->upsertMessage(m));
    QCOMPARE(stored.chatJid, kAnna);
    QCOMPARE(stored.timestamp, 400);
    QVERIFY(stored.id > 0);
    QCOMPARE(await(db_->getByLocalId("m1")), stored);
    QCOMPARE(await(db_->getSession(kAnna))->lastActivityAt, 400);
}

void TestStoreDatabase::upsertCarriesReactions()
{
    ChatMessage m = received(kAnna, "m1", "hi", 10);
    m.reactionsRaw = {QStringLiteral("👍") + QChar(0) + "me" + QChar(0) + kBob};
    await(db_->upsertMessage(m));
    await(db_->upsertMessage(received(kAnna, "m1", "hi (edited)", 10)));
    QCOMPARE(await(db_->getByLocalId("m1"))->reactionsRaw, m.reactionsRaw);
    QCOMPARE(await(db_->getSession(kAnna))->lastMessageReactions, reactionSummaryForMessage(m));

    ChatMessage fewer = received(kAnna, "m1", "hi", 10);
    fewer.reactionsRaw = {QStringLiteral("❤") + QChar(0) + "me"};
    await(db_->upsertMessage(fewer));
    QCOMPARE(await(db_->getByLocalId("m1"))->reactionsRaw, fewer.reactionsRaw);
}

// A record of an own message made before a peer's read was stored (the archived copy a
// catch-up merges while it applies the marker) leaves "displayed"; other marks follow the record.
void TestStoreDatabase::aPeersReadOutlastsOlderRecords_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("written");
    QTest::addColumn<bool>("archived");
    QTest::addColumn<int>("expected");
    QTest::newRow("a copy as sent") << 2 << 1 << false << 2;
    QTest::newRow("an archived copy as sent") << 2 << 1 << true << 2;
    QTest::newRow("a failure noted late") << 2 << 3 << false << 2;
    QTest::newRow("a sent message queued again") << 1 << 0 << false << 0;
    QTest::newRow("a failed message sent again") << 3 << 0 << false << 0;
}

void TestStoreDatabase::aPeersReadOutlastsOlderRecords()
{
    QFETCH(int, stored);
    QFETCH(int, written);
    QFETCH(bool, archived);
    ChatMessage m = sent(kAnna, "o1", "hi", 10);
    m.stanzaId = QStringLiteral("s1");
    m.deliveryStatus = stored;
    await(db_->upsertMessage(m));
    ChatMessage record = m;
    record.deliveryStatus = written;
    if (archived)
        await(db_->upsertArchiveBatch({ArchiveUpsert{record, 0}}));
    else
        await(db_->upsertMessage(record));
    QTEST(await(db_->getByLocalId("o1"))->deliveryStatus, "expected");
}

void TestStoreDatabase::deletedMarkerDropAndFreshTraffic()
{
    const qint64 T = 1000;
    await(db_->markConversationDeleted(kAnna, T, std::nullopt));
    QCOMPARE(await(db_->upsertMessage(received(kAnna, "old", "x", T))).id, 0);
    QVERIFY(await(db_->isConversationDeleted(kAnna)));
    QVERIFY(!await(db_->getByLocalId("old")));

    // Archived traffic newer than the deletion is stored but does not lift the marker.
    QVERIFY(await(db_->upsertMessage(received(kAnna, "arch", "x", T + 1), {.archiveIngest = true})).id > 0);
    QVERIFY(await(db_->isConversationDeleted(kAnna)));

    QVERIFY(await(db_->upsertMessage(received(kAnna, "new", "x", T + 1))).id > 0);
    QVERIFY(!await(db_->isConversationDeleted(kAnna)));
}

void TestStoreDatabase::archiveIngestAndActivity()
{
    await(db_->upsertMessage(received(kAnna, "live", "latest", 1000)));
    const ChatSession before = *await(db_->getSession(kAnna));

    // Older than the conversation's activity: stored, conversation untouched.
    await(db_->upsertMessage(received(kAnna, "a1", "older", 500), {.archiveIngest = true}));
    QVERIFY(await(db_->getByLocalId("a1")));
    QCOMPARE(*await(db_->getSession(kAnna)), before);

    // At the activity time: the full step, preview from the newest visible message.
    ChatMessage same = sent(kAnna, "zz", "same time, sorts later", 1000);
    await(db_->upsertMessage(same, {.archiveIngest = true}));
    const ChatSession after = *await(db_->getSession(kAnna));
    QCOMPARE(after.lastMessage, QString("same time, sorts later"));
    QVERIFY(after.lastMessageFromMe);
    QCOMPARE(after.lastActivityAt, 1000);

    // A chat without a conversation gets one from an archived message with content.
    await(db_->upsertMessage(received(kBob, "b1", "from the archive", 5), {.archiveIngest = true}));
    const auto bob = await(db_->getSession(kBob));
    QVERIFY(bob);
    QCOMPARE(bob->displayName, QString("bob"));
    QCOMPARE(bob->lastActivityAt, 5);
}

void TestStoreDatabase::previewFollowsNewestVisible()
{
    ChatMessage older = received(kAnna, "m1", "first", 10);
    older.forwardFromName = QStringLiteral("Carl");
    await(db_->upsertMessage(older));
    ChatMessage newer = sent(kAnna, "m2", "", 20);
    newer.attachment.url = QStringLiteral("https://x.org/p.jpg");
    newer.attachment.mime = QStringLiteral("image/jpeg");
    newer = await(db_->upsertMessage(newer));
    QCOMPARE(await(db_->getSession(kAnna))->lastMessage, QString("Photo"));

    newer.retract();
    await(db_->upsertMessage(newer));
    ChatSession s = *await(db_->getSession(kAnna));
    QCOMPARE(s.lastMessage, QString("first"));
    QVERIFY(!s.lastMessageFromMe);
    QVERIFY(s.lastMessageForwarded);
    QCOMPARE(s.lastActivityAt, 10); // the time beside the preview is the previewed message's

    older.retract();
    await(db_->upsertMessage(older));
    s = *await(db_->getSession(kAnna));
    QCOMPARE(s.lastMessage, QString(""));
    QVERIFY(!s.lastMessageForwarded);
    QVERIFY(s.lastMessageReactions.isEmpty());

    // A call-log row as the first message of a chat creates no conversation.
    ChatMessage call = sent(kBob, "call_1", "", 30);
    call.callOutcome = QStringLiteral("missed");
    call.deliveryStatus = 2;
    await(db_->upsertMessage(call));
    QVERIFY(!await(db_->getSession(kBob)));
}

// The conversation's time is the time of the message its preview shows: a retraction of the
// newest message takes it back to the newest one that remains; anything else keeps it.
void TestStoreDatabase::activityTimeFollowsThePreview_data()
{
    QTest::addColumn<QString>("retracted");
    QTest::addColumn<qint64>("arrivedAt"); // m3 came at this time before the server's stamp, 0: at 30
    QTest::addColumn<QString>("preview");
    QTest::addColumn<qint64>("time");
    QTest::newRow("the newest") << "m3" << qint64(0) << "second" << qint64(20);
    QTest::newRow("an older one") << "m2" << qint64(0) << "third" << qint64(30);
    QTest::newRow("an older one, the newest stamped back") << "m2" << qint64(35) << "third" << qint64(35);
    QTest::newRow("the newest, stamped back after it came") << "m3" << qint64(35) << "second" << qint64(20);
}

void TestStoreDatabase::activityTimeFollowsThePreview()
{
    QFETCH(QString, retracted);
    QFETCH(qint64, arrivedAt);
    QFETCH(QString, preview);
    QFETCH(qint64, time);
    await(db_->upsertMessage(received(kAnna, "m1", "first", 10)));
    await(db_->upsertMessage(sent(kAnna, "m2", "second", 20)));
    if (arrivedAt)
        await(db_->upsertMessage(received(kAnna, "m3", "third", arrivedAt)));
    await(db_->upsertMessage(received(kAnna, "m3", "third", 30)));
    ChatMessage row = *await(db_->getByLocalId(retracted));
    row.retract();
    await(db_->upsertMessage(row));
    const ChatSession s = *await(db_->getSession(kAnna));
    QCOMPARE(s.lastMessage, preview);
    QCOMPARE(s.lastActivityAt, time);
}

void TestStoreDatabase::reactionsTouchOnlyNewest()
{
    ChatMessage older = await(db_->upsertMessage(received(kAnna, "m1", "first", 10)));
    ChatMessage newer = await(db_->upsertMessage(received(kAnna, "m2", "second", 20)));
    QVERIFY(older.toggleMyReaction(QStringLiteral("👍")));
    await(db_->updateMessageReactions(older));
    QVERIFY(await(db_->getSession(kAnna))->lastMessageReactions.isEmpty());
    QCOMPARE(await(db_->getByLocalId("m1"))->reactionsRaw, older.reactionsRaw);

    QVERIFY(newer.toggleMyReaction(QStringLiteral("❤")));
    await(db_->updateMessageReactions(newer));
    QCOMPARE(await(db_->getSession(kAnna))->lastMessageReactions, reactionSummaryForMessage(newer));
}

void TestStoreDatabase::archiveBatchAndDeletedMarkers()
{
    const qint64 T = 1000;
    await(db_->markConversationDeleted(kAnna, T, std::nullopt));
    await(db_->upsertArchiveBatch({{received(kAnna, "a1", "old", T), 1}, {received(kAnna, "a2", "older", T - 5), 1}}));
    QVERIFY(!await(db_->getByLocalId("a1")));
    QVERIFY(await(db_->isConversationDeleted(kAnna)));

    // Newer, but without text or attachment: neither stored nor a reason to come back.
    await(db_->upsertArchiveBatch({{received(kAnna, "a3", "  ", T + 1), 0}}));
    QVERIFY(!await(db_->getByLocalId("a3")));
    QVERIFY(await(db_->isConversationDeleted(kAnna)));

    await(
        db_->upsertArchiveBatch({{received(kAnna, "a4", "back", T + 2), 1}, {received(kAnna, "a5", "dropped", T), 1}}));
    QVERIFY(!await(db_->isConversationDeleted(kAnna)));
    QVERIFY(!await(db_->getByLocalId("a5")));
    const ChatSession anna = *await(db_->getSession(kAnna));
    QCOMPARE(anna.lastMessage, QString("back"));
    QCOMPARE(anna.unreadCount, 1);
}

void TestStoreDatabase::archiveBatchMerging()
{
    ChatMessage retracted = received(kAnna, "r1", "", 10);
    retracted.isRetracted = true;
    await(db_->upsertMessage(retracted));
    ChatMessage reacted = received(kAnna, "m1", "hi", 20);
    reacted.reactionsRaw = {QStringLiteral("👍") + QChar(0) + "me"};
    await(db_->upsertMessage(reacted));
    await(db_->bumpSessionActivity(kAnna, 20, 9990));

    ChatMessage serverTime = received(kAnna + "/phone", "m2", "later", 5);
    serverTime.serverTimestamp = 30;
    await(db_->upsertArchiveBatch({{received(kAnna, "r1", "back from the archive", 10), 1},
                                   {received(kAnna, "m1", "hi", 20), 1},
                                   {serverTime, 15}}));
    QVERIFY(await(db_->getByLocalId("r1"))->isRetracted); // skipped, and not counted
    QCOMPARE(await(db_->getByLocalId("m1"))->reactionsRaw, reacted.reactionsRaw);
    const ChatMessage m2 = *await(db_->getByLocalId("m2"));
    QCOMPARE(m2.chatJid, kAnna);
    QCOMPARE(m2.timestamp, 30);
    ChatSession anna = *await(db_->getSession(kAnna));
    QCOMPARE(anna.unreadCount, 9999); // 9990 + 1 + 15, clamped
    QCOMPARE(anna.lastMessage, QString("later"));
    QCOMPARE(anna.lastActivityAt, 30);

    await(db_->upsertArchiveBatch({{received(kAnna, "m3", "x", 1), -20000}}));
    QCOMPARE(await(db_->getSession(kAnna))->unreadCount, 0);
}

void TestStoreDatabase::archiveBatchConversations()
{
    await(db_->upsertMessage(received(kAnna, "live", "latest", 1000)));
    const ChatSession before = *await(db_->getSession(kAnna));
    QSignalSpy changes(db_.get(), &ChatDatabase::collectionsChanged);
    await(db_->upsertArchiveBatch({{received(kAnna, "o1", "older", 10), 0}, {received(kAnna, "o2", "old", 20), 0}}));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.first().first().value<Collections>(), Collections(Collection::ChatMessage));
    QCOMPARE(*await(db_->getSession(kAnna)), before);

    // A new chat whose only message is empty gets no conversation, and neither does one with
    // unread messages but nothing visible.
    ChatMessage empty = received(kBob, "e1", "", 5);
    await(db_->upsertArchiveBatch({{empty, 0}}));
    QVERIFY(await(db_->getByLocalId("e1")));
    QVERIFY(!await(db_->getSession(kBob)));
    ChatMessage gone = received("carl@x.org", "g1", "", 5);
    gone.isRetracted = true;
    await(db_->upsertArchiveBatch({{gone, 3}}));
    QVERIFY(!await(db_->getSession("carl@x.org")));
    // An empty message with an unread increment does create the conversation.
    await(db_->upsertArchiveBatch({{received("dora@x.org", "d1", "", 5), 1}}));
    QCOMPARE(await(db_->getSession("dora@x.org"))->unreadCount, 1);
}

void TestStoreDatabase::archiveBatchIsOneWrite()
{
    await(db_->close());
    {
        RawDb raw(dbPath());
        raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON ChatMessage WHEN NEW.body = 'boom' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    db_ = openStore();
    await(db_->markConversationDeleted(kBob, 1, std::nullopt));
    QList<ArchiveUpsert> batch{{received(kAnna, "a1", "fine", 10), 1},
                               {received(kBob, "b1", "back", 20), 1},
                               {received(kAnna, "a2", "boom", 30), 1}};
    QVERIFY_THROWS_EXCEPTION(StoreException, await(db_->upsertArchiveBatch(batch)));
    QVERIFY(!await(db_->hasAnyMessages()));
    QVERIFY(await(db_->getAllSessions()).isEmpty());
    QVERIFY(!await(db_->isConversationDeleted(kBob))); // cleared before the write, and stays cleared
}

QTEST_GUILESS_MAIN(TestStoreDatabase)
#include "test_store_database.moc"
