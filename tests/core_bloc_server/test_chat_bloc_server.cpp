// What the interface sees of a conversation, end to end: alice and bob each have a ChatBloc on a
// real XmppService with its own store, encryption worker and key store, against a throwaway
// Prosody. alice opens the chat and sends through the composer's road; bob's window shows the
// message exactly once when he opens the chat, and his opening (its read marker) brings alice's
// row to "displayed", in her store and in her window.

#include "service_device.h"

#include "varnel/core/chat_bloc.h"
#include "varnel/service/archive_sync.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

constexpr int kWait = 20000;

// One person: a store, a key store, a service and the bloc the interface would read.
struct Person : ServiceDevice<CountingService> {
    std::unique_ptr<XmppChatBlocService> seam;
    std::unique_ptr<ChatBloc> bloc;

    Person(const TestServer &server, QString name) : ServiceDevice(server, std::move(name), QStringLiteral("desk"))
    {
        start();
        seam = std::make_unique<XmppChatBlocService>(*service);
        bloc = std::make_unique<ChatBloc>(*db, *seam);
    }

    ~Person()
    {
        await(bloc->close());
        bloc.reset();
        seam.reset();
    }

    bool ready() const
    {
        return encryptionUp() && service->catchUps >= 1 &&
               bloc->state().connectionStatus == ConnectionStatus::connected;
    }
    void open(const QString &peer)
    {
        SelectChat select;
        select.jid = peer;
        bloc->dispatch(select);
    }
    // How often the message shows in the open window.
    int shown(const QString &localId) const
    {
        int n = 0;
        for (const ChatMessage &m : *bloc->state().activeMessages)
            n += m.localId == localId ? 1 : 0;
        return n;
    }
    int windowStatus(const QString &localId) const
    {
        for (const ChatMessage &m : *bloc->state().activeMessages) {
            if (m.localId == localId)
                return m.deliveryStatus;
        }
        return -1;
    }
    qint64 unread(const QString &peer) const
    {
        for (const ChatSession &session : *bloc->state().sessions) {
            if (session.remoteJid == peer)
                return session.unreadCount;
        }
        return -1;
    }
    std::optional<ChatMessage> stored(const QString &localId) { return byLocalId(localId); }
};

} // namespace

class TestChatBlocServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        if (!TestServer::isAvailable())
            QSKIP("Prosody is not installed");
        logWhenAsked();
        TestServerOptions options = serviceServerOptions({"alice", "bob"});
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    void sentMessageShowsOnceAndIsMarkedRead()
    {
        Person alice(server_, QStringLiteral("alice"));
        Person bob(server_, QStringLiteral("bob"));
        const QString aliceJid = alice.bare();
        const QString bobJid = bob.bare();
        await(alice.service->connect());
        await(bob.service->connect());
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready() && bob.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(alice.seesDevices(bobJid) && bob.seesDevices(aliceJid), kWait);

        alice.open(bobJid);
        QTRY_COMPARE_WITH_TIMEOUT(alice.bloc->state().activeChatJid, std::optional<QString>(bobJid), kWait);
        await(alice.bloc->submitMessage(QStringLiteral("hello bob"), std::nullopt));
        const QList<ChatMessage> sent = await(alice.db->getMessages(bobJid, 10));
        QCOMPARE(sent.size(), 1);
        const QString id = sent.first().localId;
        QTRY_COMPARE_WITH_TIMEOUT(alice.shown(id), 1, kWait);

        // Delivered and decrypted at bob's before he looks.
        QTRY_VERIFY_WITH_TIMEOUT(bob.stored(id).has_value(), kWait);
        QCOMPARE(bob.stored(id)->body, QStringLiteral("hello bob"));
        QTRY_COMPARE_WITH_TIMEOUT(bob.unread(aliceJid), 1, kWait); // the conversation list shows it
        bob.open(aliceJid);
        QTRY_COMPARE_WITH_TIMEOUT(bob.shown(id), 1, kWait);
        QCOMPARE(bob.bloc->state().activeMessages->size(), 1);
        QCOMPARE(bob.bloc->state().unreadBannerCount, 1);

        // bob's read marker goes out once the chat has been open a moment.
        QTRY_COMPARE_WITH_TIMEOUT(alice.stored(id)->deliveryStatus, int(DeliveryStatus::kDisplayed), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(alice.windowStatus(id), int(DeliveryStatus::kDisplayed), kWait);
        QCOMPARE(alice.shown(id), 1);
        QCOMPARE(bob.shown(id), 1);
    }
};

QTEST_GUILESS_MAIN(TestChatBlocServer)
#include "test_chat_bloc_server.moc"
