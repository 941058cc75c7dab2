// The push inbox import and the background sync on a real store and a manual clock, and the
// background sync of the service itself over the scripted server.

#include "operations_rig.h"
#include "service/service_rig.h"

#include "varnel/service/archive/deletion_sync.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/service/inbound/push_inbox.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Builds one item the way the push side hands it over, as string keys with variant values. A test
// adds further keys such as "e2e" itself, or overwrites one with a wrong type.
PushInboxItem item(const QString &id, const QString &from, const QString &body, QVariant ts = QVariant())
{
    PushInboxItem out;
    out.insert(QStringLiteral("id"), id);
    out.insert(QStringLiteral("from"), from);
    out.insert(QStringLiteral("body"), body);
    // A default QVariant is invalid, so the key is then left out altogether. A text value is valid
    // and goes in as it stands, which keeps "no time" and "time of the wrong type" apart as two
    // cases.
    if (ts.isValid())
        out.insert(QStringLiteral("ts"), ts);
    return out;
}

} // namespace

// QTest::addColumn and QFETCH carry the item through the meta-type system, so the type has to be
// declared to it, at global scope and outside the unnamed namespace.
Q_DECLARE_METATYPE(PushInboxItem)

class TestPushInbox : public QObject {
    Q_OBJECT

    StoreRig rig;
    // Built in init() on the open store and the rig's clock, so it has to go before the store is
    // closed.
    std::unique_ptr<PushInbox> inbox;

    // The push side.
    QList<PushInboxItem> buffered;
    int takes = 0;
    // Null lets a take return at once. A test that sets it holds the import open at that point
    // until it completes the gate.
    std::shared_ptr<sorvo::Completion<bool>> takeGate;
    // The service.
    bool client = true;
    // Answers sessionReady, and also waitUntilSession as long as sessionArrives is null.
    bool session = true;
    std::optional<QString> active;
    int bootstraps = 0;
    QList<QPair<QString, QString>> queuedCiphertexts;
    // Each call appends its value, so a test can check the order and the pairing: {true, false}
    // means switched on once and off once.
    QList<bool> backgroundFlags;
    QList<bool> connectFlags;
    int connects = 0;
    // Null means the wait for a session ends at once. When set, the wait lasts until the test
    // completes it or the limit passes on the manual clock.
    std::shared_ptr<sorvo::Completion<bool>> sessionArrives;
    int deletionSyncs = 0;
    // The start time of each archive request; nullopt stands for a request without a start, that
    // is for the whole archive.
    QList<std::optional<QString>> historyAsks;
    std::shared_ptr<sorvo::Completion<bool>> historyGate;
    bool historyFails = false;
    int reconnects = 0;
    int chatStateCancels = 0;
    // Peer JID to the time in milliseconds up to which the account has read that conversation.
    QHash<QString, qint64> readMarks;
    QStringList rawSends;

