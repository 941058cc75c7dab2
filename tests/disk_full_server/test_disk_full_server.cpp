// A profile on a disk that runs full while messages arrive, against a throwaway Prosody over the
// real transport. The account's store and stream-management file live on a small tmpfs of the
// test's own (root only). Nothing the server hands over may be lost: a message that finds no room
// is not acknowledged to the server, waits, and is stored once the room is back, exactly once.
// The services' timers run on a manual clock, so the retry is moved on by the test.

#include "../store/store_test_util.h"
#include "support/manual_clock.h"
#include "support/server_available.h"
#include "support/small_disk.h"
#include "test_server.h"

#include "varnel/service/inbound/inbound_keeper.h"
#include "varnel/service/xmpp_service.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/sm/sm_session.h"
#include "sorvo/stanza/message.h"
#include "varnel/store/chat_database.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace varnel;
using namespace varnel::test;

namespace {

// The encryption road is not part of this: plain messages take the store's road directly.
// Records the body of every message that reached the service, stored or not.
class PlainService : public XmppService {
public:
    using XmppService::XmppService;
    QSet<QString> arrived;

    bool allArrived(const QStringList &bodies) const
    {
        return std::all_of(bodies.cbegin(), bodies.cend(),
                           [this](const QString &body) { return arrived.contains(body); });
    }

protected:
    void startEncryptionBootstrap() override {}
    QCoro::Task<> dispatchInbound(XmppEvent event) override
    {
        if (event.body)
            arrived.insert(*event.body);
        return XmppService::dispatchInbound(std::move(event));
    }
};

// A bare client of the library that sends plain chat messages as the peer.
struct Peer {
    QTemporaryDir dir;
    std::unique_ptr<sorvo::Sorvo> client;
    bool up = false;

    Peer(const TestServer &server, const QString &user)
    {
        sorvo::ConnectionConfiguration connection;
        const QUrl url = server.webSocketUrl(true);
        connection.host = url.host();
        connection.port = quint16(url.port());
        connection.path = url.path();
        connection.caFile = server.caCertificatePath();
        client = std::make_unique<sorvo::Sorvo>(connection, dir.path(), user + QLatin1Char('@') + server.domain(),
                                                sorvo::Log::create(), QStringLiteral("secret-") + user);
        client->addEventHandler(sorvo::kStreamNegotiatedEvent, [this] { up = true; });
        client->connect();
    }
    ~Peer() { client->transport().disconnect(false); }

    void send(const QString &to, const QString &id, const QString &body)
    {
        sorvo::Message message = sorvo::Message::fromString(
            QStringLiteral("<message xmlns='jabber:client' type='chat' id='%1'><body/></message>").arg(id));
        message.to = sorvo::JabberID(to);
        message.body = body;
        client->send(std::make_shared<sorvo::Message>(message));
    }
};

} // namespace

class TestDiskFullServer : public QObject {
    Q_OBJECT

    TestServer server_;
    ManualClock clock_;

    static constexpr int kMessages = 40;

    // How many stored messages of the chat carry this body.
    static int storedWith(const QList<ChatMessage> &stored, const QString &body)
    {
        return int(std::count_if(stored.cbegin(), stored.cend(), [&](const ChatMessage &m) { return m.body == body; }));
    }

    // Alice's service on a profile, on the manual clock (options: as aliceOptions() gives, changed).
    XmppServiceOptions aliceOptions()
    {
        XmppServiceOptions options;
        options.clock = &clock_;
        options.resourceSuffix = [] { return QStringLiteral("desk"); };
        return options;
    }
    std::unique_ptr<PlainService> makeAlice(ChatDatabase &db, const QString &profile, const XmppServiceOptions &options)
    {
        ServiceSettings settings = ServiceSettings::forDomain(server_.domain());
        settings.webSocketUrl = server_.webSocketUrl(true);
        settings.testCaFile = server_.caCertificatePath();
        return std::make_unique<PlainService>(db, settings, profile, QStringLiteral("alice@") + server_.domain(),
                                              QStringLiteral("secret-alice"), options);
    }
    // Connected, with stream management on: what the full-disk keeper's count needs.
    static bool upWithStreamManagement(PlainService &service)
    {
        return QTest::qWaitFor([&] { return service.isSessionReady(); }, 15000) &&
               QTest::qWaitFor([&] { return service.client()->streamManagement()->isActive(); }, 10000);
    }

