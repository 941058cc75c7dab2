// Sessions that break and are repaired, and drain passes that fail or drop what they sent: the
// people go on reading each other on the session in use.

#include "conversation_rig.h"
#include "support/server_available.h"

using namespace varnel;
using namespace varnel::test;
using namespace varnel::test::conversation;

class TestE2eSessionsServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
        QVERIFY2(server_.start(sharedServerOptions()), qPrintable(server_.errorString()));
    }

    // bob loses his sessions with alice (an unreadable stored session). The first message of hers
    // he cannot read (her receipt still on its way to him, or her next message) makes him start a
    // fresh session, once; whatever she sent before it reached her stays unreadable, and what she
    // sends after that decrypts.
    void wedgedSessionRecovers()
    {
        Device alice(server_, QStringLiteral("kate"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("liam"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("first")));
        const QStringList before = sessionIdsWith(alice, bob.bare());
        QVERIFY(!before.isEmpty());
        // Alice stores a session she received once she has decrypted its first message, so one
        // here is one her next message goes out on.
        const auto repairs = [&] {
            QStringList ids = sessionIdsWith(alice, bob.bare());
            ids.removeIf([&](const QString &id) { return before.contains(id); });
            return ids.size();
        };

        bob.stop();
        breakSessionsWith(bob, alice.bare());
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(bob.ready(), kWait);

        const ChatMessage lost = send(alice, bob, QStringLiteral("lost"));
        QTRY_VERIFY_WITH_TIMEOUT(alice.status(lost.localId) >= 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(repairs(), 1, kWait);
        send(alice, bob, QStringLiteral("after the repair"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.bodies(alice.bare()).contains(QStringLiteral("in:after the repair")), kWait);
        // Every message bob could not read went into that one repair.
        QCOMPARE(repairs(), 1);
    }

    // bob loses his sessions with alice while her last use of theirs was reading his marker; a
    // fresh session takes its place, made by bob's repair of her next message or by his writing
    // first, and alice goes on with it. She restarts: the first message after that must go out
    // on the session she was using, not on the old one that bob can no longer read.
    void firstMessageAfterARestartStaysOnTheSessionInUse_data()
    {
        QTest::addColumn<bool>("repaired");
        QTest::newRow("bob repaired her unreadable message") << true;
        QTest::newRow("bob wrote first on a fresh session") << false;
    }

    void firstMessageAfterARestartStaysOnTheSessionInUse()
    {
        QFETCH(bool, repaired);
        TestServer server;
        QVERIFY2(server.start(serviceServerOptions({QStringLiteral("alma"), QStringLiteral("boris")})),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("alma"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("boris"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("first")));
        const ChatMessage marked = send(alice, bob, QStringLiteral("marked read"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.byLocalId(marked.localId), kWait);
        bob.service->readMarks().markRead(alice.bare(), marked.localId);
        QTRY_COMPARE_WITH_TIMEOUT(alice.status(marked.localId), DeliveryStatus::kDisplayed, kWait);
        const QStringList before = sessionIdsWith(alice, bob.bare());
        QCOMPARE(before.size(), 1);

        bob.stop();
        breakSessionsWith(bob, alice.bare());
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(bob.ready(), kWait);
        if (repaired) {
            const ChatMessage lost = send(alice, bob, QStringLiteral("lost"));
            QTRY_VERIFY_WITH_TIMEOUT(alice.status(lost.localId) >= DeliveryStatus::kSent, kWait);
        } else {
            send(bob, alice, QStringLiteral("on a fresh session"));
            QTRY_VERIFY_WITH_TIMEOUT(alice.bodies(bob.bare()).contains(QStringLiteral("in:on a fresh session")), kWait);
        }
        QTRY_COMPARE_WITH_TIMEOUT(sessionIdsWith(alice, bob.bare()).size(), 2, kWait);
        send(alice, bob, QStringLiteral("on the new session"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.bodies(alice.bare()).contains(QStringLiteral("in:on the new session")), kWait);

        // bob is away, so nothing of his reaches alice from here on.
        bob.stop();
        const ChatMessage away = send(alice, bob, QStringLiteral("while bob is away"));
        QTRY_VERIFY_WITH_TIMEOUT(alice.status(away.localId) >= DeliveryStatus::kSent, kWait);
        // Her record of the session she sends on, just saved by that send, still says when it
        // last decrypted: the restart restores it with that.
        for (const OlmSession &session : await(alice.db->getAllOlmSessions())) {
            if (session.bareJid == bob.bare() && !before.contains(session.sessionId))
                QVERIFY(session.lastDecryptedAt);
        }
        alice.stop();
        alice.start();
        alice.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready(), kWait);
        const ChatMessage restarted = send(alice, bob, QStringLiteral("after alice's restart"));
        QTRY_VERIFY_WITH_TIMEOUT(alice.status(restarted.localId) >= DeliveryStatus::kSent, kWait);

        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(bob.bodies(alice.bare()).contains(QStringLiteral("in:while bob is away")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.bodies(alice.bare()).contains(QStringLiteral("in:after alice's restart")), kWait);
        // bob read it on the session he has, with no further repair.
        QCOMPARE(sessionIdsWith(alice, bob.bare()).size(), 2);
    }

    // A catch-up brings back this account's own receipts and markers, encrypted for the peer's
    // devices only, so they are dropped unread. A whole pass of them handles nothing, yet the rows
    // behind it must not wait for the next stanza to arrive.
    void passOfDroppedReceiptsGoesOn()
    {
        Device alice(server_, QStringLiteral("quin"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("rhea"), QStringLiteral("desk"));
        alice.connect();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready() && bob.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.seesDevices(alice.bare(), 1), kWait);
        const qint64 sender = await(bob.db->getActivePeerDevices(alice.bare())).first().deviceId;
        QVERIFY(bob.e2e().deviceId());
        const qint64 elsewhere = *bob.e2e().deviceId() + 1;
        // One more than a pass takes.
        for (int i = 0; i < 41; ++i) {
            InboundCiphertext row;
            row.dedupeKey = e2e::e2eDedupeKey(alice.bare(), QStringLiteral("receipt-%1").arg(i));
            row.fromJid = alice.bare();
            row.senderDeviceId = sender;
            row.toJid = bob.bare();
            row.encryptedXml = QStringLiteral("<encrypted xmlns=\"urn:varnel:e2e:0\" sid=\"%1\">"
                                              "<payload rid=\"%2\" t=\"1\">AAAA</payload></encrypted>")
                                   .arg(sender)
                                   .arg(elsewhere);
            row.serverOrder = QDateTime::currentMSecsSinceEpoch() + i;
            row.isControl = true;
            QVERIFY(await(bob.db->enqueueInboundCiphertext(row, true)));
        }
        await(bob.e2e().runDrain());
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }

    // A pass that fails (here the store cannot read its queue for a moment) leaves its rows
    // queued: the drain must take them up again by itself, not wait for the next stanza.
    void failedPassIsTriedAgain()
    {
        Device alice(server_, QStringLiteral("sam"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("tina"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        bob.e2e().holdDrainForCatchUp();
        send(alice, bob, QStringLiteral("queued"));
        QTRY_VERIFY_WITH_TIMEOUT(!await(bob.db->getPendingInbound()).isEmpty(), kWait);

        auto failures = std::make_shared<std::atomic<int>>(0);
        const sorvo::Log::Hook previous = sorvo::Log::appHook();
        sorvo::Log::setAppHook([failures, previous](const QString &text) {
            if (text.contains(QStringLiteral("[e2e] drain failed")))
                ++*failures;
            if (previous)
                previous(text);
        });
        const auto rename = [&bob](const char *sql) {
            auto raw = SqliteDb::open(bob.db->databasePath(), {});
            raw->exec(sql);
        };
        rename("ALTER TABLE InboundCiphertext RENAME COLUMN arrivalSeq TO hidden");
        bob.e2e().catchUpEnded();
        QTRY_VERIFY_WITH_TIMEOUT(*failures >= 1, kWait);
        rename("ALTER TABLE InboundCiphertext RENAME COLUMN hidden TO arrivalSeq");
        sorvo::Log::setAppHook(previous);

        QTRY_VERIFY_WITH_TIMEOUT(bob.bodies(alice.bare()).contains(QStringLiteral("in:queued")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }
};

QTEST_GUILESS_MAIN(TestE2eSessionsServer)
#include "test_e2e_sessions_server.moc"