    // Takes the pointer by value, so the coroutine frame owns a share of the completion. It stays
    // alive while it is awaited, even if the fixture's member is reset meanwhile.
    static QCoro::Task<bool> waitFor(std::shared_ptr<sorvo::Completion<bool>> gate)
    {
        const bool value = co_await *gate;
        co_return value;
    }

private slots:
    // QTest calls this before each test function and each data row on the same fixture object, so
    // state would leak from one to the next. A new recording field needs its reset here too.
    void init()
    {
        rig.openStore();
        buffered.clear();
        takes = 0;
        takeGate.reset();
        client = session = true;
        active.reset();
        bootstraps = 0;
        queuedCiphertexts.clear();
        backgroundFlags.clear();
        connectFlags.clear();
        connects = 0;
        sessionArrives.reset();
        deletionSyncs = 0;
        historyAsks.clear();
        historyGate.reset();
        historyFails = false;
        reconnects = 0;
        chatStateCancels = 0;
        readMarks.clear();
        rawSends.clear();

        PushInbox::Link link;
        // The count goes up before the gate, so a test can tell how many takes were started while
        // one is still held. The lambda is a coroutine that reaches the fixture through its
        // closure, which therefore has to outlive a suspended take.
        link.takePushInbox = [this]() -> QCoro::Task<std::optional<QList<PushInboxItem>>> {
            ++takes;
            if (takeGate) {
                QCoro::Task<bool> gate = waitFor(takeGate);
                co_await std::move(gate);
            }
            // Hands the items over and leaves the buffer empty, so a second take returns nothing
            // unless the test fills it again.
            co_return std::exchange(buffered, {});
        };
        link.clientCreated = [this] { return client; };
        link.sessionReady = [this] { return session; };
        link.activeConversation = [this] { return active; };
        link.ensureE2eBootstrapped = [this] { ++bootstraps; };
        link.ingestPushE2e = [this](QString payload, QString id) -> QCoro::Task<> {
            queuedCiphertexts.append({payload, id});
            co_return;
        };
        link.setInBackgroundSync = [this](bool on) { backgroundFlags.append(on); };
        link.setBackgroundConnect = [this](bool on) { connectFlags.append(on); };
        link.connect = [this] { ++connects; };
        // The limit runs on the rig's manual clock, so no real time passes: after limit minus 1 ms
        // the wait is still pending, and one more millisecond ends it with false.
        link.waitUntilSession = [this](std::chrono::milliseconds limit) -> QCoro::Task<bool> {
            if (!sessionArrives)
                co_return session;
            sessionArrives->expireAfter(rig.clock, limit, false);
            QCoro::Task<bool> waiting = waitFor(sessionArrives);
            co_return co_await std::move(waiting);
        };
        link.syncDeletedConversations = [this]() -> QCoro::Task<> {
            ++deletionSyncs;
            co_return;
        };
        // Records the request first, then waits, then fails. That order lets a test see that the
        // archive was asked while the answer is still held back, and an error reaches whoever
        // awaits the task.
        link.requestHistory = [this](std::optional<QString> since) -> QCoro::Task<> {
            historyAsks.append(since);
            if (historyGate) {
                QCoro::Task<bool> gate = waitFor(historyGate);
                co_await std::move(gate);
            }
            if (historyFails)
                throw std::runtime_error("archive page timed out");
        };
        link.scheduleReconnect = [this] { ++reconnects; };
        link.cancelChatStateTimers = [this] { ++chatStateCancels; };
        link.ownReadMarks = [this] { return readMarks; };
        link.sendRawWhenSessionReady = [this](QString xml) -> QCoro::Task<> {
            rawSends.append(xml);
            co_return;
        };
        // A fixed id makes the sent request predictable down to the character, so it can be
        // compared with a request built in the test.
        link.newId = [] { return u"req-1"_s; };
        inbox = std::make_unique<PushInbox>(*rig.db, rig.clock, kMe, std::move(link));
    }

    // The order matters. Settling first lets detached coroutines that still refer to the inbox run
    // on; then the inbox goes, and last the store it was built on.
    void cleanup()
    {
        rig.settle();
        inbox.reset();
        rig.closeStore();
    }

    // ---- import ---------------------------------------------------------------------------------

    void importRules_data()
    {
        QTest::addColumn<PushInboxItem>("pushed");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("decryptState");
        QTest::addColumn<qint64>("timestamp");
        // Expected wherever an item has no usable time. The import takes the time from the rig's
        // clock then, so this has to equal that clock's starting value.
        const qint64 now = 1700000000000;
        const QString none;
        // Covers three clean-ups in one row: the body is trimmed, the resource "/phone" is dropped
        // and the capital in the address is folded, because importRules() looks the row up under
        // kAnna.
        QTest::newRow("text stored as ok")
            << item(u"p1"_s, u"Anna@home.example/phone"_s, u"  hi  "_s, qint64(1690000000123)) << true << u"hi"_s
            << u"ok"_s << qint64(1690000000123);
        // "New message" is the placeholder of a push whose text is hidden. It is not kept as a
        // body: the row is stored empty and marked as waiting for decryption. The sender without a
        // domain still lands in Anna's conversation.
        QTest::newRow("hidden text stored empty and pending")
            << item(u"p1"_s, u"anna"_s, u"New message"_s, 1690000000000.0) << true << none << u"pending"_s
            << qint64(1690000000000);
        // Rounding would give 1690000000124; the expected 1690000000123 shows that the fraction is
        // cut off.
        QTest::newRow("fractional time cut toward zero")
            << item(u"p1"_s, kAnna, u"x"_s, 1690000000123.9) << true << u"x"_s << u"ok"_s << qint64(1690000000123);
        QTest::newRow("missing time is now") << item(u"p1"_s, kAnna, u"x"_s) << true << u"x"_s << u"ok"_s << now;
        // Digits in a string are not parsed as a time, even though they would give a plausible
        // one; the item is stored with the clock's time instead.
        QTest::newRow("text time is now")
            << item(u"p1"_s, kAnna, u"x"_s, u"1690000000000"_s) << true << u"x"_s << u"ok"_s << now;
        // The resource differs from anything the account was given here, so the comparison with
        // the own address has to ignore it. The last three columns are unused for skipped rows.
        QTest::newRow("own JID skipped") << item(u"p1"_s, u"me@home.example/tablet"_s, u"x"_s) << false << none << none
                                         << qint64(0);
        QTest::newRow("blank text skipped") << item(u"p1"_s, kAnna, u"   "_s) << false << none << none << qint64(0);
        QTest::newRow("blank id skipped") << item(u" "_s, kAnna, u"x"_s) << false << none << none << qint64(0);
        // The key is present here but holds a null string, which is skipped quietly like a blank
        // one. A value of another type is an error instead, see wrongValueTypeFailsTheImport().
        QTest::newRow("missing sender skipped") << item(u"p1"_s, none, u"x"_s) << false << none << none << qint64(0);
    }

