// People talking end-to-end encrypted through a throwaway Prosody with the product's modules. Each
// device is a real XmppService with its own store, encryption worker and key store: what one of
// them sends must reach every other device of both accounts decrypted exactly once, receipts
// and read markers must come back the same way, and what a peer forges must change nothing.

#include "support/memory_keystore.h"
#include "support/wait.h"
#include "test_server.h"

#include "varnel/e2e/e2e_envelope.h"
#include "varnel/service/archive_sync.h"
#include "varnel/service/deletion_sync.h"
#include "varnel/service/e2e_device_lists.h"
#include "varnel/service/e2e_manager.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"

#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

constexpr int kWait = 20000;

class CountingService : public XmppService {
public:
    using XmppService::XmppService;
    int catchUps = 0;

protected:
    QCoro::Task<> syncArchive() override
    {
        QCoro::Task<> syncing = XmppService::syncArchive();
        co_await std::move(syncing);
        ++catchUps;
    }
};

// One device of an account: a store and a key store that survive restarts of its service.
struct Device {
    const TestServer &server;
    QString user;
    QString resource;
    QTemporaryDir dir;
    std::shared_ptr<MemoryKeystore::Entries> secrets = std::make_shared<MemoryKeystore::Entries>();
    std::unique_ptr<MemoryKeystore> keystore;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<CountingService> service;
    QList<XmppEvent> states;

    Device(const TestServer &testServer, QString name, QString res)
        : server(testServer), user(std::move(name)), resource(std::move(res))
    {
        db = await(ChatDatabase::open(dir.path(), QStringLiteral("varnel_v2_") + user));
        start();
    }

    ~Device()
    {
        stop();
        if (db)
            await(db->close());
    }

    QString bare() const { return user + QLatin1Char('@') + server.domain(); }

    void start()
    {
        keystore = std::make_unique<MemoryKeystore>(secrets);
        ServiceSettings settings = ServiceSettings::forDomain(server.domain());
        settings.webSocketUrl = server.webSocketUrl(true);
        settings.testCaFile = server.caCertificatePath();
        XmppServiceOptions options;
        const QString res = resource;
        options.resourceSuffix = [res] { return res; };
        options.keystore = keystore.get();
        service = std::make_unique<CountingService>(*db, settings, dir.path(), bare(), QStringLiteral("secret-") + user,
                                                    options);
        QObject::connect(service.get(), &XmppService::state,
                         [this](const XmppEvent &event) { states.append(event); });
    }

    void stop()
    {
        if (!service)
            return;
        await(service->disconnect());
        service.reset();
        keystore.reset();
    }

    void connect() { await(service->connect()); }
    E2eManager &e2e() const { return service->e2e(); }

    // Connected, caught up, and the encryption layer is up with its keys published.
    bool ready() const
    {
        return service->isSessionReady() && service->catchUps >= 1 && e2e().attached() &&
               e2e().bootstrapStarted() && !e2e().bootstrapping();
    }

    QList<ChatMessage> messages(const QString &peer) { return await(db->getMessages(peer, 1000)); }
    QStringList bodies(const QString &peer)
    {
        QStringList out;
        for (const ChatMessage &m : messages(peer))
            out.append((m.isOutgoing ? QStringLiteral("out:") : QStringLiteral("in:")) + m.body);
        return out;
    }
    std::optional<ChatMessage> byLocalId(const QString &localId) { return await(db->getByLocalId(localId)); }
    int status(const QString &localId)
    {
        const std::optional<ChatMessage> m = byLocalId(localId);
        return m ? m->deliveryStatus : -1;
    }
    // Sees a device list of the peer with at least `count` active devices.
    bool seesDevices(const QString &peer, int count)
    {
        await(service->e2e().ensurePeerDevices(peer));
        return await(db->getActivePeerDevices(peer)).size() >= count;
    }
};

ChatMessage send(Device &from, const Device &to, const QString &body)
{
    return await(from.service->sendMessage(to.bare(), body));
}

} // namespace

