// The connected service against a throwaway Prosody with three accounts (alice, bob and the
// feedback inbox). The services' own timers run on a manual clock, so the back-off is moved on
// by the test, never waited out.

#include "../store/store_test_util.h"
#include "support/manual_clock.h"
#include "support/server_available.h"
#include "test_server.h"

#include "varnel/service/xmpp_service.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/native/transport_ffi.h"
#include "sorvo/sm/sm_session.h"
#include "sorvo/stanza/message.h"
#include "varnel/store/chat_database.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

// The seams of the later layers, recorded in the order the service reaches them.
class TracingService : public XmppService {
public:
    using XmppService::XmppService;
    QStringList trace;
    QList<XmppEvent> inbound;

protected:
    void startEncryptionBootstrap() override { trace.append(QStringLiteral("bootstrap")); }
    QCoro::Task<> syncServerDeletions() override
    {
        trace.append(QStringLiteral("deletions"));
        co_return;
    }
    QCoro::Task<> syncArchive() override
    {
        trace.append(QStringLiteral("archive"));
        co_return;
    }
    QCoro::Task<> flushPending() override
    {
        trace.append(QStringLiteral("flush"));
        QCoro::Task<> flushing = XmppService::flushPending();
        co_await std::move(flushing);
    }
    QCoro::Task<> dispatchInbound(XmppEvent event) override
    {
        inbound.append(event);
        return XmppService::dispatchInbound(std::move(event));
    }
};

// Writes the full JID of every session the server destroys (a session that hibernated too long
// ends this way) to the file named by the global option "sm_test_unbound_file".
const QByteArray kUnbindModule = R"(
local path = module:get_option_string("sm_test_unbound_file");
module:hook("resource-unbind", function(event)
    local file = io.open(path, "a");
    if file then
        file:write(tostring(event.session.full_jid), "\n");
        file:close();
    end
end);
)";

QCoro::Task<> sendToInbox(XmppService *service, QString body)
{
    QCoro::Task<ChatMessage> sending = service->sendMessage(QString::fromLatin1("feedback"), std::move(body));
    co_await std::move(sending);
}

QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

struct Account {
    QTemporaryDir dir;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<TracingService> service;
    QStringList states;
    QList<XmppEvent> events;

    Account(const TestServer &server, const QString &user, sorvo::Clock &clock, QString password = QString())
        : jid(user + QLatin1Char('@') + server.domain()),
          password(password.isEmpty() ? QStringLiteral("secret-") + user : password)
    {
        db = await(ChatDatabase::open(dir.path(), QStringLiteral("varnel_v2_") + user));
        settings = ServiceSettings::forDomain(server.domain());
        settings.webSocketUrl = server.webSocketUrl(true);
        settings.testCaFile = server.caCertificatePath();
        options.clock = &clock;
        // One installation keeps its resource across restarts, as the stored stream belongs to it.
        options.resourceSuffix = [] { return QStringLiteral("desk"); };
        makeService();
    }

    // The program ends without a word to the server and starts again on the same store and
    // stream-management file.
    void restartService()
    {
        service.reset();
        states.clear();
        events.clear();
        makeService();
    }

    void makeService()
    {
        service = std::make_unique<TracingService>(*db, settings, dir.path(), jid, password, options);
        QObject::connect(service.get(), &XmppService::state,
                         [this](const XmppEvent &event) { states.append(xmppEventTypeName(event.type)); });
        QObject::connect(service.get(), &XmppService::events, [this](const XmppEvent &event) { events.append(event); });
    }

    QString jid;
    QString password;
    ServiceSettings settings;
    XmppServiceOptions options;

    ~Account()
    {
        if (service)
            await(service->disconnect());
        QTest::qWait(50);
        service.reset();
        await(db->close());
    }

    bool connected() const { return service->isSessionReady(); }

    // How many chat messages with this body arrived.
    int received(const QString &body) const
    {
        return int(std::count_if(service->inbound.cbegin(), service->inbound.cend(), [&](const XmppEvent &e) {
            return e.type == XmppEventType::message && e.body == body;
        }));
    }

