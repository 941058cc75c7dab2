// Encryption records and the inbound ciphertext queue: saves and lookups, the device-list
// replace, enqueue dedupe, the pending page, the commits as single writes, repair and prune.

#include "store_db_fixture.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/store/store_exception.h"

using namespace varnel;
using namespace varnel::test;

namespace {

PeerDevice device(qint64 deviceId, const QString &key = QStringLiteral("curve"))
{
    PeerDevice d;
    d.bareJid = QStringLiteral("ignored@x.org");
    d.deviceId = deviceId;
    d.curve25519 = key;
    d.ed25519 = QStringLiteral("ed");
    return d;
}

OlmSession session(const QString &sessionId, const QString &pickle, std::optional<qint64> lastUsedMs = std::nullopt)
{
    OlmSession s;
    s.bareJid = kAnna + "/phone";
    s.deviceId = 7;
    s.sessionId = sessionId;
    s.sessionPickleEnc = pickle;
    if (lastUsedMs)
        s.lastUsed = QDateTime::fromMSecsSinceEpoch(*lastUsedMs);
    return s;
}

InboundCiphertext inbound(const QString &messageId, qint64 serverOrder, const QString &from = kAnna)
{
    InboundCiphertext row;
    row.dedupeKey = bareJid(from) + "|" + messageId;
    row.fromJid = from;
    row.senderDeviceId = 7;
    row.encryptedXml = QStringLiteral("<encrypted/>");
    row.serverOrder = serverOrder;
    return row;
}

QStringList keys(const QList<InboundCiphertext> &rows)
{
    QStringList out;
    for (const InboundCiphertext &r : rows)
        out.append(r.dedupeKey.section('|', 1));
    return out;
}

QList<qint64> deviceIds(const QList<PeerDevice> &devices)
{
    QList<qint64> out;
    for (const PeerDevice &d : devices)
        out.append(d.deviceId);
    return out;
}

} // namespace

class TestStoreE2e : public QObject, private StoreFixture {
    Q_OBJECT
private slots:
    void init() { setUpStore(); }
    void cleanup() { tearDownStore(); }

    void identities();
    void peerDeviceList();
    void peerDeviceDuplicates();
    void olmSessions();
    void olderSessionStateStaysBehind_data();
    void olderSessionStateStaysBehind();

    void enqueueDedupe();
    void enqueueUnlessStored_data();
    void enqueueUnlessStored();
    void idsCarriedSeeTheWritesQueuedBefore();
    void archiveCopyTakesTheServersPlace_data();
    void archiveCopyTakesTheServersPlace();
    void pendingPage();
    void pendingPagePassesOverSkippedRows_data();
    void pendingPagePassesOverSkippedRows();
    void deviceTurningActiveRetriesItsRows_data();
    void deviceTurningActiveRetriesItsRows();
    void failAndProcess();
    void commitPlaceholder();
    void commitDecrypted();
    void commitsAreAtomic_data();
    void commitsAreAtomic();
    void repairAndPrune();

private:
    qint64 enqueue(const InboundCiphertext &row)
    {
        await(db_->enqueueInboundCiphertext(row));
        for (const InboundCiphertext &r : rowsOf())
            if (r.dedupeKey == row.dedupeKey)
                return r.id;
        return 0;
    }
    // Every row, pending or not, straight from the file.
    QList<InboundCiphertext> rowsOf();
    void reopenWith(const char *sql)
    {
        await(db_->close());
        {
            RawDb raw(dbPath());
            raw.exec(sql);
        }
        db_ = openStore();
    }
};

QList<InboundCiphertext> TestStoreE2e::rowsOf()
{
    // The pending page covers pending rows; processed ones are read through the raw file.
    QList<InboundCiphertext> rows = await(db_->getPendingInbound());
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(dbPath().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(raw,
                       "SELECT id, dedupeKey, attempts, failedReason, encryptedXml FROM InboundCiphertext "
                       "WHERE processed = 1",
                       -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        InboundCiphertext r;
        r.id = sqlite3_column_int64(stmt, 0);
        r.dedupeKey = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)));
        r.attempts = sqlite3_column_int64(stmt, 2);
        if (sqlite3_column_type(stmt, 3) != SQLITE_NULL)
            r.failedReason = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 3)));
        r.encryptedXml = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 4)));
        r.processed = true;
        rows.append(r);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return rows;
}

// ---- encryption records -----------------------------------------------------------------------