    // Each row is looked up by Anna's bare JID and the id "p1", so a stored row also proves that
    // the sender was normalized.
    void importRules()
    {
        QFETCH(PushInboxItem, pushed);
        QFETCH(bool, stored);
        QFETCH(QString, body);
        QFETCH(QString, decryptState);
        QFETCH(qint64, timestamp);
        buffered = {pushed};
        await(inbox->ingestPushInbox());
        const std::optional<ChatMessage> row = rig.inChat(kAnna, QStringLiteral("p1"));
        QCOMPARE(bool(row), stored);
        // There is no row to look at for a skipped item, and the checks below dereference the
        // optional.
        if (!stored)
            return;
        QCOMPARE(row->body, body);
        QCOMPARE(row->decryptState, decryptState);
        QCOMPARE(row->timestamp, timestamp);
        QCOMPARE(row->fromJid, kAnna);
        QCOMPARE(row->toJid, kMe);
        QCOMPARE(row->wireFormat, QStringLiteral("e2e"));
        QCOMPARE(row->deliveryStatus, DeliveryStatus::kSent);
        QVERIFY(row->pushPreview && !row->isOutgoing && !row->isRead);
        QCOMPARE(rig.unread(kAnna), qint64(1));
    }

    // Both items arrive in one import, but only Anna's conversation is open. Her message is stored
    // as read and adds nothing to the unread count, while Bob's counts as one.
    void openConversationIsStoredRead()
    {
        active = kAnna;
        buffered = {item(u"p1"_s, kAnna, u"a"_s), item(u"p2"_s, kBob, u"b"_s)};
        await(inbox->ingestPushInbox());
        QVERIFY(rig.inChat(kAnna, QStringLiteral("p1"))->isRead);
        QVERIFY(!rig.inChat(kBob, QStringLiteral("p2"))->isRead);
        QVERIFY(rig.unread(kAnna) <= 0);
        QCOMPARE(rig.unread(kBob), qint64(1));
    }

    void knownIdIsNotStoredAgainButCiphertextIsQueued_data()
    {
        QTest::addColumn<bool>("asStanzaId");
        QTest::newRow("id known as local id") << false;
        QTest::newRow("id known as stanza id") << true;
    }