    // The connection breaks (no close, no WebSocket close frame) right when the message with
    // this body leaves: it and whatever follows it in that write never reach the server.
    void dropWhenSending(const QString &body)
    {
        sorvo::Transport &transport = service->client()->transport();
        auto fired = std::make_shared<bool>(false);
        transport.outgoingHooks().append([&transport, body, fired](const sorvo::PacketPtr &packet) {
            const auto *message = dynamic_cast<const sorvo::Message *>(packet.get());
            if (*fired || !message || message->body.value_or(QString()) != body)
                return;
            *fired = true;
            if (sorvo::SorvoTransportNative *native = transport.connection().native())
                native->testDropConnection();
        });
    }
};

} // namespace

class TestServiceServer : public QObject {
    Q_OBJECT

    TestServer server_;
    TestServer shortServer_;      // hibernating sessions expire after one second
    TestServer smallQueueServer_; // a hibernating session keeps at most four stanzas for its client
    QTemporaryDir markers_;
    ManualClock clock_;

    // Alice sends five messages to the feedback inbox; the connection breaks as the third leaves.
    // The service notices the drop by itself and backs off; the test moves the back-off on.
    // Returns the bodies, in order.
    QStringList sendAcrossADrop(Account &alice, const QString &tag)
    {
        QStringList bodies;
        for (int n = 1; n <= 5; ++n)
            bodies.append(tag + QString::number(n));
        alice.dropWhenSending(bodies[2]);
        for (const QString &body : bodies)
            runDetached(sendToInbox(alice.service.get(), body), QStringLiteral("[test] send"));
        return bodies;
    }