void TestStoreE2e::identities()
{
    DeviceIdentity own;
    own.jid = "me@home.example/desktop";
    own.deviceId = 42;
    own.accountPickleEnc = "pickle-1";
    own.pickleVersion = "vodozemac-0.11";
    await(db_->saveDeviceIdentity(own));
    const DeviceIdentity stored = *await(db_->getDeviceIdentity("me@home.example/other"));
    QCOMPARE(stored.jid, QString("me@home.example"));
    own.accountPickleEnc = "pickle-2";
    await(db_->saveDeviceIdentity(own));
    const DeviceIdentity replaced = *await(db_->getDeviceIdentity("me@home.example"));
    QCOMPARE(replaced.id, stored.id);
    QCOMPARE(replaced.accountPickleEnc, QString("pickle-2"));
    QVERIFY(!await(db_->getDeviceIdentity("Me@home.example"))); // letter case matters

    AccountIdentity anna;
    anna.bareJid = kAnna + "/phone";
    anna.mskPublic = "msk";
    anna.firstSeen = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
    await(db_->saveAccountIdentity(anna));
    AccountIdentity read = *await(db_->getAccountIdentity(kAnna + "/laptop"));
    QCOMPARE(read.firstSeen, anna.firstSeen);
    QVERIFY(!read.changedAt);
    read.verified = true;
    read.deviceListVersion = 5;
    read.id = 0; // the save finds the row by its JID, not by the id it is given
    await(db_->saveAccountIdentity(read));
    const AccountIdentity again = *await(db_->getAccountIdentity(kAnna));
    QVERIFY(again.verified);
    QCOMPARE(again.deviceListVersion, 5);
    QVERIFY(!await(db_->getAccountIdentity(kBob)));
}

void TestStoreE2e::peerDeviceList()
{
    await(db_->savePeerDevices(kAnna + "/phone", {device(30), device(10), device(20)}));
    QList<PeerDevice> stored = await(db_->getPeerDevices(kAnna));
    QCOMPARE(deviceIds(stored), (QList<qint64>{10, 20, 30}));
    QCOMPARE(stored.first().bareJid, kAnna); // whatever the caller had set

    // Device 20 leaves the list: kept with its keys, inactive. Device 10 is updated in place.
    const qint64 id10 = stored.first().id;
    await(db_->savePeerDevices(kAnna, {device(10, "new-curve"), device(30)}));
    stored = await(db_->getPeerDevices(kAnna));
    QCOMPARE(deviceIds(stored), (QList<qint64>{10, 20, 30}));
    QCOMPARE(stored[0].id, id10);
    QCOMPARE(stored[0].curve25519, QString("new-curve"));
    QVERIFY(!stored[1].active);
    QCOMPARE(stored[1].curve25519, QString("curve"));
    QCOMPARE(deviceIds(await(db_->getActivePeerDevices(kAnna))), (QList<qint64>{10, 30}));

    await(db_->savePeerDevices(kAnna, {}));
    QVERIFY(await(db_->getActivePeerDevices(kAnna)).isEmpty());
    QCOMPARE(await(db_->getPeerDevices(kAnna)).size(), 3);
    await(db_->savePeerDevices(kAnna, {device(20)})); // a device that comes back is active again
    QCOMPARE(deviceIds(await(db_->getActivePeerDevices(kAnna))), (QList<qint64>{20}));

    await(db_->savePeerDevices(kBob, {device(1)}));
    await(db_->clearPeerDevices(kAnna + "/x"));
    QVERIFY(await(db_->getPeerDevices(kAnna)).isEmpty());
    QCOMPARE(await(db_->getPeerDevices(kBob)).size(), 1);
}

void TestStoreE2e::peerDeviceDuplicates()
{
    // One device listed twice while new: two rows; the next save keeps the first only.
    await(db_->savePeerDevices(kAnna, {device(5, "a"), device(5, "b")}));
    QCOMPARE(await(db_->getPeerDevices(kAnna)).size(), 2);
    await(db_->savePeerDevices(kAnna, {device(6)}));
    const QList<PeerDevice> stored = await(db_->getPeerDevices(kAnna));
    QCOMPARE(deviceIds(stored), (QList<qint64>{5, 6}));
    QCOMPARE(stored[0].curve25519, QString("a"));
    QVERIFY(!stored[0].active);
    // Listed twice while stored: both take its row and the later one wins.
    await(db_->savePeerDevices(kAnna, {device(5, "c"), device(5, "d"), device(6)}));
    const QList<PeerDevice> after = await(db_->getPeerDevices(kAnna));
    QCOMPARE(after.size(), 2);
    QCOMPARE(after[0].id, stored[0].id);
    QCOMPARE(after[0].curve25519, QString("d"));
}