    // The real message came before its push. The preview must not replace it or add a second row,
    // yet the ciphertext in the push is still passed on, trimmed from " CIPHER " to "CIPHER" and
    // paired with the pushed id.
    void knownIdIsNotStoredAgainButCiphertextIsQueued()
    {
        QFETCH(bool, asStanzaId);
        // In the stanza id case the local id is deliberately another one, so that only the stanza
        // id can match "p1".
        ChatMessage real = received(kAnna, asStanzaId ? QStringLiteral("local-x") : QStringLiteral("p1"),
                                    QStringLiteral("the real text"), 1690000000000);
        if (asStanzaId)
            real.stanzaId = QStringLiteral("p1");
        rig.store(real);
        PushInboxItem pushed = item(u"p1"_s, kAnna, u"New message"_s);
        pushed.insert(QStringLiteral("e2e"), QStringLiteral(" CIPHER "));
        buffered = {pushed};
        await(inbox->ingestPushInbox());
        QCOMPARE(queuedCiphertexts, (QList<QPair<QString, QString>>{{QStringLiteral("CIPHER"), QStringLiteral("p1")}}));
        QCOMPARE(bootstraps, 1);
        const QList<ChatMessage> rows = rig.messages(kAnna);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].body, QStringLiteral("the real text"));
        QVERIFY(!rows[0].pushPreview);
    }

    void idOfAnotherConversationDoesNotHideThePreview()
    {
        // Ids are chosen by their senders; Bob's message with the same id is another message.
        rig.store(received(kBob, QStringLiteral("p1"), QStringLiteral("bob's"), 1690000000000));
        rig.store(ownMessage(kAnna, QStringLiteral("p2"), QStringLiteral("mine"), 1));
        // The first id is taken only in Bob's conversation, so Anna's preview is stored. The
        // second is taken in her own conversation, so that item is dropped. The duplicate check
        // therefore has to look at conversation and id together.
        buffered = {item(u"p1"_s, kAnna, u"anna's"_s), item(u"p2"_s, kAnna, u"spoof"_s)};
        await(inbox->ingestPushInbox());
        QCOMPARE(rig.inChat(kAnna, QStringLiteral("p1"))->body, QStringLiteral("anna's"));
        QCOMPARE(rig.inChat(kBob, QStringLiteral("p1"))->body, QStringLiteral("bob's"));
        // Her id equal to one of ours in her conversation never overwrites our message.
        const ChatMessage mine = *rig.inChat(kAnna, QStringLiteral("p2"));
        QVERIFY(mine.isOutgoing);
        QCOMPARE(mine.body, QStringLiteral("mine"));
    }

    // Bootstrapping needs both conditions, and each half leaves one out: first a client without
    // ciphertext, then ciphertext without a client.
    void bootstrapOnlyWithClientAndCiphertext()
    {
        buffered = {item(u"p1"_s, kAnna, u"x"_s)};
        await(inbox->ingestPushInbox());
        QCOMPARE(bootstraps, 0);
        client = false;
        PushInboxItem pushed = item(u"p2"_s, kAnna, u"x"_s);
        pushed.insert(QStringLiteral("e2e"), QStringLiteral("C"));
        buffered = {pushed};
        await(inbox->ingestPushInbox());
        QCOMPARE(bootstraps, 0);
        // The ciphertext is queued even without a client; only the bootstrap depends on one.
        QCOMPARE(queuedCiphertexts.size(), 1);
    }

    void wrongValueTypeFailsTheImport()
    {
        PushInboxItem bad = item(u"p1"_s, kAnna, u"x"_s);
        // A number is not converted to the text "42"; a value of the wrong type ends the import
        // with PushInboxError.
        bad.insert(QStringLiteral("id"), 42);
        buffered = {item(u"p0"_s, kAnna, u"first"_s), bad, item(u"p2"_s, kAnna, u"after"_s)};
        QVERIFY_THROWS_EXCEPTION(PushInboxError, await(inbox->ingestPushInbox()));
        // Items are stored one by one in their order. What came before the bad item stays, and
        // what comes after it is not reached: p0 is there, p2 is not.
        QVERIFY(rig.inChat(kAnna, QStringLiteral("p0")));
        QVERIFY(!rig.inChat(kAnna, QStringLiteral("p2")));
        // The failed run is forgotten: the next import runs afresh.
        QVERIFY(!inbox->importRunning());
        buffered = {item(u"p3"_s, kAnna, u"x"_s)};
        await(inbox->ingestPushInbox());
        QVERIFY(rig.inChat(kAnna, QStringLiteral("p3")));
    }

    // The gate keeps the first import inside its take while the second call arrives. The second
    // has to wait for the same run rather than take the inbox again, and both callers finish when
    // that run does.
    void callsDuringAnImportJoinIt()
    {
        takeGate = std::make_shared<sorvo::Completion<bool>>();
        buffered = {item(u"p1"_s, kAnna, u"x"_s)};
        bool firstDone = false;
        bool secondDone = false;
        // Passes the inbox and the flag as parameters, because parameters are kept in the
        // coroutine frame, whereas captures would stay in the closure object.
        auto first = [](PushInbox &inbox, bool &done) -> QCoro::Task<> {
            QCoro::Task<> import = inbox.ingestPushInbox();
            co_await std::move(import);
            done = true;
        };
        runDetached(first(*inbox, firstDone), QStringLiteral("first"));
        runDetached(first(*inbox, secondDone), QStringLiteral("second"));
        // Lets both calls run until they can get no further, so the checks below see them waiting
        // at the gate and not merely unstarted.
        rig.settle();
        QVERIFY(inbox->importRunning());
        QVERIFY(!firstDone && !secondDone);
        takeGate->complete(true);
        QTRY_VERIFY(firstDone && secondDone);
        // One take for two calls shows that the second joined; a run of its own would have made it
        // 2.
        QCOMPARE(takes, 1);
        QVERIFY(!inbox->importRunning());
        QCOMPARE(rig.messages(kAnna).size(), 1);
    }

    // ---- background sync ------------------------------------------------------------------------

    void readySessionSyncsWithoutReconnecting()
    {
        rig.store(received(kAnna, QStringLiteral("m1"), QStringLiteral("a"), 1690000000000));
        // Five seconds newer than the stored message: 1690000000000 is 04:26:40 UTC, so the
        // expected start of the archive request is 04:26:45.
        buffered = {item(u"p1"_s, kBob, u"push"_s, qint64(1690000005000))};
        await(inbox->ingestPushInbox());
        await(inbox->backgroundSync());
        QCOMPARE(connects, 0);
        QCOMPARE(deletionSyncs, 1);
        // Push previews count: the archive is asked from the newest of them.
        QCOMPARE(historyAsks, (QList<std::optional<QString>>{QStringLiteral("2023-07-22T04:26:45.000Z")}));
        QCOMPARE(backgroundFlags, (QList<bool>{true, false}));
        // The connect flag is touched only when the sync has to open the connection itself; with a
        // ready session it stays as it was.
        QVERIFY(connectFlags.isEmpty());
        QCOMPARE(reconnects, 0);
        QCOMPARE(chatStateCancels, 1);
        QVERIFY(rig.warnings().isEmpty());
    }

    // Without a stored message there is no newest time to start from, so the request carries no
    // start.
    void emptyStoreAsksTheWholeArchive()
    {
        await(inbox->backgroundSync());
        QCOMPARE(historyAsks, (QList<std::optional<QString>>{std::nullopt}));
    }

    // Walks the sync through its session limit. It asks for a connection once and waits; when the
    // limit passes it gives up before the deletion sync and the archive request, clears both flags
    // and leaves the connection to a scheduled reconnect.
    void noSessionWithinLimitTimesOut()
    {
        session = false;
        sessionArrives = std::make_shared<sorvo::Completion<bool>>();
        bool done = false;
        auto run = [](PushInbox &inbox, bool &done) -> QCoro::Task<> {
            QCoro::Task<> sync = inbox.backgroundSync();
            co_await std::move(sync);
            done = true;
        };
        runDetached(run(*inbox, done), QStringLiteral("sync"));
        rig.settle();
        QCOMPARE(connects, 1);
        QCOMPARE(connectFlags, QList<bool>{true});
        // Stops one millisecond short to pin the limit exactly: the sync must still be waiting
        // here and must end with the next millisecond.
        rig.clock.advance(PushInbox::kSessionWait.count() - 1);
        rig.settle();
        QVERIFY(!done);
        rig.clock.advance(1);
        QTRY_VERIFY(done);
        QCOMPARE(rig.warnings(), QStringList{QStringLiteral("[bgSync] timed out")});
        QCOMPARE(deletionSyncs, 0);
        QVERIFY(historyAsks.isEmpty());
        QCOMPARE(backgroundFlags, (QList<bool>{true, false}));
        QCOMPARE(connectFlags, (QList<bool>{true, false}));
        QCOMPARE(reconnects, 1);
    }

    void sessionArrivingInTimeKeepsTheConnection()
    {
        session = false;
        sessionArrives = std::make_shared<sorvo::Completion<bool>>();
        bool done = false;
        auto run = [](PushInbox &inbox, bool &done) -> QCoro::Task<> {
            QCoro::Task<> sync = inbox.backgroundSync();
            co_await std::move(sync);
            done = true;
        };
        runDetached(run(*inbox, done), QStringLiteral("sync"));
        rig.settle();
        // Has to stay below PushInbox::kSessionWait, otherwise the wait would have expired before
        // the session arrives.
        rig.clock.advance(3000);
        // Set before the gate is completed, so that sessionReady already answers true when the
        // waiting sync resumes.
        session = true;
        sessionArrives->complete(true);
        QTRY_VERIFY(done);
        QCOMPARE(deletionSyncs, 1);
        QCOMPARE(historyAsks.size(), 1);
        // The flag stays for the connection's own first flush, which clears it.
        QCOMPARE(connectFlags, QList<bool>{true});
        QCOMPARE(reconnects, 0);
    }

    // The session is ready, so the sync gets as far as the archive and stops there. Its wait is
    // limited, but the request is not cancelled: it stays suspended at the gate after the sync has
    // returned.
    void slowArchiveTimesOutAndKeepsRunning()
    {
        historyGate = std::make_shared<sorvo::Completion<bool>>();
        bool done = false;
        auto run = [](PushInbox &inbox, bool &done) -> QCoro::Task<> {
            QCoro::Task<> sync = inbox.backgroundSync();
            co_await std::move(sync);
            done = true;
        };
        runDetached(run(*inbox, done), QStringLiteral("sync"));
        rig.settle();
        QCOMPARE(historyAsks.size(), 1);
        rig.clock.advance(PushInbox::kHistoryWait.count());
        QTRY_VERIFY(done);
        // Running out of time on the archive gives the same text as running out of time on the
        // session; the log alone does not tell them apart.
        QCOMPARE(rig.warnings(), QStringList{QStringLiteral("[bgSync] timed out")});
        QCOMPARE(backgroundFlags, (QList<bool>{true, false}));
        // The query itself finishes later, outside the background sync, without a second warning.
        historyGate->complete(true);
        rig.settle();
        QCOMPARE(rig.warnings().size(), 1);
    }

    // The exception of the archive request ends inside the sync: its text goes into the warning,
    // the await returns normally, and the background flag is still switched off. No reconnect
    // follows, as the session was ready all along.
    void archiveErrorIsLogged()
    {
        historyFails = true;
        await(inbox->backgroundSync());
        QCOMPARE(rig.warnings(), QStringList{QStringLiteral("[bgSync] error: archive page timed out")});
        QCOMPARE(backgroundFlags, (QList<bool>{true, false}));
        QCOMPARE(reconnects, 0);
    }

    void ownReadMarksAreAppliedAfterwards()
    {
        rig.store(received(kAnna, QStringLiteral("a1"), QStringLiteral("1"), 1690000001000));
        rig.store(received(kAnna, QStringLiteral("a2"), QStringLiteral("2"), 1690000002000));
        rig.store(received(kAnna, QStringLiteral("a3"), QStringLiteral("3"), 1690000003000));
        // Raises the unread count of the conversation to 3, to match the three unread rows stored
        // above.
        await(rig.db->bumpSessionActivity(kAnna, 1690000003000, 3));
        QCOMPARE(rig.unread(kAnna), qint64(3));
        // The mark equals the time of a2 and includes it: a1 and a2 become read, a3 is later and
        // stays, so the count goes from 3 to 1.
        readMarks.insert(kAnna, 1690000002000);
        await(inbox->backgroundSync());
        // Polls, since the count may still change shortly after the sync has returned.
        QTRY_COMPARE(rig.unread(kAnna), qint64(1));
        QVERIFY(rig.inChat(kAnna, QStringLiteral("a2"))->isRead);
        QVERIFY(!rig.inChat(kAnna, QStringLiteral("a3"))->isRead);
    }

    // The service's own push inbox: a read mark from another device of the account, taken in
    // before the rows it covers were stored unread, is applied to them when the sync ends (here
    // one that reached no session).
    void serviceReappliesOwnReadMarksAfterABackgroundSync()
    {
        // A complete service with a database of its own; the fixture's inbox and its scripted link
        // play no part in this test.
        ServiceRig service;
        const QString peer = QStringLiteral("bob@localhost");
        ChatDatabase &db = *service.db;
        // Taken in while the conversation has no rows yet, so there is nothing to mark now and the
        // service has to remember the time for later.
        QVERIFY(await(service.service->readMarks().applyOwnRead(peer, 1690000002000)));
        // Gives b1, b2 and b3 the times 1690000001000, 1690000002000 and 1690000003000, so the
        // mark falls exactly on b2 and leaves b3 as the one unread message.
        for (int i = 1; i <= 3; ++i) {
            const QString id = QStringLiteral("b%1").arg(i);
            await(db.upsertMessage(received(peer, id, id, 1690000000000 + i * 1000)));
        }
        await(db.bumpSessionActivity(peer, 1690000003000, 3));

        bool done = false;
        auto run = [](PushInbox &inbox, bool &done) -> QCoro::Task<> {
            QCoro::Task<> sync = inbox.backgroundSync();
            co_await std::move(sync);
            done = true;
        };
        service.service->initialize();
        runDetached(run(service.service->pushInbox(), done), QStringLiteral("sync"));
        service.pump();
        // No session comes up, so the sync ends only when its full session wait has passed on the
        // service's clock.
        service.advance(PushInbox::kSessionWait.count());
        QVERIFY(waitUntil([&] { return done; }));
        QVERIFY(waitUntil([&] { return await(db.getSession(peer))->unreadCount == 1; }));
        QVERIFY(await(db.getByLocalIdInChat(peer, QStringLiteral("b2")))->isRead);
        QVERIFY(!await(db.getByLocalIdInChat(peer, QStringLiteral("b3")))->isRead);
    }

    // ---- push registration and read sync --------------------------------------------------------

    void pushRequests_data()
    {
        QTest::addColumn<QString>("built");
        QTest::addColumn<QString>("expected");
        // The version is trimmed before it is written, and the platform is "unknown" in both
        // registration rows.
        QTest::newRow("registration with version")
            << pushRegisterIq(u"r1"_s, true, u"tok"_s, u" 1.2+7 "_s)
            << u"<iq type=\"set\" id=\"r1\"><register "
               u"xmlns=\"urn:varnel:push:0\"><token>tok</token><platform>unknown</platform>"
               "<sandbox>true</sandbox><version>1.2+7</version></register></iq>"_s;
        // A version of blanks only counts as none, so the element is left out rather than written
        // empty. The token is text from outside and must not be able to break the XML.
        QTest::newRow("blank version: no version element, markup in the token escaped")
            << pushRegisterIq(u"r1"_s, false, u"a<b>&c"_s, u"  "_s)
            << u"<iq type=\"set\" id=\"r1\"><register xmlns=\"urn:varnel:push:0\"><token>a&lt;b&gt;&amp;c</token>"
               "<platform>unknown</platform><sandbox>false</sandbox></register></iq>"_s;
        // The badge is held between 0 and 9999, so 12000 becomes 9999 and, in the next row, -5
        // becomes 0.
        QTest::newRow("badge above the range clamped")
            << pushSyncReadIq(12000, u"anna@home.example"_s, u"s1"_s)
            << u"<iq type=\"set\" id=\"s1\"><sync xmlns=\"urn:varnel:push:0\"><read jid=\"anna@home.example\" badge=\"9999\"/></sync></iq>"_s;
        // Inside an attribute the quote is the dangerous character: unescaped it would end the jid
        // value early.
        QTest::newRow("negative badge clamped, quote in the JID escaped")
            << pushSyncReadIq(-5, u"a\"b@home.example"_s, u"s1"_s)
            << u"<iq type=\"set\" id=\"s1\"><sync xmlns=\"urn:varnel:push:0\"><read jid=\"a&quot;b@home.example\" badge=\"0\"/></sync></iq>"_s;
    }

    void pushRequests()
    {
        QFETCH(QString, built);
        QFETCH(QString, expected);
        QCOMPARE(built, expected);
    }

    // An empty token sends nothing at all. A real one goes out through sendRawWhenSessionReady,
    // with the id taken from newId.
    void registrationGoesThroughTheSessionSend()
    {
        await(inbox->registerPushToken(QString(), false, u"1.0"_s));
        QVERIFY(rawSends.isEmpty());
        await(inbox->registerPushToken(u"tok"_s, false, u"1.0"_s));
        QCOMPARE(rawSends, QStringList{pushRegisterIq(u"req-1"_s, false, u"tok"_s, u"1.0"_s)});
    }

    // The sync stops before its first visible step, so not even the background flag is switched on
    // and off.
    void withoutClientNothingHappens()
    {
        client = false;
        await(inbox->backgroundSync());
        QVERIFY(backgroundFlags.isEmpty());
        // The counters only ever go up, so a sum of zero means that each of them is zero.
        QCOMPARE(deletionSyncs + connects + reconnects + chatStateCancels, 0);
    }
};

// Runs on a core application without a GUI, which still provides the event loop the coroutines and
// the QTRY checks need. The moc file has to be included after it because the Q_OBJECT class lives
// in this source file.
QTEST_GUILESS_MAIN(TestPushInbox)
#include "test_push_inbox.moc"
