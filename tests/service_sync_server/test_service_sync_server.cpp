// Archive history sync and conversation deletion sync of the connected service against a
// throwaway Prosody. Each account's service here is the real XmppService (which drives its own
// inbound dispatcher, archive sync and deletion sync), on its own store. Messages
// are put into the archive by sending them from a peer account while another resource of the
// receiving account is online (so the server delivers and archives them).

#include "service_device.h"
#include "support/server_available.h"

#include "varnel/service/archive/archive_sync.h"
#include "varnel/service/archive/deletion_sync.h"
#include "varnel/service/outbound/outbound_stanzas.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/stanza/iq.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace varnel;
using namespace varnel::test;

namespace {

// The service as it is, with two test taps on its catch-up chain.
class SyncedService : public CountingService {
public:
    using CountingService::CountingService;

    // Plain text straight onto the stream (the peers here need no encryption).
    void sendPlain(const QString &to, const QString &body, bool restore = false)
    {
        OutboundMessage message;
        message.to = to;
        message.body = body;
        message.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        message.restoreConversation = restore;
        sendRaw(buildMessageText(message));
    }

    // Runs after the deletion sync, before the archive sync, once.
    std::function<QCoro::Task<>()> beforeArchive;

protected:
    QCoro::Task<> syncServerDeletions() override
    {
        const sorvo::OwnerGuard guard = ownerGuard();
        QCoro::Task<> syncing = XmppService::syncServerDeletions();
        co_await std::move(syncing);
        if (!guard)
            co_return;
        if (auto step = std::exchange(beforeArchive, nullptr)) {
            QCoro::Task<> running = step();
            co_await std::move(running);
        }
    }
};

struct Device : ServiceDevice<SyncedService> {
    QList<XmppEvent> events;

    Device(const TestServer &server, const QString &user, const QString &resource)
        : ServiceDevice(server, user, resource)
    {
        inMemoryKeys = false;
        start();
        QObject::connect(service.get(), &XmppService::events, service.get(),
                         [this](const XmppEvent &event) { events.append(event); });
    }

    ~Device()
    {
        disconnect();
        QTest::qWait(50);
        release();
    }

    bool caughtUp(int n = 1) const { return service->isSessionReady() && service->catchUps >= n; }
    int liveMessagesFrom(const QString &peer) const
    {
        return int(std::count_if(events.begin(), events.end(), [&](const XmppEvent &e) {
            return e.type == XmppEventType::message && !e.fromArchive && e.jid == peer;
        }));
    }
    qint64 count(const QString &peer) { return await(db->messageCount(peer)); }
    QSet<QString> bodies(const QString &peer)
    {
        QSet<QString> out;
        for (const ChatMessage &m : messages(peer))
            out.insert(m.body);
        return out;
    }
};

QCoro::Task<> pause(std::chrono::milliseconds ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

} // namespace

class TestServiceSyncServer : public QObject {
    Q_OBJECT

    TestServer server_;