void TestStoreE2e::olmSessions()
{
    OlmSession first = session("s1", "p1", 300);
    first.lastDecryptedAt = QDateTime::fromMSecsSinceEpoch(300);
    await(db_->saveOlmSession(first));
    await(db_->saveOlmSession(session("s2", "p2")));
    await(db_->saveOlmSession(session("s3", "p3", 100)));
    await(db_->saveOlmSession(session("s1", "p1b", 50))); // replaces whole, same row
    const QList<OlmSession> all = await(db_->getAllOlmSessions());
    QStringList order;
    for (const OlmSession &s : all)
        order.append(s.sessionId);
    QCOMPARE(order, QStringList({"s2", "s1", "s3"})); // never used first
    QCOMPARE(all[1].id, 1);
    QCOMPARE(all[1].sessionPickleEnc, QString("p1b"));
    QCOMPARE(all[1].bareJid, kAnna);
    QVERIFY(!all[1].lastDecryptedAt);
}

// A session's states can reach the store out of the order they were pickled in (a send's state
// before the drain's commit of an earlier one): whichever road writes, the higher version stays,
// and the rest of a commit still lands.
void TestStoreE2e::olderSessionStateStaysBehind_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<qint64>("laterVersion");
    QTest::addColumn<QString>("kept");
    QTest::newRow("save, older") << "save" << qint64(6) << "p7";
    QTest::newRow("save, newer") << "save" << qint64(8) << "later";
    QTest::newRow("decrypted commit, older") << "decrypted" << qint64(6) << "p7";
    QTest::newRow("decrypted commit, newer") << "decrypted" << qint64(8) << "later";
    QTest::newRow("session-only commit, older") << "session" << qint64(6) << "p7";
    QTest::newRow("session-only commit, same") << "session" << qint64(7) << "later";
}

void TestStoreE2e::olderSessionStateStaysBehind()
{
    QFETCH(QString, road);
    QFETCH(qint64, laterVersion);
    QFETCH(QString, kept);
    OlmSession newer = session("s1", "p7");
    newer.version = 7;
    await(db_->saveOlmSession(newer));
    OlmSession later = session("s1", "later");
    later.version = laterVersion;
    const qint64 id = enqueue(inbound("m1", 10));
    if (road == "save")
        await(db_->saveOlmSession(later));
    else if (road == "decrypted")
        await(db_->commitDecryptedInbound(id, received(kAnna, "m1", "hello", 10), later));
    else
        await(db_->commitSessionOnly(id, later));
    const QList<OlmSession> sessions = await(db_->getAllOlmSessions());
    QCOMPARE(sessions.size(), 1);
    QCOMPARE(sessions.first().sessionPickleEnc, kept);
    QCOMPARE(sessions.first().version, kept == "p7" ? qint64(7) : laterVersion);
    if (road != "save") {
        QVERIFY(await(db_->getPendingInbound()).isEmpty());
        QCOMPARE(await(db_->hasAnyMessages()), road == "decrypted");
    }
}

// ---- inbound queue ----------------------------------------------------------------------------

void TestStoreE2e::enqueueDedupe()
{
    InboundCiphertext row = inbound("m1", 100, kAnna + "/phone");
    row.toJid = "me@home.example/desktop";
    QVERIFY(await(db_->enqueueInboundCiphertext(row)));
    QVERIFY(!await(db_->enqueueInboundCiphertext(row)));
    QVERIFY(await(
        db_->enqueueInboundCiphertext(copyWith(row, [](InboundCiphertext &r) { r.dedupeKey = "ANNA@x.org|m1"; }))));
    QVERIFY(await(db_->enqueueInboundCiphertext(inbound("m2", 100))));
    const QList<InboundCiphertext> pending = await(db_->getPendingInbound());
    QCOMPARE(pending.size(), 3);
    QCOMPARE(pending[0].fromJid, kAnna);
    QCOMPARE(pending[0].toJid, QString("me@home.example"));
    QCOMPARE(pending[2].toJid, QString(""));

    // A processed row still deduplicates and stays as it is.
    const qint64 id = pending[0].id;
    await(db_->markInboundFailed(id, "x"));
    await(db_->markInboundProcessed(id));
    QVERIFY(!await(db_->enqueueInboundCiphertext(row)));
    QCOMPARE(keys(await(db_->getPendingInbound())), QStringList({"m1", "m2"})); // the other two
    await(db_->close());
    QVERIFY(!await(db_->enqueueInboundCiphertext(inbound("m9", 1))));
}

// The look-up of a message already stored and the queueing of its ciphertext are one write: a
// stored copy is handed back and nothing is queued; anything else queues as enqueueing does.
void TestStoreE2e::enqueueUnlessStored_data()
{
    QTest::addColumn<QString>("localId");
    QTest::addColumn<bool>("acceptCopy");
    QTest::addColumn<bool>("storedBack");
    QTest::addColumn<QStringList>("pending");
    QTest::newRow("its message is stored: handed back, nothing queued") << "m1" << true << true << QStringList{"m0"};
    QTest::newRow("a message of another kind carries the id: queued")
        << "m1" << false << false << QStringList{"m0", "m1"};
    QTest::newRow("no message carries the id: queued") << "m7" << true << false << QStringList{"m0", "m1"};
    QTest::newRow("no id to look up: queued") << "" << true << false << QStringList{"m0", "m1"};
}

