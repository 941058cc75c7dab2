// The composer's send through ChatBloc on a real XmppService: submitMessage completes only when
// the service's first delivery attempt has ended, and only then do the reply and edit targets
// clear; a failed attempt reaches the caller and leaves them. The attempt is held by the test
// at the service's encrypted-delivery seam.

#include "support/memory_keystore.h"
#include "support/scripted_server.h"
#include "support/small_disk.h"
#include "support/wait.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/service/inbound/inbound_keeper.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/store_exception.h"

#include "sorvo/async/completion.h"
#include "sorvo/client/sorvo.h"
#include "sorvo/handler/events.h"
#include "sorvo/log/log.h"

#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace varnel;
using namespace varnel::test;

namespace {

const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

enum class Attempt { sent, notSent, fails };

class HeldService : public XmppService {
public:
    using XmppService::XmppService;

    // Completed by the test: true, false, or a failure.
    std::shared_ptr<sorvo::Completion<bool>> attempt = std::make_shared<sorvo::Completion<bool>>();
    int attempts = 0;

protected:
    QCoro::Task<DeliveryAttempt> deliverE2eOnce(QString, ChatMessage) override
    {
        ++attempts;
        auto held = attempt;
        const bool sent = co_await *held;
        co_return sent ? DeliveryAttempt::held : DeliveryAttempt::notWritten;
    }
    void startEncryptionBootstrap() override {}
};

struct SendRig : ScriptedServer {
    std::shared_ptr<sorvo::Log> log = sorvo::Log::create(); // keeps the unconnected service's lines
    sorvo::Log::Scope logScope{log};
    ManualClock serviceClock;
    QTemporaryDir dir;
    MemoryKeystore keystore;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<HeldService> service;
    std::unique_ptr<XmppChatBlocService> seam;
    std::unique_ptr<ChatBloc> bloc;

    // The profile in `profile` (default: a temporary directory of its own).
    explicit SendRig(const QString &profile = QString())
    {
        const QString home = profile.isEmpty() ? dir.path() : profile;
        db = await(ChatDatabase::open(home, QStringLiteral("acct"), ChatDatabaseOptions{&serviceClock}));
        ServiceSettings settings = ServiceSettings::forDomain(QStringLiteral("localhost"));
        settings.webSocketUrl = QUrl(QStringLiteral("ws://localhost:5280/xmpp-websocket"));
        XmppServiceOptions options;
        options.clock = &serviceClock;
        options.transport.library = &library;
        options.transport.clock = &clock;
        options.keystore = &keystore;
        service = std::make_unique<HeldService>(*db, settings, home, kAlice, QStringLiteral("secret"), options);
        seam = std::make_unique<XmppChatBlocService>(*service);
        bloc = std::make_unique<ChatBloc>(*db, *seam);
    }

    ~SendRig() override
    {
        await(bloc->close());
        bloc.reset();
        seam.reset();
        service.reset();
        settle();
        await(db->close());
    }

    void settle()
    {
        QVERIFY(test::settle([this] { return db->activeWriteTxns() == 0; }));
    }

    // Connected, the stream negotiated: deliveries start only while a session is up.
    void openSession()
    {
        await(service->connect());
        QVERIFY(waitUntil([this] {
            pump();
            return native() && !native()->sent.isEmpty();
        }));
        receive(kFramingOpen);
        service->client()->transport().emitEvent(sorvo::kStartSessionEvent);
        service->client()->transport().emitEvent(sorvo::kStreamNegotiatedEvent);
        pump(200);
        QVERIFY(service->isSessionReady());
    }
};

} // namespace

