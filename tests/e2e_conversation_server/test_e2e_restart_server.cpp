// The receiver's service restarts or goes while it reads: its bootstrap runs again on the same
// service, or it is gone mid-drain, and every message still reads once.

#include "conversation_rig.h"
#include "support/server_available.h"

using namespace varnel;
using namespace varnel::test;
using namespace varnel::test::conversation;

class TestE2eRestartServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
    }

    // bob's restart cannot read the secret storage, so its bootstrap is deferred with the worker
    // attached: the sessions restored, the drain reading. His next session on the same service
    // runs the bootstrap again while alice's messages are being decrypted; it goes on with the
    // account, sessions and drain the worker holds, and both sides read everything once.
    void bootstrapRunAgainOnTheSameServiceKeepsReading()
    {
        TestServer server;
        TestServerOptions options = serviceServerOptions({QStringLiteral("wes"), QStringLiteral("xia")});
        options.testModules.insert(QStringLiteral("e2e_test_flaky"), kSecondSecretReadFailsModule);
        options.extraModules.append(QStringLiteral("e2e_test_flaky"));
        options.globalSettings.append(QStringLiteral("e2e_test_flaky_user = \"xia\""));
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("wes"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("xia"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));
        QStringList expected = bob.bodies(alice.bare());

        bob.stop();
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(bob.e2e().attached() && !bob.e2e().bootstrapStarted(), kWait);
        const qint64 device = *bob.e2e().deviceId();

        std::vector<QCoro::Task<ChatMessage>> sending;
        for (int i = 0; i < 60; ++i) {
            expected.append(QStringLiteral("in:during %1").arg(i));
            sending.push_back(alice.service->sendMessage(bob.bare(), QStringLiteral("during %1").arg(i)));
        }
        const int already = int(bob.messages(alice.bare()).size());
        QVERIFY(waitUntil([&] { return int(bob.messages(alice.bare()).size()) > already; },
                          std::chrono::milliseconds(kWait)));
        bob.disconnect();
        bob.connect();
        for (QCoro::Task<ChatMessage> &task : sending)
            await(std::move(task));
        QTRY_VERIFY_WITH_TIMEOUT(bob.ready(), kWait);
        QCOMPARE(*bob.e2e().deviceId(), device);
        QVERIFY(await(bob.e2e().isProvisioned()));

        // Every row is there before the last one has its text: wait for the texts themselves.
        expected.sort();
        const auto seenSorted = [&] {
            QStringList seen = bob.bodies(alice.bare());
            seen.sort();
            return seen;
        };
        QTRY_COMPARE_WITH_TIMEOUT(seenSorted(), expected, 3 * kWait);
        for (const ChatMessage &m : bob.messages(alice.bare(), 1000))
            QCOMPARE(m.decryptState, QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
        // bob's sessions still speak to alice's.
        send(bob, alice, QStringLiteral("after"));
        QTRY_VERIFY_WITH_TIMEOUT(alice.bodies(bob.bare()).contains(QStringLiteral("in:after")), kWait);
    }

    void receiverGoneMidDrainReadsEveryMessageOnceNextTime_data()
    {
        QTest::addColumn<int>("storedBeforeGone"); // -1: as soon as the drain runs
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("gone as its first pass starts") << -1 << false;
        QTest::newRow("gone after a few messages") << 3 << false;
        QTest::newRow("gone after a page") << 41 << false;
        QTest::newRow("gone once every message is stored") << 60 << false;
        QTest::newRow("stream closed after a few messages") << 3 << true;
    }

    // bob comes back to sixty messages in the archive and his service goes in the middle of
    // decrypting them, with worker replies, store commits, receipts and the catch-up on their
    // way. The next start reads every one of them once.
    void receiverGoneMidDrainReadsEveryMessageOnceNextTime()
    {
        QFETCH(int, storedBeforeGone);
        QFETCH(bool, closeFirst);
        TestServer server;
        QVERIFY2(server.start(serviceServerOptions({QStringLiteral("una"), QStringLiteral("viv")})),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("una"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("viv"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));

        bob.stop();
        QStringList expected = bob.bodies(alice.bare());
        std::vector<QCoro::Task<ChatMessage>> sending;
        for (int i = 0; i < 60; ++i) {
            expected.append(QStringLiteral("in:away %1").arg(i));
            sending.push_back(alice.service->sendMessage(bob.bare(), QStringLiteral("away %1").arg(i)));
        }
        for (QCoro::Task<ChatMessage> &task : sending)
            await(std::move(task));

        bob.start();
        bob.connect();
        const int already = int(bob.messages(alice.bare()).size());
        QVERIFY(waitUntil(
            [&] {
                const int stored = int(bob.messages(alice.bare()).size()) - already;
                // A drain that ran its passes between two looks has gone past the point.
                if (storedBeforeGone < 0)
                    return bob.service->e2e().draining() || stored > 0;
                return stored >= storedBeforeGone;
            },
            std::chrono::milliseconds(kWait)));
        if (closeFirst)
            bob.stop();
        else
            bob.release();
        // What was on its way (worker replies, commits, receipts) comes back to owners that are gone.
        settle();

        bob.start();
        bob.connect();
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()).size(), expected.size(), 3 * kWait);
        QStringList seen = bob.bodies(alice.bare());
        seen.sort();
        expected.sort();
        QCOMPARE(seen, expected);
        for (const ChatMessage &m : bob.messages(alice.bare(), 1000))
            QCOMPARE(m.decryptState, QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }
};

QTEST_GUILESS_MAIN(TestE2eRestartServer)
#include "test_e2e_restart_server.moc"