void TestStoreE2e::enqueueUnlessStored()
{
    QFETCH(QString, localId);
    QFETCH(bool, acceptCopy);
    QFETCH(bool, storedBack);
    QFETCH(QStringList, pending);
    await(db_->upsertMessage(received(kAnna, "m1", "stored before", 10)));
    QVERIFY(await(db_->enqueueInboundCiphertext(inbound("m0", 5))));
    const auto isCopy = [acceptCopy](const ChatMessage &stored) {
        return acceptCopy && stored.body == QStringLiteral("stored before");
    };
    const ChatDatabase::InboundEnqueued outcome =
        await(db_->enqueueUnlessStored(inbound("m1", 10, kAnna + "/phone"), true, localId, isCopy));
    QCOMPARE(outcome.stored.has_value(), storedBack);
    if (storedBack)
        QCOMPARE(outcome.stored->localId, QString("m1"));
    QCOMPARE(outcome.queued, !storedBack);
    QCOMPARE(keys(await(db_->getPendingInbound())), pending);
    // Queued before (here or just now): neither handed back nor queued again.
    if (!storedBack) {
        const ChatDatabase::InboundEnqueued again =
            await(db_->enqueueUnlessStored(inbound("m1", 10), true, QStringLiteral("m7"), isCopy));
        QVERIFY(!again.stored && !again.queued);
    }
    await(db_->close());
    QVERIFY(!await(db_->enqueueUnlessStored(inbound("m9", 1), false, QStringLiteral("m9"), isCopy)).queued);
}

// The drain reads the ids of a page while the commits of the page before it are still on their
// way: the read sees them, and every id any conversation's message carries, as its own or the
// server's.
void TestStoreE2e::idsCarriedSeeTheWritesQueuedBefore()
{
    ChatMessage fromBob = received(kBob, "b1", "other chat", 5);
    fromBob.stanzaId = QStringLiteral("server-b1");
    await(db_->upsertMessage(fromBob));
    const qint64 row = enqueue(inbound("m5", 50));
    auto committing = db_->commitDecryptedInbound(row, received(kAnna, "m5", "on its way", 50), session("s5", "p5"));
    const std::optional<QSet<QString>> carried =
        await(db_->idsCarried({QStringLiteral("m5"), QStringLiteral("b1"), QStringLiteral("server-b1"),
                               QStringLiteral("m6"), QStringLiteral("server-m5")}));
    QVERIFY(carried);
    QCOMPARE(*carried, (QSet<QString>{"m5", "b1", "server-b1"}));
    await(std::move(committing));
    QCOMPARE(await(db_->idsCarried({})), std::optional<QSet<QString>>(QSet<QString>()));
    await(db_->close());
    QVERIFY(!await(db_->idsCarried({QStringLiteral("m5")})));
}

// A live message takes this machine's clock (milliseconds) and the moment it came; the archive's
// stamps are whole seconds, so a newer message the archive held back can carry an earlier stamp.
// Whichever state the live copy is in when the catch-up brings its archive copy, it moves to the
// archive's stamp and place, and the sender's order holds.
void TestStoreE2e::archiveCopyTakesTheServersPlace_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("queued") << "queued";
    QTest::newRow("being decrypted") << "decrypting";
    QTest::newRow("stored") << "stored";
}