    QString jid(const QString &user) const { return user + QLatin1Char('@') + server_.domain(); }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        TestServerOptions options =
            serviceServerOptions({"alice", "bob", "carol", "dave", "erin", "frank", "gina", "hank"});
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    void archiveOf120MessagesSyncsOnceWithoutDuplicates()
    {
        const QString bobJid = jid(QStringLiteral("bob"));
        Device phone(server_, QStringLiteral("alice"), QStringLiteral("phone"));
        Device bob(server_, QStringLiteral("bob"), QStringLiteral("desk"));
        phone.connect();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(phone.caughtUp() && bob.caughtUp(), 15000);
        for (int i = 0; i < 120; ++i)
            bob.service->sendPlain(jid(QStringLiteral("alice")), QStringLiteral("m%1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(phone.liveMessagesFrom(bobJid), 120, 20000);

        // A fresh store on a new device walks the archive.
        Device desk(server_, QStringLiteral("alice"), QStringLiteral("desk"));
        QSignalSpy syncing(&desk.service->archiveSync(), &ArchiveSync::archiveSyncing);
        desk.connect();
        QTRY_VERIFY_WITH_TIMEOUT(desk.caughtUp(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(syncing.count(), 2, 10000);
        QCOMPARE(syncing[0][0].toBool(), true);
        QCOMPARE(syncing[1][0].toBool(), false);
        QCOMPARE(desk.count(bobJid), 120);
        QCOMPARE(desk.bodies(bobJid).size(), 120);
        QVERIFY(desk.service->archiveSync().caughtUp());
        const std::optional<qint64> tail = await(desk.service->archiveSync().catchUpCursor()).tailTs;
        QVERIFY(tail);

        // A second catch-up asks again from the tail and stores nothing twice.
        await(desk.service->archiveSync().syncHistory());
        QTRY_COMPARE_WITH_TIMEOUT(syncing.count(), 4, 10000);
        QCOMPARE(desk.count(bobJid), 120);
        QVERIFY(desk.service->archiveQueries().isEmpty());
    }

    // A live message that lands after the session start but before the catch-up query must not
    // hide the stretch this device missed.
    void liveMessageDuringTheCatchUpLeavesNoGap()
    {
        const QString carolJid = jid(QStringLiteral("carol"));
        const QString daveJid = jid(QStringLiteral("dave"));
        Device phone(server_, QStringLiteral("carol"), QStringLiteral("phone"));
        Device dave(server_, QStringLiteral("dave"), QStringLiteral("desk"));
        phone.connect();
        dave.connect();
        QTRY_VERIFY_WITH_TIMEOUT(phone.caughtUp() && dave.caughtUp(), 15000);
        for (int i = 0; i < 2; ++i)
            dave.service->sendPlain(carolJid, QStringLiteral("before %1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(phone.liveMessagesFrom(daveJid), 2, 10000);

        Device desk(server_, QStringLiteral("carol"), QStringLiteral("desk"));
        desk.connect();
        QTRY_VERIFY_WITH_TIMEOUT(desk.caughtUp(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(desk.count(daveJid), 2, 10000);
        await(desk.service->disconnect());
        QTRY_VERIFY_WITH_TIMEOUT(!desk.service->isSessionReady(), 10000);

        // Away: three messages reach only the phone (and the archive).
        for (int i = 0; i < 3; ++i)
            dave.service->sendPlain(carolJid, QStringLiteral("missed %1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(phone.liveMessagesFrom(daveJid), 5, 10000);
        // The server stamps archived messages by the second: keep the live one apart.
        QTest::qWait(1100);

        // Back: a live message arrives and is stored before the catch-up asks the archive.
        Device *deskPtr = &desk;
        SyncedService *daveService = dave.service.get();
        desk.service->beforeArchive = [deskPtr, daveService, carolJid, daveJid]() -> QCoro::Task<> {
            daveService->sendPlain(carolJid, QStringLiteral("live"));
            for (int i = 0; i < 500 && !deskPtr->bodies(daveJid).contains(QStringLiteral("live")); ++i) {
                QCoro::Task<> waiting = pause(std::chrono::milliseconds(10));
                co_await std::move(waiting);
            }
        };
        desk.connect();
        QTRY_VERIFY_WITH_TIMEOUT(desk.caughtUp(2), 15000);
        QVERIFY(desk.bodies(daveJid).contains(QStringLiteral("live")));
        QTRY_COMPARE_WITH_TIMEOUT(desk.count(daveJid), 6, 10000);
        QCOMPARE(desk.bodies(daveJid),
                 (QSet<QString>{"before 0", "before 1", "missed 0", "missed 1", "missed 2", "live"}));
    }

    // A peer plants a stanza id naming the recipient's archive ahead of the one the server adds;
    // Prosody passes both on live and keeps the planted one in the archive. The stored message
    // carries the server's id (the archive's id for it), live and from the archive.
    void plantedStanzaIdIsNotTheServers()
    {
        const QString ginaJid = jid(QStringLiteral("gina"));
        const QString hankJid = jid(QStringLiteral("hank"));
        const QString id = QStringLiteral("planted-1");
        Device phone(server_, QStringLiteral("gina"), QStringLiteral("phone"));
        Device hank(server_, QStringLiteral("hank"), QStringLiteral("desk"));
        phone.connect();
        hank.connect();
        QTRY_VERIFY_WITH_TIMEOUT(phone.caughtUp() && hank.caughtUp(), 15000);
        hank.service->sendRaw(QStringLiteral("<message to='%1' id='%2' type='chat'><body>planted</body>"
                                             "<stanza-id xmlns='urn:xmpp:sid:0' id='planted-id' by='%1'/></message>")
                                  .arg(ginaJid, id));
        QTRY_COMPARE_WITH_TIMEOUT(phone.count(hankJid), 1, 10000);
        const std::optional<QString> live = await(phone.db->getByLocalId(id))->stanzaId;

        Device desk(server_, QStringLiteral("gina"), QStringLiteral("desk"));
        desk.connect();
        QTRY_VERIFY_WITH_TIMEOUT(desk.caughtUp(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(desk.count(hankJid), 1, 10000);
        const ChatMessage archived = *await(desk.db->getByLocalId(id));
        QVERIFY(archived.mamId && !archived.mamId->isEmpty());
        QCOMPARE(archived.stanzaId, archived.mamId);
        QCOMPARE(live, archived.mamId);

        // The phone's next catch-up reads the archived copy too and keeps the server's id.
        await(phone.service->archiveSync().syncHistory());
        QCOMPARE(await(phone.db->getByLocalId(id))->stanzaId, archived.mamId);
    }

    void deletionReachesTheOtherResourceAndARestoreLiftsIt()
    {
        const QString erinJid = jid(QStringLiteral("erin"));
        const QString frankJid = jid(QStringLiteral("frank"));
        Device desk(server_, QStringLiteral("erin"), QStringLiteral("desk"));
        Device phone(server_, QStringLiteral("erin"), QStringLiteral("phone"));
        Device frank(server_, QStringLiteral("frank"), QStringLiteral("desk"));
        desk.connect();
        phone.connect();
        frank.connect();
        QTRY_VERIFY_WITH_TIMEOUT(desk.caughtUp() && phone.caughtUp() && frank.caughtUp(), 15000);
        frank.service->sendPlain(erinJid, QStringLiteral("hello"));
        QTRY_COMPARE_WITH_TIMEOUT(phone.count(frankJid), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(desk.count(frankJid), 1, 10000);

        await(desk.service->deletionSync().deleteConversation(frankJid));
        QCOMPARE(desk.count(frankJid), 0);
        const auto deskMark = await(desk.db->getConversationDeleted(frankJid));
        QVERIFY(deskMark);
        QVERIFY(deskMark->rev && *deskMark->rev >= 1);

        // The server tells the phone, which wipes the conversation too.
        QTRY_VERIFY_WITH_TIMEOUT(await(phone.db->isConversationDeleted(frankJid)), 10000);
        // The mark is written before the rows go, so the rows may still be on their way out.
        QTRY_COMPARE_WITH_TIMEOUT(phone.count(frankJid), 0, 10000);
        QCOMPARE(await(phone.db->getConversationDeleted(frankJid))->rev, deskMark->rev);
        QTRY_VERIFY_WITH_TIMEOUT(!await(phone.db->getSession(frankJid)), 10000);
        // The phone's next deletion sync lists it.
        await(phone.service->deletionSync().syncDeletedConversationsFromServer());
        QVERIFY(phone.service->deletionSync().serverDeletedConversations().contains(frankJid));

        // Writing to the conversation again restores it on the server (the phone also stores the
        // carbon copy of that message); the phone's next sync no longer finds it deleted, and
        // frank's messages are kept again.
        desk.service->sendPlain(frankJid, QStringLiteral("back"), true);
        QTRY_COMPARE_WITH_TIMEOUT(frank.liveMessagesFrom(erinJid), 1, 10000);
        await(phone.service->deletionSync().syncDeletedConversationsFromServer());
        QVERIFY(phone.service->deletionSync().serverDeletedKnown());
        QVERIFY(!phone.service->deletionSync().serverDeletedConversations().contains(frankJid));
        QVERIFY(!await(phone.db->isConversationDeleted(frankJid)));
        frank.service->sendPlain(erinJid, QStringLiteral("again"));
        QTRY_COMPARE_WITH_TIMEOUT(phone.bodies(frankJid),
                                  (QSet<QString>{QStringLiteral("back"), QStringLiteral("again")}), 10000);
    }
};

QTEST_GUILESS_MAIN(TestServiceSyncServer)
#include "test_service_sync_server.moc"
