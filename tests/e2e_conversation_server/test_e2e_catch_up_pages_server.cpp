// A catch-up's pages while they are stored: archive copies of live messages, pages that overlap
// the drain, and pages held when the account is torn down.

#include "conversation_rig.h"
#include "support/server_available.h"

using namespace varnel;
using namespace varnel::test;
using namespace varnel::test::conversation;

class TestE2eCatchUpPagesServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
        QVERIFY2(server_.start(sharedServerOptions()), qPrintable(server_.errorString()));
    }

    // An archive page brings the copies of two messages bob took live, both archived in one
    // second. Whenever the first one's decryption is committed, before its copy is looked up,
    // while the copy is on its way to the queue, or after the queue moved it, it ends at the
    // archive's stamp and place, so it still reads before the second one, which the page moved.
    // One conversation goes through the three moments in turn.
    void archiveCopyPlacesALiveMessageWheneverItIsCommitted()
    {
        Device alice(server_, QStringLiteral("uma"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("vic"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));
        const auto pendingRow = [&bob](const QString &localId) -> std::optional<InboundCiphertext> {
            for (const InboundCiphertext &row : await(bob.db->getPendingInbound())) {
                if (e2e::originIdOfDedupeKey(row.dedupeKey) == localId)
                    return row;
            }
            return std::nullopt;
        };

        const QStringList moments{QStringLiteral("before"), QStringLiteral("between"), QStringLiteral("after")};
        for (const QString &moment : moments) {
            bob.e2e().holdDrainForCatchUp();
            const ChatMessage one = send(alice, bob, moment + QStringLiteral(" one"));
            const ChatMessage two = send(alice, bob, moment + QStringLiteral(" two"));
            QTRY_VERIFY_WITH_TIMEOUT(pendingRow(one.localId) && pendingRow(two.localId), kWait);
            const InboundCiphertext liveOne = *pendingRow(one.localId);
            const InboundCiphertext liveTwo = *pendingRow(two.localId);

            // The page's copies: one archive second, numbered after everything stored, oldest
            // lowest.
            const qint64 second = liveOne.serverOrder - liveOne.serverOrder % 1000;
            const qint64 base = bob.db->arrivals().reserve(2);
            const auto copyOf = [&](const InboundCiphertext &row, const QString &localId, qint64 place) {
                e2e::E2eStanzaContext copy;
                copy.from = row.fromJid;
                copy.to = bob.bare();
                copy.originId = localId;
                copy.archiveId = QStringLiteral("archived-") + localId;
                copy.senderDeviceId = row.senderDeviceId;
                copy.encryptedXml = row.encryptedXml;
                copy.serverStampMs = second;
                copy.arrivalSeq = place;
                copy.fromArchive = true;
                return copy;
            };

            // The drain's commit of the first one, as its pass would write it.
            ChatMessage decrypted;
            decrypted.localId = one.localId;
            decrypted.chatJid = alice.bare();
            decrypted.fromJid = alice.bare();
            decrypted.toJid = bob.bare();
            decrypted.body = one.body;
            decrypted.timestamp = liveOne.serverOrder;
            decrypted.serverTimestamp = liveOne.serverOrder;
            decrypted.wireFormat = QStringLiteral("e2e");
            decrypted.decryptState = QStringLiteral("ok");
            decrypted.senderDeviceId = liveOne.senderDeviceId;
            decrypted.arrivalSeq = liveOne.arrivalSeq;
            std::optional<OlmSession> session;
            for (const OlmSession &stored : await(bob.db->getAllOlmSessions())) {
                if (stored.bareJid == alice.bare() && stored.deviceId == liveOne.senderDeviceId)
                    session = stored;
            }
            QVERIFY(session);

            if (moment == u"before") {
                await(bob.db->commitDecryptedInbound(liveOne.id, decrypted, *session));
                await(bob.e2e().ingest(copyOf(liveOne, one.localId, base)));
            } else if (moment == u"between") {
                // Another connection holds the write lock: the commit waits in the store's
                // writer, the copy's look-up finds nothing stored, and its queueing waits behind
                // the commit.
                auto lock = SqliteDb::open(bob.db->databasePath(), {});
                lock->exec("BEGIN IMMEDIATE");
                QCoro::Task<> committing = bob.db->commitDecryptedInbound(liveOne.id, decrypted, *session);
                QCoro::Task<> copying = bob.e2e().ingest(copyOf(liveOne, one.localId, base));
                lock->exec("ROLLBACK");
                await(std::move(committing));
                await(std::move(copying));
            } else {
                await(bob.e2e().ingest(copyOf(liveOne, one.localId, base)));
                await(bob.db->commitDecryptedInbound(liveOne.id, decrypted, *session));
            }
            await(bob.e2e().ingest(copyOf(liveTwo, two.localId, base + 1)));
            bob.e2e().catchUpEnded();
            QTRY_VERIFY_WITH_TIMEOUT(bob.byLocalId(two.localId), kWait);
            QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);

            const ChatMessage placed = *bob.byLocalId(one.localId);
            QVERIFY2(placed.timestamp == second && placed.arrivalSeq == base,
                     qPrintable(QStringLiteral("committed %1: at %2, place %3; the archive's: %4, place %5")
                                    .arg(moment)
                                    .arg(placed.timestamp)
                                    .arg(placed.arrivalSeq)
                                    .arg(second)
                                    .arg(base)));
            QCOMPARE(bob.byLocalId(two.localId)->arrivalSeq, base + 1);
            // The two in the order sent (the archive's second may fall before the live stamps of
            // the messages said just before them).
            QStringList page = bob.bodies(alice.bare());
            const QStringList sent{QStringLiteral("in:") + one.body, QStringLiteral("in:") + two.body};
            page.removeIf([&sent](const QString &body) { return !sent.contains(body); });
            QCOMPARE(page, sent);
        }
    }

    // bob comes back to two people's messages waiting in the archive, pages of them, and alice
    // writes on while his catch-up walks: each page's results are still being stored when the
    // next page comes, and the drain reads what the walk has passed before the walk ends. Every
    // message reads, each sender's archived ones stand in the order they were sent, and the
    // live ones are there once.
    void catchUpWhosePagesOverlapKeepsEachSendersOrder()
    {
        TestServer server;
        TestServerOptions options =
            serviceServerOptions({QStringLiteral("uma"), QStringLiteral("vic"), QStringLiteral("wes")});
        options.archiveStorage = TestArchiveStorage::sqlite;
        options.disabledModules.append(QStringLiteral("offline"));
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("uma"), QStringLiteral("desk"));
        Device carol(server, QStringLiteral("wes"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("vic"), QStringLiteral("desk"));
        alice.connect();
        carol.connect();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready() && carol.ready() && bob.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(alice.seesDevices(bob.bare(), 1) && carol.seesDevices(bob.bare(), 1) &&
                                     bob.seesDevices(alice.bare(), 1) && bob.seesDevices(carol.bare(), 1),
                                 kWait);
        QVERIFY(talkOnce(alice, bob, QStringLiteral("alice before")));
        QVERIFY(talkOnce(carol, bob, QStringLiteral("carol before")));

        bob.stop();
        QStringList fromAlice{QStringLiteral("alice before")};
        QStringList fromCarol{QStringLiteral("carol before")};
        for (int round = 0; round < 3; ++round) {
            std::vector<QCoro::Task<ChatMessage>> sending;
            for (int i = 0; i < 50; ++i) {
                fromAlice.append(QStringLiteral("alice %1-%2").arg(round).arg(i));
                sending.push_back(alice.service->sendMessage(bob.bare(), fromAlice.last()));
            }
            for (int i = 0; i < 30; ++i) {
                fromCarol.append(QStringLiteral("carol %1-%2").arg(round).arg(i));
                sending.push_back(carol.service->sendMessage(bob.bare(), fromCarol.last()));
            }
            for (QCoro::Task<ChatMessage> &task : sending)
                await(std::move(task));
        }
        const QStringList archivedFromAlice = fromAlice;

        bob.start();
        bob.connect();
        for (int i = 0; i < 10; ++i) {
            fromAlice.append(QStringLiteral("alice live %1").arg(i));
            send(alice, bob, fromAlice.last());
        }
        // Incoming bodies in the order bob's conversation shows them, each with how it read.
        const auto read = [&bob](const Device &peer) {
            QStringList out;
            for (const ChatMessage &m : bob.messages(peer.bare(), 1000)) {
                if (!m.isOutgoing)
                    out.prepend(m.body + QLatin1Char(' ') + m.decryptState);
            }
            return out;
        };
        const auto readOk = [](const QStringList &bodies) {
            QStringList out;
            for (const QString &body : bodies)
                out.append(body + QStringLiteral(" ok"));
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(read(carol), readOk(fromCarol), 3 * kWait);
        QTRY_COMPARE_WITH_TIMEOUT(read(alice).size(), fromAlice.size(), 3 * kWait);
        const QStringList atBob = read(alice);
        QStringList archivedAtBob;
        for (const QString &body : atBob) {
            if (!body.contains(QStringLiteral(" live ")))
                archivedAtBob.append(body);
        }
        QCOMPARE(archivedAtBob, readOk(archivedFromAlice));
        QStringList sortedAtBob = atBob;
        sortedAtBob.sort();
        QStringList sortedSent = readOk(fromAlice);
        sortedSent.sort();
        QCOMPARE(sortedAtBob, sortedSent);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }

    void catchUpTornDownWhileResultsAreHeldFetchesThemAgain_data()
    {
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("stream closed, then the service gone") << true;
        QTest::newRow("service gone with its stream open") << false;
    }

    // bob's catch-up has the results of its second page and holds them until it asks for the
    // next page, which it never does: the account is torn down right there. The next catch-up
    // fetches them again; every message is stored once, in the order sent, and reads.
    void catchUpTornDownWhileResultsAreHeldFetchesThemAgain()
    {
        QFETCH(bool, closeFirst);
        TestServer server;
        TestServerOptions options = archiveOnlyOptions(QStringLiteral("ada"), QStringLiteral("bo"));
        options.testModules.insert(QStringLiteral("e2e_test_hold"), kHoldPageEndModule);
        options.extraModules.append(QStringLiteral("e2e_test_hold"));
        options.globalSettings.append(QStringLiteral("e2e_test_hold_user = \"bo\""));
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("ada"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("bo"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));
        const QStringList before = bob.bodies(alice.bare());

        bob.stop();
        QStringList sent;
        std::vector<QCoro::Task<ChatMessage>> sending;
        for (int i = 0; i < 2 * ArchiveSync::kPageSize + 20; ++i) {
            sent.append(QStringLiteral("away %1").arg(i));
            sending.push_back(alice.service->sendMessage(bob.bare(), sent.last()));
        }
        for (QCoro::Task<ChatMessage> &task : sending)
            await(std::move(task));

        bob.start();
        bob.connect();
        const auto logSays = [&server](const char *text) { return server.log().contains(text); };
        QTRY_VERIFY_WITH_TIMEOUT(logSays("Kept back the end of a page"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(logSays("Every result of the page was acknowledged"), kWait);
        // The walk still waits for that page's end, so its results are with bob's service.
        QVERIFY(bob.service->archiveSync().depth() > 0);
        if (closeFirst)
            bob.stop();
        else
            bob.release();

        bob.start();
        bob.connect();
        QStringList expected = before;
        for (const QString &body : sent)
            expected.append(QStringLiteral("in:") + body);
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()), expected, 3 * kWait);
        for (const ChatMessage &m : bob.messages(alice.bare(), 1000)) {
            if (!m.isOutgoing)
                QCOMPARE(m.decryptState, QStringLiteral("ok"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }

    void messagesSentWhileAwayArriveOnceFromTheArchive_data()
    {
        QTest::addColumn<bool>("chatOpen");
        QTest::newRow("chat closed: one received marker") << false;
        QTest::newRow("chat open: one displayed marker") << true;
    }

    // With the server as shipped, what bob missed while signed out waits in the archive alone,
    // not in the offline store as well: it arrives once, from the catch-up. alice hears of it
    // from one marker for the newest message: "received", or "displayed" when bob has the chat
    // open, which brings every one of them to read.
    void messagesSentWhileAwayArriveOnceFromTheArchive()
    {
        QFETCH(bool, chatOpen);
        TestServer server;
        QVERIFY2(server.start(shippedOptions(QStringLiteral("abel"), QStringLiteral("bea"))),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("abel"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("bea"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));

        bob.stop();
        QStringList expected = bob.bodies(alice.bare());
        QStringList away;
        std::vector<QCoro::Task<ChatMessage>> sending;
        for (int i = 0; i < 60; ++i) {
            expected.append(QStringLiteral("in:away %1").arg(i));
            sending.push_back(alice.service->sendMessage(bob.bare(), QStringLiteral("away %1").arg(i)));
        }
        for (QCoro::Task<ChatMessage> &task : sending)
            away.append(await(std::move(task)).localId);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(away.cbegin(), away.cend(), [&](const QString &id) { return alice.status(id) >= 1; }), kWait);
        QVERIFY(serverHasAll(alice));
        QCOMPARE(offlineStoreFiles(server), QStringList());

        const EventIds delivered(alice, XmppEventType::delivered, bob.bare());
        const EventIds displayed(alice, XmppEventType::displayed, bob.bare());
        bob.start();
        if (chatOpen)
            bob.service->archiveSync().setActiveConversation(alice.bare());
        bob.connect();
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()).size(), expected.size(), 3 * kWait);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
        // One marker, for the newest message. Under heavy load a catch-up page can time out and
        // the catch-up run again, and each run acknowledges what it read: a few markers then,
        // still not one for every message.
        const EventIds &markers = chatOpen ? displayed : delivered;
        const EventIds &others = chatOpen ? delivered : displayed;
        if (chatOpen) {
            QTRY_VERIFY_WITH_TIMEOUT(
                std::all_of(away.cbegin(), away.cend(), [&](const QString &id) { return alice.status(id) == 2; }),
                3 * kWait);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!markers.among(away).isEmpty(), 3 * kWait);
        // A message sent now comes live and gets its own receipt.
        const ChatMessage live = send(alice, bob, QStringLiteral("live"));
        QTRY_COMPARE_WITH_TIMEOUT(delivered.among({live.localId}), QStringList{live.localId}, 3 * kWait);

        expected.append(QStringLiteral("in:live"));
        QStringList seen = bob.bodies(alice.bare());
        seen.sort();
        expected.sort();
        QCOMPARE(seen, expected);
        const QStringList acknowledged = markers.among(away);
        QVERIFY2(acknowledged.size() <= 3, qPrintable(QString::number(acknowledged.size())));
        // The newest is read, and no marker after it steps back to an older one: a catch-up run
        // again under load may read older messages after it.
        if (chatOpen)
            QCOMPARE(acknowledged.last(), away.last());
        QCOMPARE(others.among(away), QStringList());
        for (const QString &id : away)
            QVERIFY(alice.status(id) >= 1);
    }
};

QTEST_GUILESS_MAIN(TestE2eCatchUpPagesServer)
#include "test_e2e_catch_up_pages_server.moc"