class TestChatBlocSend : public QObject {
    Q_OBJECT

private slots:
    void submitWaitsForTheFirstAttempt_data()
    {
        QTest::addColumn<Attempt>("attempt");
        QTest::addColumn<int>("status");
        QTest::newRow("written: sent once acknowledged") << Attempt::sent << int(DeliveryStatus::kSent);
        QTest::newRow("not sent: the row waits in the outbox") << Attempt::notSent << int(DeliveryStatus::kSending);
        QTest::newRow("the attempt fails: the caller hears it") << Attempt::fails << -1;
    }
    void submitWaitsForTheFirstAttempt()
    {
        QFETCH(Attempt, attempt);
        QFETCH(int, status);
        SendRig rig;
        rig.openSession();
        SelectChat select;
        select.jid = kBob;
        rig.bloc->dispatch(select);
        rig.settle();
        ChatMessage target;
        target.localId = QStringLiteral("earlier");
        target.stanzaId = QStringLiteral("earlier-stanza");
        rig.bloc->dispatch(ReplyMessage{target});
        QVERIFY(rig.bloc->state().replyingTo);

        QCoro::Task<> submitting = rig.bloc->submitMessage(QStringLiteral("hello"), target.stanzaId);
        QVERIFY(waitUntil([&rig] { return rig.service->attempts == 1; }));
        rig.settle();
        // Stored and being delivered: the composer's send is not over yet.
        QVERIFY(!submitting.isReady());
        QVERIFY(rig.bloc->state().replyingTo);
        const QList<ChatMessage> rows = await(rig.db->getMessages(kBob, 10));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().replyToStanzaId, target.stanzaId);

        if (attempt == Attempt::fails)
            rig.service->attempt->fail(std::make_exception_ptr(std::runtime_error("no route")));
        else
            rig.service->attempt->complete(attempt == Attempt::sent);
        bool threw = false;
        try {
            await(submitting);
        } catch (const std::exception &) {
            threw = true;
        }
        rig.settle();
        QCOMPARE(threw, attempt == Attempt::fails);
        QCOMPARE(bool(rig.bloc->state().replyingTo), attempt == Attempt::fails);
        if (attempt == Attempt::sent) {
            // Written is not yet sent: the row waits for the server's acknowledgement.
            const ChatMessage written = await(rig.db->getMessages(kBob, 10)).first();
            QCOMPARE(written.deliveryStatus, int(DeliveryStatus::kSending));
            auto acked = std::make_shared<sorvo::Message>();
            acked->id = written.localId;
            acked->to = sorvo::JabberID(kBob);
            rig.service->client()->transport().emitEvent(sorvo::kAckedStanzaEvent, sorvo::StanzaPtr(acked));
            rig.pump();
            rig.settle();
        }
        if (status >= 0)
            QCOMPARE(await(rig.db->getMessages(kBob, 10)).first().deliveryStatus, status);
    }

    // The person sends while the disk is full: the send fails with the store's reason, which the
    // composer shows, nothing is stored, and the state says the disk is full, also across a
    // failed probe, until a write goes through again.
    void sendOnAFullDiskFailsAndTheStateSaysSoUntilRoomReturns()
    {
        if (!SmallDisk::canMount())
            QSKIP("mounting a small file system needs root");
        SmallDisk disk(4 * 1024 * 1024);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        SendRig rig(disk.path());
        rig.openSession();
        SelectChat select;
        select.jid = kBob;
        rig.bloc->dispatch(select);
        rig.settle();
        QVERIFY(!rig.bloc->state().storageFull);

        QVERIFY(disk.fill());
        // The write-ahead log may still hold the first few writes; a long text needs new room.
        rig.service->attempt->complete(true); // every delivery attempt goes out at once
        std::exception_ptr failure;
        for (int n = 0; n < 200 && !failure; ++n) {
            try {
                await(rig.bloc->submitMessage(QString(8000, QLatin1Char('a' + n % 26)), std::nullopt));
            } catch (...) {
                failure = std::current_exception();
            }
        }
        QVERIFY2(failure, "the full disk took every send");
        QVERIFY(StoreException::isFull(failure));
        QVERIFY(rig.bloc->state().storageFull);
        const int storedWhileFull = int(await(rig.db->getMessages(kBob, 1000)).size());

        // Still full: the service's probe finds no room, and the notice stays.
        rig.serviceClock.advance(InboundKeeper::kRetryDelay.count());
        rig.settle();
        QVERIFY(rig.bloc->state().storageFull);

        QVERIFY(disk.free());
        rig.serviceClock.advance(InboundKeeper::kRetryDelay.count());
        QVERIFY(waitUntil([&rig] { return !rig.bloc->state().storageFull; }));
        QCOMPARE(int(await(rig.db->getMessages(kBob, 1000)).size()), storedWhileFull);
    }
};

QTEST_GUILESS_MAIN(TestChatBlocSend)
#include "test_chat_bloc_send.moc"