    // A session comes up, also when the server closed the first attempt and the service backs
    // off: the back-off runs on the manual clock, which is moved on.
    bool sessionComesUp(PlainService &service)
    {
        for (int round = 0; round < 5; ++round) {
            QTest::qWaitFor([&] { return service.isSessionReady() || service.reconnect().pendingDelay(); }, 15000);
            if (service.isSessionReady())
                return true;
            if (const std::optional<std::chrono::milliseconds> delay = service.reconnect().pendingDelay())
                clock_.advance(delay->count());
        }
        return service.isSessionReady();
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        if (!SmallDisk::canMount())
            QSKIP("mounting a small file system needs root");
        TestServerOptions options;
        for (const QString &user : {QStringLiteral("alice"), QStringLiteral("bob")})
            options.accounts.append({user, QStringLiteral("secret-") + user, QString()});
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    // Forty messages arrive while the disk is full. None is stored then, and none is covered by
    // the count the server is told, so the server still holds every one of them. The person's
    // store says it is full. Once there is room again the next retry stores each exactly once,
    // and the count covers them all.
    void messagesThatFindNoRoomAreStoredOnceRoomReturns()
    {
        SmallDisk disk(8 * 1024 * 1024);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        std::unique_ptr<ChatDatabase> db = await(ChatDatabase::open(disk.path(), QStringLiteral("varnel_v2_alice")));
        const QString alice = QStringLiteral("alice@") + server_.domain();
        const QString bob = QStringLiteral("bob@") + server_.domain();
        auto service = makeAlice(*db, disk.path(), aliceOptions());
        await(service->connect());
        QVERIFY(upWithStreamManagement(*service));
        sorvo::StreamManagementSession &sm = *service->client()->streamManagement();
        Peer peer(server_, QStringLiteral("bob"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.up, 15000);

        // One while there is room: stored and covered at once.
        peer.send(alice, QStringLiteral("before"), QStringLiteral("before"));
        QTRY_COMPARE_WITH_TIMEOUT(storedWith(await(db->getMessages(bob, 100)), QStringLiteral("before")), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(sm.inboundBehind(), quint64(0), 5000);

        QVERIFY(disk.fill());
        QStringList bodies;
        for (int n = 1; n <= kMessages; ++n) {
            bodies.append(QStringLiteral("while full %1").arg(n));
            peer.send(alice, QStringLiteral("full-%1").arg(n), bodies.last());
        }
        // Each came and either went into the store or waits; at least the first write found no
        // room.
        QTRY_VERIFY_WITH_TIMEOUT(service->allArrived(bodies), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(db->storageFull(), 5000);
        const int kept = service->keptInboundCount();
        // From the first waiting one on, nothing is covered by the count the server is told.
        const quint64 behindWhileFull = sm.inboundBehind();

        QVERIFY(disk.free());
        clock_.advance(InboundKeeper::kRetryDelay.count());
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QList<ChatMessage> stored = await(db->getMessages(bob, 1000));
                return std::all_of(bodies.cbegin(), bodies.cend(),
                                   [&](const QString &body) { return storedWith(stored, body) >= 1; });
            }(),
            15000);
        const QList<ChatMessage> stored = await(db->getMessages(bob, 1000));
        for (const QString &body : bodies)
            QCOMPARE(storedWith(stored, body), 1);
        QCOMPARE(storedWith(stored, QStringLiteral("before")), 1);
        QVERIFY(kept > 0);
        QVERIFY(behindWhileFull >= quint64(kept));
        // The last one's road ends after its row is written.
        QTRY_COMPARE_WITH_TIMEOUT(service->keptInboundCount(), 0, 5000);
        QVERIFY(!db->storageFull());
        QTRY_COMPARE_WITH_TIMEOUT(sm.inboundBehind(), quint64(0), 5000);

        await(service->disconnect());
        service.reset();
        await(db->close());
    }

    // The disk stays full while more messages come than the keeper may hold. It keeps five and
    // leaves the rest with the server, unacknowledged; once there is room it stores the five and
    // resumes the stream, and the server sends the rest again: each is stored exactly once.
    void pastTheBoundMessagesAreLeftWithTheServer()
    {
        SmallDisk disk(8 * 1024 * 1024);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        std::unique_ptr<ChatDatabase> db = await(ChatDatabase::open(disk.path(), QStringLiteral("varnel_v2_alice")));
        XmppServiceOptions options = aliceOptions();
        options.inboundKeep.stanzas = 5;
        const QString alice = QStringLiteral("alice@") + server_.domain();
        const QString bob = QStringLiteral("bob@") + server_.domain();
        auto service = makeAlice(*db, disk.path(), options);
        await(service->connect());
        QVERIFY(upWithStreamManagement(*service));
        Peer peer(server_, QStringLiteral("bob"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.up, 15000);
        peer.send(alice, QStringLiteral("before"), QStringLiteral("before the bound"));
        QTRY_COMPARE_WITH_TIMEOUT(storedWith(await(db->getMessages(bob, 100)), QStringLiteral("before the bound")), 1,
                                  10000);

        QVERIFY(disk.fill());
        QStringList bodies;
        for (int n = 1; n <= kMessages; ++n) {
            bodies.append(QStringLiteral("past the bound %1").arg(n));
            peer.send(alice, QStringLiteral("bound-%1").arg(n), bodies.last());
        }
        QTRY_VERIFY_WITH_TIMEOUT(service->allArrived(bodies), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(db->storageFull(), 5000);
        // Five kept once every write has failed; the rest are not covered by the count, so the
        // server holds every one.
        QTRY_VERIFY_WITH_TIMEOUT(service->keptInboundCount() == 5 && db->activeWriteTxns() == 0, 10000);
        QCOMPARE(service->keptInboundCount(), 5);
        QVERIFY(service->client()->streamManagement()->inboundBehind() >= quint64(kMessages));

        QVERIFY(disk.free());
        clock_.advance(InboundKeeper::kRetryDelay.count());
        auto allStored = [&] {
            const QList<ChatMessage> stored = await(db->getMessages(bob, 1000));
            return std::all_of(bodies.cbegin(), bodies.cend(),
                               [&](const QString &body) { return storedWith(stored, body) >= 1; });
        };
        // The resumption starts from a timer of the service's clock.
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (const std::optional<std::chrono::milliseconds> delay = service->reconnect().pendingDelay())
                    clock_.advance(delay->count());
                return allStored();
            },
            20000));
        // Settled, then one more: a second copy of any would come before it.
        peer.send(alice, QStringLiteral("after"), QStringLiteral("after the bound"));
        QTRY_COMPARE_WITH_TIMEOUT(storedWith(await(db->getMessages(bob, 1000)), QStringLiteral("after the bound")), 1,
                                  10000);
        const QList<ChatMessage> stored = await(db->getMessages(bob, 1000));
        for (const QString &body : bodies)
            QCOMPARE(storedWith(stored, body), 1);
        QCOMPARE(service->keptInboundCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(service->client()->streamManagement()->inboundBehind(), quint64(0), 5000);

        await(service->disconnect());
        service.reset();
        await(db->close());
    }

    // The program ends while messages wait for room, without a word to the server. The room
    // comes back and the program starts again on the same profile: the server still had every
    // waiting message, and each ends up stored exactly once.
    void messagesWaitingWhenTheProgramEndsArriveInTheNextRun()
    {
        SmallDisk disk(8 * 1024 * 1024);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        const QString alice = QStringLiteral("alice@") + server_.domain();
        const QString bob = QStringLiteral("bob@") + server_.domain();
        std::unique_ptr<ChatDatabase> db = await(ChatDatabase::open(disk.path(), QStringLiteral("varnel_v2_alice")));
        auto service = makeAlice(*db, disk.path(), aliceOptions());
        await(service->connect());
        QVERIFY(upWithStreamManagement(*service));
        Peer peer(server_, QStringLiteral("bob"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.up, 15000);
        peer.send(alice, QStringLiteral("first"), QStringLiteral("first of the run"));
        QTRY_COMPARE_WITH_TIMEOUT(storedWith(await(db->getMessages(bob, 100)), QStringLiteral("first of the run")), 1,
                                  10000);

        QVERIFY(disk.fill());
        QStringList bodies;
        for (int n = 1; n <= 10; ++n) {
            bodies.append(QStringLiteral("left waiting %1").arg(n));
            peer.send(alice, QStringLiteral("wait-%1").arg(n), bodies.last());
        }
        QTRY_VERIFY_WITH_TIMEOUT(service->allArrived(bodies), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(db->storageFull(), 5000);

        service.reset();
        db.reset();
        QVERIFY(disk.free());
        db = await(ChatDatabase::open(disk.path(), QStringLiteral("varnel_v2_alice")));
        service = makeAlice(*db, disk.path(), aliceOptions());
        await(service->connect());
        // The stored stream may be resumed, or refused when the count the server was told could
        // not be written to the full disk; either way the messages come.
        QVERIFY(sessionComesUp(*service));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QList<ChatMessage> stored = await(db->getMessages(bob, 1000));
                return std::all_of(bodies.cbegin(), bodies.cend(),
                                   [&](const QString &body) { return storedWith(stored, body) >= 1; });
            }(),
            20000);
        // Settled, then one more: a second copy of any would come before it.
        peer.send(alice, QStringLiteral("last"), QStringLiteral("last of the run"));
        QTRY_COMPARE_WITH_TIMEOUT(storedWith(await(db->getMessages(bob, 100)), QStringLiteral("last of the run")), 1,
                                  10000);
        const QList<ChatMessage> stored = await(db->getMessages(bob, 1000));
        for (const QString &body : bodies)
            QCOMPARE(storedWith(stored, body), 1);
        QCOMPARE(storedWith(stored, QStringLiteral("first of the run")), 1);

        await(service->disconnect());
        service.reset();
        await(db->close());
    }
};

QTEST_GUILESS_MAIN(TestDiskFullServer)
#include "test_disk_full_server.moc"
