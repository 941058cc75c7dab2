// The server's own disk runs full while the person written to is away: Prosody's data folder
// (accounts, the SQLite archive, the offline store) lies on a small file system of the test's own
// (root only). Nothing the sender's program showed as sent may be lost: a message the server could
// store nowhere comes back to the sender as an error to wait on, stays unsent, and goes again once
// the room is back. alice's service timers run on a clock that moves only when the test says.

#include "conversation_rig.h"
#include "support/server_available.h"
#include "support/small_disk.h"

#include "varnel/service/outbound/outbound_delivery.h"

using namespace varnel;
using namespace varnel::test;
using namespace varnel::test::conversation;

class TestE2eServerDiskFullServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        if (!SmallDisk::canMount())
            QSKIP("mounting a small file system needs root");
        logWhenAsked();
    }

    // bob is signed out and the server's disk is full: neither his archive nor the offline store
    // takes alice's messages. Each is refused to her, so none stays shown as sent. Once there is
    // room again her retry gets every one stored, and bob, signing in, reads each exactly once.
    void messagesTheServerCouldNotStoreAreSentAgain()
    {
        SmallDisk disk(16 * 1024 * 1024);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        TestServer server;
        TestServerOptions options = shippedOptions(QStringLiteral("una"), QStringLiteral("vic"));
        options.dataDirectory = disk.path();
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        ManualClock clock;
        Device alice(server, QStringLiteral("una"), QStringLiteral("desk"), &clock);
        Device bob(server, QStringLiteral("vic"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        send(alice, bob, QStringLiteral("before"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.bodies(alice.bare()).contains(QStringLiteral("in:before")), kWait);

        bob.stop();
        QStringList expected = bob.bodies(alice.bare());
        QVERIFY(disk.fill());
        QStringList away;
        for (int i = 0; i < 20; ++i) {
            expected.append(QStringLiteral("in:while full %1").arg(i));
            away.append(send(alice, bob, QStringLiteral("while full %1").arg(i)).localId);
        }
        QVERIFY(serverHasAll(alice));
        const auto allAt = [&](int status) {
            return std::all_of(away.cbegin(), away.cend(),
                               [&](const QString &id) { return alice.status(id) == status; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allAt(DeliveryStatus::kSending), kWait);

        QVERIFY(disk.free());
        clock.advance(OutboundDelivery::kRefusedRetryDelay);
        QTRY_VERIFY_WITH_TIMEOUT(allAt(DeliveryStatus::kSent), kWait);
        QVERIFY(serverHasAll(alice));

        bob.start();
        bob.connect();
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()).size(), expected.size(), 3 * kWait);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
        QStringList seen = bob.bodies(alice.bare());
        seen.sort();
        expected.sort();
        QCOMPARE(seen, expected);
        for (const ChatMessage &m : bob.messages(alice.bare()))
            QCOMPARE(m.decryptState, QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(TestE2eServerDiskFullServer)
#include "test_e2e_server_disk_full_server.moc"