class TestE2eConversationServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        if (!TestServer::isAvailable())
            QSKIP("Prosody is not installed");
        TestServerOptions options;
        for (const char *user : {"alice", "bob", "carol", "dave"})
            options.accounts.append(
                {QString::fromLatin1(user), QStringLiteral("secret-") + QString::fromLatin1(user), QString()});
        options.extraModules = TestServer::serviceModules();
        options.globalSettings = {QStringLiteral("varnel_admin_namespace = \"urn:test:admin\"")};
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    // alice and bob exchange messages; each is stored once, decrypted, and the receipt and the
    // read marker bring the sender's row to delivered and then displayed. A message sent while
    // the recipient is away arrives from the archive, decrypted once.
    void twoPeopleTalk()
    {
        Device alice(server_, QStringLiteral("alice"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("bob"), QStringLiteral("desk"));
        alice.connect();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready() && bob.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(alice.seesDevices(bob.bare(), 1) && bob.seesDevices(alice.bare(), 1), kWait);

        const ChatMessage hello = send(alice, bob, QStringLiteral("hello bob <3 & more"));
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()), QStringList{QStringLiteral("in:hello bob <3 & more")},
                                  kWait);
        const ChatMessage atBob = bob.messages(alice.bare()).first();
        QCOMPARE(atBob.localId, hello.localId);
        QCOMPARE(atBob.decryptState, QStringLiteral("ok"));
        QCOMPARE(atBob.wireFormat, QStringLiteral("e2e"));
        QTRY_VERIFY_WITH_TIMEOUT(alice.status(hello.localId) >= 1, kWait);
        bob.service->readMarks().markRead(alice.bare(), hello.localId);
        QTRY_COMPARE_WITH_TIMEOUT(alice.status(hello.localId), 2, kWait);

        const ChatMessage reply = send(bob, alice, QStringLiteral("hi alice"));
        QTRY_COMPARE_WITH_TIMEOUT(alice.bodies(bob.bare()),
                                  (QStringList{QStringLiteral("out:hello bob <3 & more"), QStringLiteral("in:hi alice")}),
                                  kWait);
        alice.service->readMarks().markRead(bob.bare(), reply.localId);
        QTRY_COMPARE_WITH_TIMEOUT(bob.status(reply.localId), 2, kWait);

        // Away: the message waits in the archive and is decrypted once on the way back.
        bob.stop();
        const ChatMessage missed = send(alice, bob, QStringLiteral("while you were away"));
        QTRY_VERIFY_WITH_TIMEOUT(alice.status(missed.localId) >= 1, kWait);
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(bob.ready(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()).size(), 3, kWait);
        QTest::qWait(300);
        QCOMPARE(bob.bodies(alice.bare()), (QStringList{QStringLiteral("in:hello bob <3 & more"),
                                                        QStringLiteral("out:hi alice"),
                                                        QStringLiteral("in:while you were away")}));
    }

    // A second device of carol that holds the recovery phrase joins her account: it publishes a
    // list with both devices, sees her own sent message decrypted (the carbon), and bob's reply.
    void secondOwnDeviceSeesBothSides()
    {
        Device carolDesk(server_, QStringLiteral("carol"), QStringLiteral("desk"));
        Device dave(server_, QStringLiteral("dave"), QStringLiteral("desk"));
        carolDesk.connect();
        dave.connect();
        QTRY_VERIFY_WITH_TIMEOUT(carolDesk.ready() && dave.ready(), kWait);

        Device carolPhone(server_, QStringLiteral("carol"), QStringLiteral("phone"));
        // The phone was given the phrase (but makes its own device keys).
        const QString phraseKey = e2e::E2eKeystore::entryKey(carolDesk.bare(), QStringLiteral("phrase"));
        carolPhone.secrets->insert(phraseKey, carolDesk.secrets->value(phraseKey));
        carolPhone.stop();
        carolPhone.start();
        carolPhone.connect();
        QTRY_VERIFY_WITH_TIMEOUT(carolPhone.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(dave.seesDevices(carolDesk.bare(), 2), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(carolDesk.seesDevices(carolDesk.bare(), 2), kWait);

        const ChatMessage sent = send(carolDesk, dave, QStringLiteral("from the desk"));
        QTRY_COMPARE_WITH_TIMEOUT(dave.bodies(carolDesk.bare()), QStringList{QStringLiteral("in:from the desk")}, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(carolPhone.bodies(dave.bare()), QStringList{QStringLiteral("out:from the desk")}, kWait);
        QCOMPARE(carolPhone.messages(dave.bare()).first().localId, sent.localId);

        send(dave, carolDesk, QStringLiteral("to both"));
        QTRY_COMPARE_WITH_TIMEOUT(carolDesk.bodies(dave.bare()),
                                  (QStringList{QStringLiteral("out:from the desk"), QStringLiteral("in:to both")}),
                                  kWait);
        QTRY_COMPARE_WITH_TIMEOUT(carolPhone.bodies(dave.bare()),
                                  (QStringList{QStringLiteral("out:from the desk"), QStringLiteral("in:to both")}),
                                  kWait);
    }
};

QTEST_GUILESS_MAIN(TestE2eConversationServer)
#include "test_e2e_conversation_server.moc"