void TestStoreE2e::archiveCopyTakesTheServersPlace()
{
    QFETCH(QString, state);
    const qint64 liveClock = 90'026;
    const qint64 serverSecond = 90'000;
    auto message = [](const InboundCiphertext &row, const QString &id) {
        ChatMessage m = received(kAnna, id, id, row.serverOrder);
        m.serverTimestamp = row.serverOrder;
        m.arrivalSeq = row.arrivalSeq;
        return m;
    };

    InboundCiphertext live = inbound("early", liveClock);
    live.arrivalSeq = db_->arrivals().next();
    const qint64 liveId = enqueue(live);
    std::optional<ChatMessage> decrypting;
    if (state == "decrypting")
        decrypting = message(await(db_->getPendingInbound()).value(0), "early");
    if (state == "stored")
        await(db_->commitDecryptedInbound(liveId, message(live, "early"), session("s1", "p1")));

    // The catch-up's page, newest first: the message the live stream missed, then the live one's copy.
    const qint64 base = db_->arrivals().reserve(2);
    InboundCiphertext archivedLate = inbound("late", serverSecond);
    archivedLate.arrivalSeq = base + 1;
    InboundCiphertext archivedEarly = inbound("early", serverSecond);
    archivedEarly.arrivalSeq = base;
    archivedEarly.mamId = QStringLiteral("A1");
    if (state == "stored") {
        // A walk back numbers its pages below everything stored: what it meets again stays.
        ChatMessage walkedBack = *await(db_->getByLocalId("early"));
        walkedBack.arrivalSeq = db_->arrivals().below();
        await(db_->upsertMessage(walkedBack, UpsertOptions{.archivePlace = true}));
        QCOMPARE(await(db_->getByLocalId("early"))->arrivalSeq, live.arrivalSeq);
        // The service's road for a stored copy: the stamp and the place, through an upsert.
        ChatMessage adopted = *await(db_->getByLocalId("early"));
        adopted.serverTimestamp = adopted.timestamp = serverSecond;
        adopted.arrivalSeq = archivedEarly.arrivalSeq;
        await(db_->upsertMessage(adopted, UpsertOptions{.archivePlace = true}));
        // Without the option an upsert keeps the stored place.
        adopted.arrivalSeq = base + 1000;
        await(db_->upsertMessage(adopted));
    } else {
        QVERIFY(!await(db_->enqueueInboundCiphertext(archivedEarly, true)));
        const InboundCiphertext moved = await(db_->getPendingInbound()).value(0);
        QCOMPARE(moved.arrivalSeq, base);
        QCOMPARE(moved.serverOrder, serverSecond);
        QCOMPARE(moved.mamId, std::optional<QString>(QStringLiteral("A1")));
        // A live repeat moves nothing, and neither does a walk back.
        QVERIFY(!await(db_->enqueueInboundCiphertext(live)));
        InboundCiphertext walkedBack = archivedEarly;
        walkedBack.arrivalSeq = db_->arrivals().below();
        QVERIFY(!await(db_->enqueueInboundCiphertext(walkedBack, true)));
        QCOMPARE(await(db_->getPendingInbound()).value(0).arrivalSeq, base);
        const ChatMessage committed = decrypting ? *decrypting : message(moved, "early");
        await(db_->commitDecryptedInbound(liveId, committed, session("s1", "p1")));
    }
    await(db_->commitDecryptedInbound(enqueue(archivedLate), message(archivedLate, "late"), session("s1", "p2")));

    const QList<ChatMessage> shown = await(db_->getMessages(kAnna, 10));
    QStringList order;
    for (const ChatMessage &m : shown)
        order.append(m.localId);
    QCOMPARE(order, QStringList({"late", "early"}));
    QCOMPARE(shown.value(1).timestamp, serverSecond);
    QCOMPARE(shown.value(1).arrivalSeq, base);

    // A processed row is left as it is.
    InboundCiphertext again = archivedEarly;
    again.arrivalSeq = base + 500;
    QVERIFY(!await(db_->enqueueInboundCiphertext(again, true)));
    QCOMPARE(await(db_->getByLocalId("early"))->arrivalSeq, base);
}

void TestStoreE2e::pendingPage()
{
    // 40 rows that keep failing no longer hide newer ones: rows never tried come first.
    for (int i = 0; i < 41; ++i)
        QVERIFY(await(db_->enqueueInboundCiphertext(inbound("old" + QString::number(i), 100 + i))));
    QVERIFY(await(db_->enqueueInboundCiphertext(inbound("negative", -5))));
    QList<InboundCiphertext> page = await(db_->getPendingInbound());
    QCOMPARE(page.size(), 40);
    QCOMPARE(page.first().serverOrder, 100);
    QCOMPARE(page.last().serverOrder, 139);
    for (const InboundCiphertext &row : page)
        await(db_->markInboundFailed(row.id, "sender device not MSK-verified"));
    QVERIFY(await(db_->enqueueInboundCiphertext(inbound("fresh", 500))));
    page = await(db_->getPendingInbound());
    QCOMPARE(page.size(), 40);
    QCOMPARE(keys(page).mid(0, 3), QStringList({"old40", "fresh", "old0"}));
    QVERIFY(!keys(page).contains("negative"));
    await(db_->markInboundProcessed(page[0].id));
    await(db_->markInboundProcessed(page[1].id));
    page = await(db_->getPendingInbound());
    QCOMPARE(keys(page).mid(0, 2), QStringList({"old0", "old1"}));
    QCOMPARE(page.last().dedupeKey.section('|', 1), QString("old39"));
    // Rows that failed more often sink behind a newer row that failed once.
    for (const InboundCiphertext &row : page.mid(0, 39))
        await(db_->markInboundFailed(row.id, "sender device not MSK-verified"));
    page = await(db_->getPendingInbound());
    QCOMPARE(keys(page).mid(0, 2), QStringList({"old39", "old0"}));
}