    // The rows of the messages with these bodies in alice's store, by body.
    static QHash<QString, ChatMessage> rowsByBody(Account &account, const QString &chat)
    {
        QHash<QString, ChatMessage> rows;
        for (const ChatMessage &message : await(account.db->getMessages(chat, 200)))
            rows.insert(message.body, message);
        return rows;
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        TestServerOptions options;
        for (const QString &user : {QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("feedback")})
            options.accounts.append({user, QStringLiteral("secret-") + user, QString()});
        // The directory search answers on the account's own domain.
        QVERIFY2(addUserDirectory(options), "mod_vjud from prosody-modules is missing or changed");
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));

        QVERIFY(markers_.isValid());
        options.smacksHibernationTime = 1;
        options.testModules.insert(QStringLiteral("sm_test_unbind"), kUnbindModule);
        options.extraModules.append(QStringLiteral("sm_test_unbind"));
        options.globalSettings.append(
            QStringLiteral("sm_test_unbound_file = \"%1\"").arg(markers_.filePath(QStringLiteral("unbound"))));
        QVERIFY2(shortServer_.start(options), qPrintable(shortServer_.errorString()));

        TestServerOptions small;
        for (const QString &user : {QStringLiteral("alice"), QStringLiteral("feedback")})
            small.accounts.append({user, QStringLiteral("secret-") + user, QString()});
        small.globalSettings.append(QStringLiteral("smacks_max_queue_size = 4"));
        QVERIFY2(smallQueueServer_.start(small), qPrintable(smallQueueServer_.errorString()));
    }

    void cleanup()
    {
        // A failed restart test leaves the server down; the next test needs it.
        if (!server_.isRunning())
            QVERIFY2(server_.restart(), qPrintable(server_.errorString()));
    }

    void connectsAndRunsTheSessionSequence()
    {
        // Declared first, so it outlives the account: the tear-down's disconnect still reports
        // states to the handler below.
        QStringList library; // the library's own connection states
        Account alice(server_, QStringLiteral("alice"), clock_);
        alice.service->initialize();
        alice.service->client()->addEventHandler(sorvo::kStateEvent, [&library](const sorvo::TransportState &state) {
            library.append(sorvo::toString(state));
        });
        await(alice.service->connect());
        QTRY_VERIFY2_WITH_TIMEOUT(alice.connected(), qPrintable(alice.states.join(' ')), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(alice.service->trace, (QStringList{"bootstrap", "deletions", "archive", "flush"}),
                                  5000);
        QTRY_COMPARE(alice.states, (QStringList{"reconnecting", "connected"}));
        // Each state once, in the order they happened.
        QCOMPARE(library, (QStringList{"connecting", "tlsSuccess", "connected"}));
    }

    // The user signs out of the connection and back in on the same service: the new session
    // answers raw requests to the account itself as the first one did.
    void rawRequestsWorkAfterADisconnectAndConnect()
    {
        Account alice(server_, QStringLiteral("alice"), clock_);
        const QString ownJid = QStringLiteral("alice@") + server_.domain();
        const QString ping =
            QStringLiteral("<iq type=\"get\" id=\"%1\" to=\"%2\"><ping xmlns=\"urn:xmpp:ping\"/></iq>");
        await(alice.service->connect());
        QTRY_VERIFY_WITH_TIMEOUT(alice.connected(), 15000);
        QVERIFY(await(alice.service->sendIqXml(ping.arg(QStringLiteral("p1"), ownJid), QStringLiteral("p1"))));
        await(alice.service->disconnect());
        QTRY_VERIFY_WITH_TIMEOUT(!alice.service->isSessionReady(), 15000);
        await(alice.service->connect());
        QTRY_VERIFY_WITH_TIMEOUT(alice.service->isSessionReady(), 15000);
        const std::optional<sorvo::XmlElement> reply =
            await(alice.service->sendIqXml(ping.arg(QStringLiteral("p2"), ownJid), QStringLiteral("p2")));
        QVERIFY(reply);
        QCOMPARE(reply->attributeValue(u"type"), QStringLiteral("result"));
    }

    void wrongPasswordIsReportedOnce()
    {
        Account alice(server_, QStringLiteral("alice"), clock_, QStringLiteral("not-her-password"));
        await(alice.service->connect());
        QTRY_VERIFY_WITH_TIMEOUT(alice.states.contains(QStringLiteral("authFailed")), 15000);
        QTest::qWait(300);
        // Each refused mechanism is one library report; the account is refused once.
        QCOMPARE(alice.states.count(QStringLiteral("authFailed")), 1);
        QVERIFY(!alice.connected());
    }

    void reconnectsAfterAServerRestartWithTheBackOff()
    {
        Account alice(server_, QStringLiteral("alice"), clock_);
        await(alice.service->connect());
        // The flag is set at once, its announcement is queued: wait for both.
        QTRY_VERIFY_WITH_TIMEOUT(alice.connected() && alice.states.contains(QStringLiteral("connected")), 15000);
        const QString resource = alice.service->resourceJid();
        alice.states.clear();

        server_.stop();
        QTRY_VERIFY2_WITH_TIMEOUT(alice.states.contains(QStringLiteral("disconnected")),
                                  qPrintable(alice.states.join(' ')), 15000);
        QVERIFY(!alice.connected());
        QCOMPARE(alice.service->reconnect().pendingDelay(), std::optional(std::chrono::milliseconds(2000)));

        // The first attempt finds no server and backs off further.
        clock_.advance(2000);
        QTRY_COMPARE_WITH_TIMEOUT(alice.service->reconnect().pendingDelay(),
                                  std::optional(std::chrono::milliseconds(4000)), 25000);

        QVERIFY2(server_.restart(), qPrintable(server_.errorString()));
        clock_.advance(4000);
        QTRY_VERIFY2_WITH_TIMEOUT(alice.connected() && alice.states.contains(QStringLiteral("connected")),
                                  qPrintable(alice.states.join(' ')), 20000);
        QCOMPARE(alice.service->resourceJid(), resource);
        QCOMPARE(alice.states.count(QStringLiteral("connected")), 1);
        QCOMPARE(alice.service->reconnect().attempt(), 0);
    }

    // Another stream signs in with this device's own resource: the server ends the first one as
    // a conflict. The service must see its session end and go through the back-off, not keep
    // believing it is connected while every send goes nowhere.
    void conflictingSignInEndsTheSessionAndReconnects()
    {
        Account alice(server_, QStringLiteral("alice"), clock_);
        Account feedback(server_, QStringLiteral("feedback"), clock_);
        await(feedback.service->connect());
        await(alice.service->connect());
        QTRY_VERIFY_WITH_TIMEOUT(
            alice.connected() && feedback.connected() && alice.states.contains(QStringLiteral("connected")), 15000);
        alice.states.clear();

        QTemporaryDir intruderDir;
        sorvo::ConnectionConfiguration connection;
        const QUrl url = server_.webSocketUrl(true);
        connection.host = url.host();
        connection.port = quint16(url.port());
        connection.path = url.path();
        connection.caFile = server_.caCertificatePath();
        auto intruder = std::make_unique<sorvo::Sorvo>(connection, intruderDir.path(), alice.service->resourceJid(),
                                                       sorvo::Log::create(), QStringLiteral("secret-alice"));
        bool intruderUp = false;
        intruder->addEventHandler(sorvo::kStreamNegotiatedEvent, [&intruderUp] { intruderUp = true; });
        intruder->connect();
        QTRY_VERIFY_WITH_TIMEOUT(intruderUp, 15000);

        QTRY_VERIFY2_WITH_TIMEOUT(alice.states.contains(QStringLiteral("disconnected")),
                                  qPrintable(alice.states.join(' ')), 15000);
        QVERIFY(!alice.connected());
        QCOMPARE(alice.service->reconnect().pendingDelay(), std::optional(std::chrono::milliseconds(2000)));

        intruder->transport().disconnect(false);
        intruder.reset();
        clock_.advance(2000);
        QTRY_VERIFY2_WITH_TIMEOUT(alice.connected(), qPrintable(alice.states.join(' ')), 15000);
        const ChatMessage after = await(alice.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("back")));
        QTRY_COMPARE_WITH_TIMEOUT(feedback.received(QStringLiteral("back")), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(await(alice.db->getByLocalId(after.localId))->deliveryStatus, DeliveryStatus::kSent,
                                  10000);
    }

    void presenceWithExtendedStatusReachesTheOtherStore()
    {
        Account alice(server_, QStringLiteral("alice"), clock_);
        Account bob(server_, QStringLiteral("bob"), clock_);
        ChatSession withBob;
        withBob.remoteJid = QStringLiteral("bob@") + server_.domain();
        await(alice.db->upsertSession(withBob));

        await(bob.service->connect());
        QTRY_VERIFY_WITH_TIMEOUT(bob.connected(), 15000);
        // Alice's session re-subscribes to bob; bob's service approves and asks back.
        await(alice.service->connect());
        QTRY_VERIFY_WITH_TIMEOUT(alice.connected(), 15000);
        const QString aliceJid = QStringLiteral("alice@") + server_.domain();
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(bob.events.cbegin(), bob.events.cend(),
                                             [&](const XmppEvent &e) {
                                                 return e.type == XmppEventType::subscriptionGranted &&
                                                        e.jid == aliceJid;
                                             }),
                                 10000);

        alice.service->broadcastStatus(QStringLiteral("dnd"), QStringLiteral("busy"), QStringLiteral("in a meeting"),
                                       true, QStringLiteral("coffee & cake"), QStringLiteral("7"));
        std::optional<ChatSession> seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen = await(bob.db->getSession(aliceJid))) && seen->xstatusId == QStringLiteral("7"),
                                 10000);
        QVERIFY(seen->isOnline);
        QCOMPARE(seen->show, QStringLiteral("dnd"));
        QCOMPARE(seen->standardId, QStringLiteral("busy"));
        QCOMPARE(seen->statusText, QStringLiteral("in a meeting"));
        QCOMPARE(seen->xstatusDesc, QStringLiteral("coffee & cake"));
        QVERIFY(seen->xstatusBirthday);
        // Announced after the store writes.
        QTRY_VERIFY(std::any_of(bob.events.cbegin(), bob.events.cend(), [&](const XmppEvent &e) {
            return e.type == XmppEventType::presence && e.jid == aliceJid && e.online;
        }));

        // Going offline clears it.
        await(alice.service->disconnect());
        QTRY_VERIFY_WITH_TIMEOUT((seen = await(bob.db->getSession(aliceJid))) && !seen->isOnline, 10000);
        QCOMPARE(seen->xstatusId, std::nullopt);
        QCOMPARE(seen->show, std::nullopt);
    }

    void searchFindsAUserByPartOfTheName()
    {
        Account alice(server_, QStringLiteral("alice"), clock_);
        Account bob(server_, QStringLiteral("bob"), clock_);
        await(alice.service->connect());
        await(bob.service->connect());
        QTRY_VERIFY_WITH_TIMEOUT(alice.connected() && bob.connected(), 15000);

        // Alice publishes her card through the raw IQ request.
        const QString id = QStringLiteral("vcard-1");
        const std::optional<sorvo::XmlElement> reply = await(alice.service->sendIqXml(
            QStringLiteral("<iq type=\"set\" id=\"%1\"><vCard xmlns=\"vcard-temp\"><FN>Alice Liddell</FN>"
                           "<NICKNAME>Alice</NICKNAME></vCard></iq>")
                .arg(id),
            id));
        QVERIFY(reply);
        QCOMPARE(reply->attributeValue(u"type"), QStringLiteral("result"));

        const QList<SearchResult> found = await(bob.service->searchUsers(QStringLiteral("ali")));
        QCOMPARE(found, (QList<SearchResult>{{QStringLiteral("alice@") + server_.domain(), QStringLiteral("Alice")}}));
        QVERIFY(await(bob.service->searchUsers(QStringLiteral("a"))).isEmpty());
        QVERIFY(await(bob.service->searchUsers(QStringLiteral("zz<&>"))).isEmpty());
    }

    void plainMessageToTheFeedbackInboxIsSent()
    {
        Account alice(server_, QStringLiteral("alice"), clock_);
        Account feedback(server_, QStringLiteral("feedback"), clock_);
        await(feedback.service->connect());
        await(alice.service->connect());
        QTRY_VERIFY_WITH_TIMEOUT(alice.connected() && feedback.connected(), 15000);

        const QString inbox = QStringLiteral("feedback@") + server_.domain();
        const ChatMessage stored = await(alice.service->sendMessage(inbox, QStringLiteral("the <app> & me")));
        QCOMPARE(stored.chatJid, inbox);
        std::optional<ChatMessage> reloaded;
        QTRY_VERIFY_WITH_TIMEOUT((reloaded = await(alice.db->getByLocalId(stored.localId))) &&
                                     reloaded->deliveryStatus == DeliveryStatus::kSent,
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(feedback.service->inbound.cbegin(), feedback.service->inbound.cend(),
                                             [&](const XmppEvent &e) {
                                                 return e.type == XmppEventType::message &&
                                                        e.body == QStringLiteral("the <app> & me") &&
                                                        e.originId == stored.localId && e.receiptRequested;
                                             }),
                                 10000);
    }

    // The stream resumes: the library sends again what the server missed; the outbox does not
    // send it a second time. The inbox gets every message exactly once.
    void resumedStreamDeliversEachMessageOnce()
    {
        Account alice(server_, QStringLiteral("alice"), clock_);
        Account feedback(server_, QStringLiteral("feedback"), clock_);
        await(feedback.service->connect());
        await(alice.service->connect());
        QTRY_VERIFY_WITH_TIMEOUT(alice.connected() && feedback.connected(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(alice.service->client()->streamManagement()->isActive(), 10000);
        int resumed = 0;
        alice.service->client()->addEventHandler(sorvo::kSmResumedEvent, [&resumed](const quint32 &) { ++resumed; });

        const QStringList bodies = sendAcrossADrop(alice, QStringLiteral("resumed "));
        QTRY_VERIFY2_WITH_TIMEOUT(alice.states.contains(QStringLiteral("disconnected")),
                                  qPrintable(alice.states.join(' ')), 15000);
        QVERIFY(alice.service->reconnect().reconnectPending());
        clock_.advance(2000);
        QTRY_VERIFY2_WITH_TIMEOUT(alice.connected() && resumed == 1, qPrintable(alice.states.join(' ')), 15000);

        for (const QString &body : bodies)
            QTRY_VERIFY2_WITH_TIMEOUT(feedback.received(body) >= 1, qPrintable(body), 10000);
        // Everything settled, then one more: a second copy of any would arrive before it.
        await(alice.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("resumed marker")));
        QTRY_COMPARE_WITH_TIMEOUT(feedback.received(QStringLiteral("resumed marker")), 1, 10000);
        for (const QString &body : bodies)
            QCOMPARE(feedback.received(body), 1);
        // Sent once the server acknowledged each, the marker's acknowledgement last.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::ranges::all_of(await(alice.db->getMessages(QStringLiteral("feedback@") + server_.domain(), 10)),
                                [](const ChatMessage &m) { return m.deliveryStatus == DeliveryStatus::kSent; }),
            10000);
    }

    // A burst whose connection breaks under it. A message is sent (status 1) only once the
    // server acknowledged it: what went into the broken write, and what followed it, stays
    // sending, also across a quit, and goes once the connection is back (the stream resumed, a
    // fresh session on a restarted server, or the next start of the program). The inbox keeps
    // each message once, whatever came twice.
    void sentOnlyOnceTheServerAcknowledgedIt_data()
    {
        QTest::addColumn<QString>("comeback");
        QTest::newRow("the stream resumes") << "resume";
        QTest::newRow("the server was stopped: a fresh session") << "server";
        QTest::newRow("the program quits and starts again") << "program";
    }
    void sentOnlyOnceTheServerAcknowledgedIt()
    {
        QFETCH(QString, comeback);
        Account alice(server_, QStringLiteral("alice"), clock_);
        Account feedback(server_, QStringLiteral("feedback"), clock_);
        await(feedback.service->connect());
        await(alice.service->connect());
        QTRY_VERIFY_WITH_TIMEOUT(alice.connected() && feedback.connected(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(alice.service->client()->streamManagement()->isActive(), 10000);
        const QString inbox = QStringLiteral("feedback@") + server_.domain();
        const QString aliceJid = QStringLiteral("alice@") + server_.domain();

        constexpr int burst = 40;
        constexpr int breakAt = 25;
        QStringList bodies;
        for (int n = 0; n < burst; ++n)
            bodies.append(QStringLiteral("burst %1 %2").arg(comeback).arg(n));
        alice.dropWhenSending(bodies[breakAt]);
        auto finished = std::make_shared<QSet<QString>>();
        for (const QString &body : bodies) {
            runDetached(
                [](XmppService *service, QString body, std::shared_ptr<QSet<QString>> finished) -> QCoro::Task<> {
                    QCoro::Task<> sending = sendToInbox(service, body);
                    co_await std::move(sending);
                    finished->insert(body);
                }(alice.service.get(), body, finished),
                QStringLiteral("[test] send"));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(alice.states.contains(QStringLiteral("disconnected")),
                                  qPrintable(alice.states.join(' ')), 15000);
        // The attempts of the messages written up to the break have ended (those after it wait
        // for the next session).
        for (int n = 0; n <= breakAt; ++n)
            QTRY_VERIFY2_WITH_TIMEOUT(finished->contains(bodies[n]), qPrintable(bodies[n]), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(rowsByBody(alice, inbox).size(), burst, 15000);
        QHash<QString, ChatMessage> rows = rowsByBody(alice, inbox);
        // The message in the broken write never reached the server, nor did any after it.
        for (int n = breakAt; n < burst; ++n)
            QCOMPARE(rows.value(bodies[n]).deliveryStatus, DeliveryStatus::kSending);
        // What is sent, the server has: the inbox gets it.
        for (int n = 0; n < breakAt; ++n) {
            if (rows.value(bodies[n]).deliveryStatus == DeliveryStatus::kSent)
                QTRY_VERIFY2_WITH_TIMEOUT(feedback.received(bodies[n]) >= 1, qPrintable(bodies[n]), 10000);
        }

        if (comeback == QStringLiteral("resume")) {
            QVERIFY(alice.service->reconnect().reconnectPending());
            clock_.advance(2000);
        } else if (comeback == QStringLiteral("server")) {
            // Down for a while: the stream is gone with the server, the next one starts afresh.
            server_.stop();
            clock_.advance(2000);
            QVERIFY2(server_.restart(), qPrintable(server_.errorString()));
            clock_.advance(60000);
        } else {
            // The quit leaves the unacknowledged ones sending in the store, for the next start.
            alice.restartService();
            rows = rowsByBody(alice, inbox);
            for (int n = breakAt; n < burst; ++n)
                QCOMPARE(rows.value(bodies[n]).deliveryStatus, DeliveryStatus::kSending);
            await(alice.service->connect());
        }
        QTRY_VERIFY2_WITH_TIMEOUT((clock_.advance(0), alice.connected()), qPrintable(alice.states.join(' ')), 15000);
        QTRY_VERIFY_WITH_TIMEOUT((clock_.advance(1000), feedback.connected()), 15000);

        for (const QString &body : bodies)
            QTRY_VERIFY2_WITH_TIMEOUT(feedback.received(body) >= 1, qPrintable(body), 15000);
        await(alice.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("burst marker ") + comeback));
        QTRY_COMPARE_WITH_TIMEOUT(feedback.received(QStringLiteral("burst marker ") + comeback), 1, 10000);
        // Each message is in the inbox once, and sent at alice's.
        QTRY_VERIFY_WITH_TIMEOUT(rowsByBody(feedback, aliceJid).size() >= burst, 10000);
        const QList<ChatMessage> kept = await(feedback.db->getMessages(aliceJid, 200));
        for (const QString &body : bodies) {
            const auto copies =
                std::count_if(kept.cbegin(), kept.cend(), [&body](const ChatMessage &m) { return m.body == body; });
            QVERIFY2(copies == 1, qPrintable(body + QStringLiteral(": ") + QString::number(copies)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::ranges::all_of(await(alice.db->getMessages(inbox, 200)),
                                [](const ChatMessage &m) { return m.deliveryStatus == DeliveryStatus::kSent; }),
            10000);
    }

    // A restart on a profile whose earlier run ended abruptly, with stanzas the server never
    // acknowledged. The server still holds that stream, but more arrived for it than it keeps, so
    // it refuses the resumption and closes the new stream. The service must start a fresh session
    // at once without a connection error, and send what was unacknowledged again, once.
    void restartWhoseResumptionIsRefusedSignsInAtOnce()
    {
        Account alice(smallQueueServer_, QStringLiteral("alice"), clock_);
        Account feedback(smallQueueServer_, QStringLiteral("feedback"), clock_);
        await(feedback.service->connect());
        await(alice.service->connect());
        QTRY_VERIFY_WITH_TIMEOUT(alice.connected() && feedback.connected(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(alice.service->client()->streamManagement()->isActive(), 10000);
        const QString inbox = QStringLiteral("feedback@") + smallQueueServer_.domain();

        SendOptions storeOnly;
        storeOnly.deliver = false;
        ChatMessage unacked = await(alice.service->sendMessage(inbox, QStringLiteral("unacked"), storeOnly));
        unacked.deliveryStatus = DeliveryStatus::kSent;
        await(alice.db->upsertMessage(unacked));
        const QString fullJid = alice.service->client()->session()->boundJid->full();

        // The program dies with the connection; the server keeps the stream for a resumption.
        QVERIFY(alice.service->client()->transport().connection().native()->testDropConnection());
        // What the earlier run left: a message it marked sent and a receipt-like stanza without
        // a row, both written out but never acknowledged. Queued only once the stream is over:
        // on a live one, the server's answer to an earlier request would count entries past the
        // library's own sequence as acknowledged long ago and drop them.
        QTRY_VERIFY2_WITH_TIMEOUT(alice.states.contains(QStringLiteral("disconnected")),
                                  qPrintable(alice.states.join(' ')), 15000);
        sorvo::StreamManagementSession &sm = *alice.service->client()->streamManagement();
        const quint32 next = sm.state()->sequence + 1;
        const QString unackedXml =
            QStringLiteral("<message xmlns='jabber:client' to='%1' type='chat' id='%2'><body>unacked</body></message>")
                .arg(inbox, unacked.localId);
        const QString rowlessXml = QStringLiteral("<message xmlns='jabber:client' to='%1' type='chat' id='rowless-1'>"
                                                  "<body>rowless</body></message>")
                                       .arg(inbox);
        await(sm.store().writeUnackedXml(next, unackedXml));
        await(sm.store().writeUnackedXml(next + 1, rowlessXml));
        const QList<std::pair<quint32, QString>> left = sm.store().unackedEntries();
        QVERIFY2(left.contains(std::pair(next, unackedXml)) && left.contains(std::pair(next + 1, rowlessXml)),
                 "the leftovers left the queue before the restart; the scenario did not happen");
        alice.restartService();
        // Meanwhile more arrives for that stream than the server keeps.
        // On the raw road, as the ping below, so the ping's answer comes after the server took them.
        for (int n = 0; n < 8; ++n) {
            feedback.service->client()->transport().sendRaw(
                QStringLiteral("<message to='%1' type='chat' id='flood-%2'><body>flood</body></message>")
                    .arg(fullJid)
                    .arg(n));
        }
        const QString ping = QStringLiteral("<iq type=\"get\" id=\"q1\" to=\"%1\"><ping xmlns=\"urn:xmpp:ping\"/></iq>")
                                 .arg(smallQueueServer_.domain());
        QVERIFY(await(feedback.service->sendIqXml(ping, QStringLiteral("q1"))));

        await(alice.service->connect());
        // The refused resumption's fresh start runs on the service's own (manual) clock at once.
        QTRY_VERIFY2_WITH_TIMEOUT((clock_.advance(0), alice.connected()), qPrintable(alice.states.join(' ')), 15000);
        QVERIFY2(smallQueueServer_.log().contains("Unhandled c2s stream element or stanza: resume"),
                 "the server took the resumption; the scenario did not happen");
        QVERIFY2(!alice.states.contains(QStringLiteral("disconnected")), qPrintable(alice.states.join(' ')));

        QTRY_COMPARE_WITH_TIMEOUT(feedback.received(QStringLiteral("unacked")), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(feedback.received(QStringLiteral("rowless")), 1, 10000);
        await(alice.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("restart marker")));
        QTRY_COMPARE_WITH_TIMEOUT(feedback.received(QStringLiteral("restart marker")), 1, 10000);
        QCOMPARE(feedback.received(QStringLiteral("unacked")), 1);
        QCOMPARE(feedback.received(QStringLiteral("rowless")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(await(alice.db->getByLocalId(unacked.localId))->deliveryStatus, DeliveryStatus::kSent,
                                  10000);
    }

    // The session expired on the server while the connection was down: the next stream is a new
    // one, the library hands the unacknowledged messages back, and the outbox sends them again.
    void expiredSessionResendsThroughTheOutboxOnce()
    {
        Account alice(shortServer_, QStringLiteral("alice"), clock_);
        Account feedback(shortServer_, QStringLiteral("feedback"), clock_);
        await(feedback.service->connect());
        await(alice.service->connect());
        QTRY_VERIFY_WITH_TIMEOUT(alice.connected() && feedback.connected(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(alice.service->client()->streamManagement()->isActive(), 10000);
        const QString boundJid = alice.service->client()->session()->boundJid->full();
        int handedBack = 0;
        int resumed = 0;
        alice.service->client()->addEventHandler(sorvo::kUnackedMessagesEvent,
                                                 [&handedBack](const QList<std::shared_ptr<sorvo::Message>> &messages) {
                                                     handedBack += int(messages.size());
                                                 });
        alice.service->client()->addEventHandler(sorvo::kSmResumedEvent, [&resumed](const quint32 &) { ++resumed; });

        const QStringList bodies = sendAcrossADrop(alice, QStringLiteral("expired "));
        QTRY_VERIFY2_WITH_TIMEOUT(alice.states.contains(QStringLiteral("disconnected")),
                                  qPrintable(alice.states.join(' ')), 15000);
        // The server's own hibernation timer ends the session; nothing here waits a fixed time.
        QTRY_VERIFY_WITH_TIMEOUT(linesOf(markers_.filePath(QStringLiteral("unbound"))).contains(boundJid), 10000);
        clock_.advance(2000);
        QTRY_VERIFY2_WITH_TIMEOUT(alice.connected(), qPrintable(alice.states.join(' ')), 15000);
        QCOMPARE(resumed, 0);
        QVERIFY2(handedBack >= 3, qPrintable(QString::number(handedBack)));

        for (const QString &body : bodies)
            QTRY_VERIFY2_WITH_TIMEOUT(feedback.received(body) >= 1, qPrintable(body), 10000);
        await(alice.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("expired marker")));
        QTRY_COMPARE_WITH_TIMEOUT(feedback.received(QStringLiteral("expired marker")), 1, 10000);
        for (const QString &body : bodies)
            QCOMPARE(feedback.received(body), 1);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::ranges::all_of(await(alice.db->getMessages(QStringLiteral("feedback@") + shortServer_.domain(), 10)),
                                [](const ChatMessage &m) { return m.deliveryStatus == DeliveryStatus::kSent; }),
            10000);
    }
};

QTEST_GUILESS_MAIN(TestServiceServer)
#include "test_service_server.moc"
