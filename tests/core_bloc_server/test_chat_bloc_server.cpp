// What the interface sees of a conversation, end to end: alice and bob each have a ChatBloc on a
// real XmppService with its own store, encryption worker and key store, against a throwaway
// Prosody. alice opens the chat and sends through the composer's road; bob's window shows the
// message exactly once when he opens the chat, and his opening (its read marker) brings alice's
// row to "displayed", in her store and in her window. A marker that reaches her only from the
// archive, while her chat stays open, does the same for rows her window holds beyond the newest.
// A reaction bob takes back stays taken back at alice's however its sets reach her: each
// reactor's newest set wins, in the order bob made them.

#include "service_device.h"
#include "support/server_available.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/service/archive/archive_sync.h"
#include "varnel/service/archive/deletion_sync.h"
#include "varnel/service/outbound/message_operations.h"

#include <QTest>
#include <QUuid>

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
    // Every stanza sent before has been handled by the server once this returns.
    void roundTrip()
    {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString iq =
            QStringLiteral("<iq type='get' id='%1'><query xmlns='http://jabber.org/protocol/disco#info'/>"
                           "</iq>")
                .arg(id);
        QVERIFY(await(service->sendIqXml(iq, id)).has_value());
    }
};

// Both online, each with the other's devices known: where every test here starts.
bool meet(Person &a, Person &b)
{
    await(a.service->connect());
    await(b.service->connect());
    return QTest::qWaitFor([&] { return a.ready() && b.ready(); }, kWait) &&
           QTest::qWaitFor([&] { return a.seesDevices(b.bare()) && b.seesDevices(a.bare()); }, kWait);
}

// How bob's read of alice's messages travels.
enum class Marker {
    bobsClient,  // his window's read marker, encrypted, naming the newest of them
    plainNewest, // a plain marker, as another client sends it, naming the newest
    plainOldest, // the same naming the oldest
};

// Where the people are while bob reacts and takes it back.
enum class Away {
    nobody,     // both online: every set reaches alice live
    bobBetween, // bob's connection drops after the reaction; the removal goes at his reconnect
    alice,      // alice is away: every set reaches her from her archive at her return
};

const QString kThumbs = QStringLiteral("\U0001F44D");
const QString kParty = QStringLiteral("\U0001F389");

QStringList reactorsOf(const std::optional<ChatMessage> &m, const QString &emoji)
{
    return m ? m->reactions().value(emoji) : QStringList{QStringLiteral("not stored")};
}

} // namespace

Q_DECLARE_METATYPE(Marker)
Q_DECLARE_METATYPE(Away)

class TestChatBlocServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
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
        QVERIFY(meet(alice, bob));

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

    // bob has already marked alice's newest message read (as a message arriving in his open
    // chat is) when he opens the chat: the window's own marker would name that message again and
    // does not go, yet his window still reads both rows and clears the unread count.
    void openingAChatMarkedBeforeSendsNoSecondMarkerAndStillReadsIt()
    {
        TestServer server;
        QVERIFY2(server.start(serviceServerOptions({"alice", "bob"})), qPrintable(server.errorString()));
        Person alice(server, QStringLiteral("alice"));
        Person bob(server, QStringLiteral("bob"));
        const QString aliceJid = alice.bare();
        const QString bobJid = bob.bare();
        QVERIFY(meet(alice, bob));
        QStringList markers;
        QObject context;
        QObject::connect(alice.service.get(), &XmppService::events, &context, [&](const XmppEvent &event) {
            if (event.type == XmppEventType::displayed && event.jid == bobJid)
                markers.append(event.id.value_or(QString()));
        });

        const QString first = await(alice.service->sendMessage(bobJid, QStringLiteral("one"))).localId;
        const QString second = await(alice.service->sendMessage(bobJid, QStringLiteral("two"))).localId;
        QTRY_COMPARE_WITH_TIMEOUT(bob.unread(aliceJid), 2, kWait);
        bob.service->readMarks().markRead(aliceJid, second);
        QTRY_COMPARE_WITH_TIMEOUT(markers, QStringList{second}, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(alice.status(first), int(DeliveryStatus::kDisplayed), kWait);

        bob.open(aliceJid);
        QTRY_COMPARE_WITH_TIMEOUT(bob.shown(second), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.stored(first)->isRead && bob.stored(second)->isRead, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(bob.unread(aliceJid), 0, kWait);
        // His answer goes out after any marker the open chat queued.
        const QString answer = await(bob.service->sendMessage(aliceJid, QStringLiteral("read them"))).localId;
        QTRY_VERIFY_WITH_TIMEOUT(alice.stored(answer).has_value(), kWait);
        QCOMPARE(markers, QStringList{second});
        QCOMPARE(alice.status(second), int(DeliveryStatus::kDisplayed));
    }

    // alice's chat with bob stays open while she is away; bob reads her messages, and his marker
    // waits in the archive alone (the server keeps no offline store). Her first message stands
    // behind more than the newest rows the store watch follows, so neither the marker nor the
    // read-through it brings shows through that watch. Back, her catch-up applies the marker:
    // her window shows each of her messages as her store now has it, without reopening the chat.
    void aMarkerFromTheArchiveReachesTheOpenChat_data()
    {
        QTest::addColumn<Marker>("marker");
        QTest::newRow("bob's client marks the newest, the oldest is read through") << Marker::bobsClient;
        QTest::newRow("a plain marker of the newest, the oldest is read through") << Marker::plainNewest;
        QTest::newRow("a plain marker of the oldest") << Marker::plainOldest;
    }
    void aMarkerFromTheArchiveReachesTheOpenChat()
    {
        QFETCH(Marker, marker);
        TestServer server;
        TestServerOptions options = serviceServerOptions({"alice", "bob"});
        options.disabledModules.append(QStringLiteral("offline"));
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        Person alice(server, QStringLiteral("alice"));
        Person bob(server, QStringLiteral("bob"));
        const QString aliceJid = alice.bare();
        const QString bobJid = bob.bare();
        QVERIFY(meet(alice, bob));

        alice.open(bobJid);
        QTRY_COMPARE_WITH_TIMEOUT(alice.bloc->state().activeChatJid, std::optional<QString>(bobJid), kWait);
        QStringList ids;
        for (int n = 0; n <= ChatDatabase::kWatchedMessages; ++n) {
            const ChatMessage sent = await(alice.service->sendMessage(bobJid, QStringLiteral("note %1").arg(n)));
            ids << sent.localId;
        }
        const QString newest = ids.last();
        QTRY_VERIFY_WITH_TIMEOUT(bob.stored(newest).has_value(), kWait);
        for (const QString &id : ids)
            QTRY_COMPARE_WITH_TIMEOUT(alice.status(id), int(DeliveryStatus::kSent), kWait);
        // The oldest in her store's order, which is past the rows the store watch follows. (Sent
        // within one second, her messages may keep that order only up to the server's whole-second
        // times, so it need not be the first sent.)
        const QList<ChatMessage> watched = await(alice.db->getMessages(bobJid, ChatDatabase::kWatchedMessages));
        QStringList beyond = ids;
        for (const ChatMessage &m : watched)
            beyond.removeAll(m.localId);
        QCOMPARE(beyond.size(), 1);
        const QString oldest = beyond.first();
        // Opened again, the window holds them all as stored.
        alice.bloc->dispatch(CloseChat{});
        alice.open(bobJid);
        QTRY_COMPARE_WITH_TIMEOUT(alice.windowStatus(oldest), int(DeliveryStatus::kSent), kWait);

        await(alice.service->disconnect());
        if (marker == Marker::bobsClient) {
            bob.open(aliceJid);
            QTRY_VERIFY_WITH_TIMEOUT(bob.stored(newest)->isRead, kWait);
            // His answer goes out after the marker the open chat queued.
            await(bob.service->sendMessage(aliceJid, QStringLiteral("read them")));
        } else {
            const QString named = marker == Marker::plainOldest ? oldest : newest;
            bob.service->sendRaw(QStringLiteral("<message to='%1' id='%2' type='chat'>"
                                                "<displayed xmlns='urn:xmpp:chat-markers:0' id='%3'/></message>")
                                     .arg(aliceJid, QUuid::createUuid().toString(QUuid::WithoutBraces), named));
        }
        bob.roundTrip();

        const int catchUps = alice.service->catchUps;
        await(alice.service->connect());
        QTRY_VERIFY_WITH_TIMEOUT(alice.service->catchUps > catchUps, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(alice.status(oldest), int(DeliveryStatus::kDisplayed), kWait);
        QCOMPARE(alice.bloc->state().activeChatJid, std::optional<QString>(bobJid));
        // bob's client marks the newest message in his own order, which need not be hers.
        if (marker == Marker::plainNewest)
            QTRY_COMPARE_WITH_TIMEOUT(alice.status(newest), int(DeliveryStatus::kDisplayed), kWait);
        for (const QString &id : ids)
            QTRY_COMPARE_WITH_TIMEOUT(alice.windowStatus(id), alice.status(id), kWait);
        QCOMPARE(alice.windowStatus(oldest), int(DeliveryStatus::kDisplayed));
        QCOMPARE(alice.shown(oldest), 1);
    }
    // bob reacts to alice's message and takes it back; then his older set reaches her again, as a
    // copy that was in flight across a reconnect would. Whatever order the sets come in, live or
    // from her archive, both stores end with no reaction of his, and his reaction to her next
    // message (sent after all that) shows.
    void aReactionTakenBackStaysTakenBack_data()
    {
        QTest::addColumn<Away>("away");
        QTest::newRow("both online") << Away::nobody;
        QTest::newRow("bob reconnects between the two") << Away::bobBetween;
        QTest::newRow("alice away: all from her archive") << Away::alice;
    }
    void aReactionTakenBackStaysTakenBack()
    {
        QFETCH(Away, away);
        TestServer server;
        QVERIFY2(server.start(serviceServerOptions({"alice", "bob"})), qPrintable(server.errorString()));
        Person alice(server, QStringLiteral("alice"));
        Person bob(server, QStringLiteral("bob"));
        const QString aliceJid = alice.bare();
        const QString bobJid = bob.bare();
        QVERIFY(meet(alice, bob));

        const QString first = await(alice.service->sendMessage(bobJid, QStringLiteral("look"))).localId;
        const QString second = await(alice.service->sendMessage(bobJid, QStringLiteral("and this"))).localId;
        QTRY_VERIFY_WITH_TIMEOUT(bob.stored(first).has_value() && bob.stored(second).has_value(), kWait);
        if (away == Away::alice)
            await(alice.service->disconnect());

        // bob's window toggles his reaction on, then off.
        bob.bloc->dispatch(ToggleReaction{*bob.stored(first), kThumbs});
        QTRY_COMPARE_WITH_TIMEOUT(reactorsOf(bob.stored(first), kThumbs), QStringList{kMyReactor}, kWait);
        const std::optional<qint64> reactedAt = bob.stored(first)->reactionStamp(kMyReactor);
        QVERIFY(reactedAt);
        if (away == Away::nobody)
            QTRY_COMPARE_WITH_TIMEOUT(reactorsOf(alice.stored(first), kThumbs), QStringList{bobJid}, kWait);
        if (away == Away::bobBetween) {
            bob.roundTrip();
            await(bob.service->disconnect());
        }
        bob.bloc->dispatch(ToggleReaction{*bob.stored(first), kThumbs});
        QTRY_VERIFY_WITH_TIMEOUT(bob.stored(first)->reactions().isEmpty(), kWait);
        if (away == Away::bobBetween) {
            const int catchUps = bob.service->catchUps;
            await(bob.service->connect());
            QTRY_VERIFY_WITH_TIMEOUT(bob.ready() && bob.service->catchUps > catchUps, kWait);
        }
        if (away != Away::alice)
            QTRY_VERIFY_WITH_TIMEOUT(alice.stored(first)->reactions().isEmpty(), kWait);

        // The older set again, then a reaction to the next message after it.
        bob.service->messageOperations().sendReaction(aliceJid, bob.stored(first)->wireTargetId(), {kThumbs},
                                                      *reactedAt);
        bob.bloc->dispatch(ToggleReaction{*bob.stored(second), kParty});
        QTRY_COMPARE_WITH_TIMEOUT(reactorsOf(bob.stored(second), kParty), QStringList{kMyReactor}, kWait);
        bob.roundTrip();
        if (away == Away::alice) {
            const int catchUps = alice.service->catchUps;
            await(alice.service->connect());
            QTRY_VERIFY_WITH_TIMEOUT(alice.service->catchUps > catchUps, kWait);
        }
        QTRY_COMPARE_WITH_TIMEOUT(reactorsOf(alice.stored(second), kParty), QStringList{bobJid}, kWait);
        QCOMPARE(reactorsOf(alice.stored(first), kThumbs), QStringList());
        QCOMPARE(reactorsOf(bob.stored(first), kThumbs), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestChatBlocServer)
#include "test_chat_bloc_server.moc"