void TestStoreE2e::pendingPagePassesOverSkippedRows_data()
{
    QTest::addColumn<QList<int>>("skipped"); // positions in the queue's order; -1: a row that is not pending
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QString>("last");
    QTest::newRow("nothing skipped") << QList<int>() << QStringList({"m00", "m01"}) << "m39";
    QTest::newRow("the first rows: the page goes on behind them")
        << QList<int>({0, 1, 2}) << QStringList({"m03", "m04"}) << "m42";
    QTest::newRow("rows here and there") << QList<int>({1, 20, 44}) << QStringList({"m00", "m02"}) << "m41";
    QTest::newRow("a processed row and an unknown id change nothing")
        << QList<int>({-1}) << QStringList({"m00", "m01"}) << "m39";
}

void TestStoreE2e::pendingPagePassesOverSkippedRows()
{
    // The drain reads its next page while the commits of the rows before are still on their way:
    // those rows are passed over, and the page still holds up to 40 of the others, in order.
    QFETCH(QList<int>, skipped);
    QFETCH(QStringList, first);
    QFETCH(QString, last);
    QList<qint64> ids;
    for (int i = 0; i < 45; ++i)
        ids.append(enqueue(inbound(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')), 100 + i)));
    const qint64 processed = enqueue(inbound("done", 50));
    await(db_->markInboundProcessed(processed));
    QList<qint64> skipping;
    for (const int at : skipped) {
        if (at < 0)
            skipping.append({processed, ids.last() + 1000});
        else
            skipping.append(ids.at(at));
    }
    const QList<InboundCiphertext> page = await(db_->getPendingInbound(skipping));
    QCOMPARE(page.size(), 40);
    QCOMPARE(keys(page).mid(0, 2), first);
    QCOMPARE(keys(page).last(), last);
    for (const InboundCiphertext &row : page)
        QVERIFY(!skipping.contains(row.id));
}

void TestStoreE2e::deviceTurningActiveRetriesItsRows_data()
{
    QTest::addColumn<int>("before"); // -1: not stored, 0: stored inactive, 1: stored active
    QTest::addColumn<bool>("listedActive");
    QTest::addColumn<bool>("retried");
    QTest::newRow("a new device, active") << -1 << true << true;
    QTest::newRow("an inactive device turning active") << 0 << true << true;
    QTest::newRow("a device active before: its failures still count") << 1 << true << false;
    QTest::newRow("a new device, inactive") << -1 << false << false;
}

void TestStoreE2e::deviceTurningActiveRetriesItsRows()
{
    QFETCH(int, before);
    QFETCH(bool, listedActive);
    QFETCH(bool, retried);
    PeerDevice seven = device(7);
    if (before >= 0) {
        seven.active = before == 1;
        await(db_->savePeerDevices(kAnna, {seven}));
    }
    InboundCiphertext otherDevice = inbound("other-device", 20);
    otherDevice.senderDeviceId = 8;
    for (const qint64 id :
         {enqueue(inbound("seven", 10)), enqueue(otherDevice), enqueue(inbound("other-account", 30, kBob))})
        await(db_->markInboundFailed(id, "sender device not MSK-verified"));

    seven.active = listedActive;
    await(db_->savePeerDevices(kAnna, {seven}));
    QHash<QString, InboundCiphertext> pending;
    for (const InboundCiphertext &row : await(db_->getPendingInbound()))
        pending.insert(row.dedupeKey.section('|', 1), row);
    QCOMPARE(pending.size(), 3);
    QCOMPARE(pending["seven"].attempts, retried ? 0 : 1);
    QCOMPARE(pending["seven"].failedReason.has_value(), !retried);
    QCOMPARE(pending["other-device"].attempts, 1);
    QCOMPARE(pending["other-account"].attempts, 1);
}

void TestStoreE2e::failAndProcess()
{
    const qint64 id = enqueue(inbound("m1", 10));
    await(db_->markInboundFailed(id, "no session could decrypt (wedged)"));
    await(db_->markInboundFailed(id, "drain error: boom"));
    InboundCiphertext row = await(db_->getPendingInbound()).first();
    QCOMPARE(row.attempts, 2);
    QCOMPARE(row.failedReason, std::optional<QString>("drain error: boom"));
    await(db_->markInboundProcessed(id));
    QVERIFY(await(db_->getPendingInbound()).isEmpty());
    row = rowsOf().first();
    QCOMPARE(row.encryptedXml, QString(""));
    QVERIFY(!row.failedReason);
    QCOMPARE(row.attempts, 2);
    await(db_->markInboundFailed(id, "late")); // counted, but the row stays processed
    QCOMPARE(rowsOf().first().attempts, 3);
    QVERIFY(await(db_->getPendingInbound()).isEmpty());
    await(db_->markInboundFailed(999, "nobody"));
    await(db_->markInboundProcessed(999));
}

void TestStoreE2e::commitPlaceholder()
{
    ChatMessage readable = received(kAnna, "m1", "decrypted", 10);
    await(db_->upsertMessage(readable));
    const ChatSession before = *await(db_->getSession(kAnna));
    ChatMessage placeholder = received(kAnna, "m1", "", 10);
    placeholder.decryptState = "failed";
    const qint64 id1 = enqueue(inbound("m1", 10));
    await(db_->commitPlaceholder(id1, placeholder));
    QCOMPARE(await(db_->getByLocalId("m1"))->body, QString("decrypted")); // never replaced
    QVERIFY(await(db_->getPendingInbound()).isEmpty());

    // A peer without a conversation: the placeholder is stored, no conversation appears.
    ChatMessage bobs = received(kBob + "/phone", "b1", "", 20);
    bobs.decryptState = "notForThisDevice";
    bobs.reactionsRaw = {"x"};
    await(db_->commitPlaceholder(enqueue(inbound("b1", 20, kBob)), bobs));
    const ChatMessage first = *await(db_->getByLocalId("b1"));
    QCOMPARE(first.chatJid, kBob);
    QVERIFY(!await(db_->getSession(kBob)));
    // A later placeholder replaces an earlier one in place and keeps its reactions.
    ChatMessage later = copyWith(bobs, [](ChatMessage &m) {
        m.decryptState = "failed";
        m.reactionsRaw.clear();
    });
    await(db_->commitPlaceholder(enqueue(inbound("b1-again", 20, kBob)), later));
    const ChatMessage second = *await(db_->getByLocalId("b1"));
    QCOMPARE(second.id, first.id);
    QCOMPARE(second.decryptState, QString("failed"));
    QCOMPARE(second.reactionsRaw, QStringList({"x"}));
    // Another sender reusing the id gets a row of its own.
    ChatMessage spoof = copyWith(later, [](ChatMessage &m) { m.fromJid = "mallory@x.org"; });
    await(db_->commitPlaceholder(enqueue(inbound("b1-spoof", 21, "mallory@x.org")), spoof));
    QCOMPARE(await(db_->getMessages(kBob, 10)).size(), 2);
    QCOMPARE(*await(db_->getSession(kAnna)), before);
}

void TestStoreE2e::commitDecrypted()
{
    await(db_->bumpSessionActivity(kAnna, 5, 9999));
    ChatMessage message = received(kAnna + "/phone", "m1", "secret hello", 10);
    await(db_->commitDecryptedInbound(enqueue(inbound("m1", 10)), message, session("s1", "p1")));
    ChatSession anna = *await(db_->getSession(kAnna));
    QCOMPARE(anna.unreadCount, 9999); // capped
    QCOMPARE(anna.lastMessage, QString("secret hello"));
    QCOMPARE(anna.lastActivityAt, 10);
    QVERIFY(await(db_->getPendingInbound()).isEmpty());
    await(db_->setSessionRead(kAnna));

    // Same session id again: still one row. A read message leaves the count.
    ChatMessage read = received(kAnna, "m2", "seen elsewhere", 20);
    read.isRead = true;
    await(db_->commitDecryptedInbound(enqueue(inbound("m2", 20)), read, session("s1", "p2")));
    QCOMPARE(await(db_->getSession(kAnna))->unreadCount, 0);
    const QList<OlmSession> sessions = await(db_->getAllOlmSessions());
    QCOMPARE(sessions.size(), 1);
    QCOMPARE(sessions.first().sessionPickleEnc, QString("p2"));
    QCOMPARE(sessions.first().bareJid, kAnna);

    // An incoming copy of one of my own messages: nothing but the mark.
    await(db_->upsertMessage(sent(kAnna, "mine", "my text", 30)));
    ChatMessage echo = received(kAnna, "mine", "changed", 30);
    echo.fromJid = "me@home.example/phone";
    await(db_->commitDecryptedInbound(enqueue(inbound("mine", 30)), echo, session("s9", "p9")));
    QCOMPARE(await(db_->getMessages(kAnna, 10)).size(), 3);
    QCOMPARE(await(db_->getByLocalId("mine"))->body, QString("my text"));
    QCOMPARE(await(db_->getAllOlmSessions()).size(), 1);
    QCOMPARE(await(db_->getSession(kAnna))->unreadCount, 0);
    QVERIFY(await(db_->getPendingInbound()).isEmpty());
    // The peer reusing my message's id matches nothing of mine: its message gets a row of its own.
    ChatMessage reuse = received(kAnna, "mine", "peer text", 31);
    await(db_->commitDecryptedInbound(enqueue(inbound("mine-reuse", 31)), reuse, session("s9", "p9")));
    QCOMPARE(await(db_->getMessages(kAnna, 10)).size(), 4);
    QCOMPARE(await(db_->getByLocalId("mine"))->body, QString("my text"));
    QCOMPARE(await(db_->getAllOlmSessions()).size(), 2);

    // A commit whose row is gone still writes its message and session.
    await(db_->commitSessionOnly(12345, session("s5", "p5")));
    QCOMPARE(await(db_->getAllOlmSessions()).size(), 3);
}

void TestStoreE2e::commitsAreAtomic_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("commit");
    const QString sessionFails =
        "CREATE TRIGGER refuse BEFORE INSERT ON OlmSession BEGIN SELECT RAISE(ABORT, 'x'); END;";
    const QString markFails = "CREATE TRIGGER refuse BEFORE UPDATE ON InboundCiphertext WHEN NEW.processed = 1 "
                              "BEGIN SELECT RAISE(ABORT, 'x'); END;";
    const QString conversationFails =
        "CREATE TRIGGER refuse BEFORE INSERT ON ChatSession BEGIN SELECT RAISE(ABORT, 'x'); END;";
    QTest::newRow("decrypted: session write fails") << sessionFails << "decrypted";
    QTest::newRow("decrypted: conversation write fails") << conversationFails << "decrypted";
    QTest::newRow("decrypted: mark fails") << markFails << "decrypted";
    QTest::newRow("placeholder: mark fails") << markFails << "placeholder";
    QTest::newRow("session only: mark fails") << markFails << "session";
}

void TestStoreE2e::commitsAreAtomic()
{
    QFETCH(QString, trigger);
    QFETCH(QString, commit);
    const qint64 id = enqueue(inbound("m1", 10));
    reopenWith(trigger.toUtf8().constData());
    const ChatMessage message = received(kAnna, "m1", "hello", 10);
    const auto run = [&] {
        if (commit == "decrypted")
            await(db_->commitDecryptedInbound(id, message, session("s1", "p1")));
        else if (commit == "placeholder")
            await(db_->commitPlaceholder(id, copyWith(message, [](ChatMessage &m) { m.decryptState = "failed"; })));
        else
            await(db_->commitSessionOnly(id, session("s1", "p1")));
    };
    QVERIFY_THROWS_EXCEPTION(StoreException, run());
    // Nothing of the commit remains and the row is still pending for the next drain.
    QVERIFY(!await(db_->hasAnyMessages()));
    QVERIFY(await(db_->getAllOlmSessions()).isEmpty());
    QVERIFY(!await(db_->getSession(kAnna)));
    const QList<InboundCiphertext> pending = await(db_->getPendingInbound());
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending.first().encryptedXml, QString("<encrypted/>"));
}

void TestStoreE2e::repairAndPrune()
{
    const qint64 day = 86'400'000;
    const qint64 cutoff = clock_.nowMs() - 30 * day;
    const qint64 atCutoff = enqueue(inbound("at-cutoff", cutoff));
    const qint64 older = enqueue(inbound("older", cutoff - 1));
    enqueue(inbound("pending-ancient", 1));
    const qint64 legacy = enqueue(inbound("legacy", cutoff - day));
    for (qint64 id : {atCutoff, older})
        await(db_->markInboundProcessed(id));
    QCOMPARE(await(db_->pruneProcessedInbound()), 1);
    QCOMPARE(keys(rowsOf()), QStringList({"pending-ancient", "legacy", "at-cutoff"}));

    // A row written before the processed flag existed is invisible until the repair at open.
    await(db_->close());
    {
        RawDb raw(dbPath());
        raw.exec(qPrintable(QString("UPDATE InboundCiphertext SET processed = NULL WHERE id = %1").arg(legacy)));
    }
    {
        ChatDatabase::Options options;
        options.clock = &clock_;
        auto peek = await(ChatDatabase::open(dir_->path(), name_, options));
        // The repair and the prune are queued ahead of anything asked after open.
        QVERIFY(await(peek->enqueueInboundCiphertext(inbound("probe", clock_.nowMs()))));
        QCOMPARE(keys(await(peek->getPendingInbound())), QStringList({"pending-ancient", "legacy", "probe"}));
        await(peek->close());
    }
    clock_.advance(day + 1);
    db_ = openStore();
    QVERIFY(await(db_->enqueueInboundCiphertext(inbound("probe2", clock_.nowMs()))));
    QCOMPARE(keys(rowsOf()), QStringList({"pending-ancient", "legacy", "probe", "probe2"})); // at-cutoff pruned
    QCOMPARE(await(db_->pruneProcessedInbound()), 0);
    await(db_->close());
    QCOMPARE(await(db_->pruneProcessedInbound()), 0);
}

QTEST_GUILESS_MAIN(TestStoreE2e)
#include "test_store_e2e.moc"
