// Messages leave in the order they were typed: to one peer, across a stream that ends under them,
// and when they wait for the encryption to come up.

#include "conversation_rig.h"
#include "support/server_available.h"

#include "sorvo/database/database_controller.h"
#include "sorvo/sm/sm_session.h"

using namespace varnel;
using namespace varnel::test;
using namespace varnel::test::conversation;

class TestE2eSendOrderServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
    }

    // bob's connection breaks while alice writes to him, and his stream cannot be resumed: what
    // the server held for it is in the archive only, and his catch-up is slow this time. alice
    // writes on live and bob answers each message. Decrypting the live ones first would turn
    // alice's ratchet past the archived one more often than libolm keeps receiving chains, and it
    // could never be read; so the live ones wait for the catch-up, and every message reads.
    // Deliveries to one peer run side by side, yet their stanzas leave in the order they were sent
    // and read in that order: the first message of a session waits for the peer's device-list
    // subscription (on both sides), and the ones right behind it, which find the subscription
    // under way, must not overtake it.
    void messagesToOnePeerLeaveInTheOrderTheyWereSent()
    {
        TestServer server;
        QVERIFY2(server.start(serviceServerOptions({QStringLiteral("sam"), QStringLiteral("tess")})),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("sam"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("tess"), QStringLiteral("desk"));
        alice.connect();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready() && bob.ready(), kWait);
        auto written = std::make_shared<QStringList>();
        alice.service->client()->transport().outgoingRawHooks().append([written](const QString &frame) {
            if (frame.startsWith(u"<message"))
                written->append(frame);
            return false;
        });

        QStringList bodies{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
        std::vector<QCoro::Task<ChatMessage>> sending;
        for (const QString &body : bodies)
            sending.push_back(alice.service->sendMessage(bob.bare(), body));
        QStringList ids;
        for (QCoro::Task<ChatMessage> &task : sending)
            ids.append(await(task).localId);
        const auto arrived = [&] {
            QHash<QString, qint64> seq;
            for (const ChatMessage &m : bob.messages(alice.bare())) {
                if (ids.contains(m.localId))
                    seq.insert(m.localId, m.arrivalSeq);
            }
            return seq;
        };
        QTRY_COMPARE_WITH_TIMEOUT(arrived().size(), ids.size(), kWait);

        const auto firstWrite = [&](const QString &id) {
            for (qsizetype at = 0; at < written->size(); ++at) {
                if (written->at(at).contains(id))
                    return at;
            }
            return qsizetype(-1);
        };
        QList<qsizetype> writes;
        QList<qint64> arrivals;
        for (const QString &id : ids) {
            writes.append(firstWrite(id));
            arrivals.append(arrived().value(id));
        }
        QVERIFY2(!writes.contains(-1), "every message was written");
        QStringList places;
        for (qsizetype at : writes)
            places.append(QString::number(at));
        QVERIFY2(std::is_sorted(writes.cbegin(), writes.cend()), qPrintable(places.join(QLatin1Char(' '))));
        QVERIFY(std::is_sorted(arrivals.cbegin(), arrivals.cend()));
        // bob's first message from alice's device waits for her device list; it still reads first.
        QStringList expected;
        for (const QString &body : bodies)
            expected.append(QStringLiteral("in:") + body);
        QCOMPARE(bob.bodies(alice.bare()), expected);
    }

    // A service's first message to a peer waits for the peer's device-list subscription, held back
    // by the server here, while the ones behind it find the subscription under way. They are
    // encrypted in the order they are written all the same: olm numbers a session's messages as it
    // encrypts them, and bob, reading the first one 59 places ahead of the rest, would keep the
    // keys of only 40 of those it skipped and could never read the others. bob is away meanwhile,
    // so nothing of his makes alice's new service subscribe before the burst.
    void aBurstIsEncryptedInTheOrderItIsWritten()
    {
        TestServer server;
        TestServerOptions options = serviceServerOptions({QStringLiteral("ivo"), QStringLiteral("jo")});
        options.testModules.insert(QStringLiteral("e2e_test_slow_subscribe"), kSlowSubscribeModule);
        options.extraModules.append(QStringLiteral("e2e_test_slow_subscribe"));
        options.globalSettings.append(QStringLiteral("e2e_test_slow_subscribe_user = \"ivo\""));
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("ivo"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("jo"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        bob.stop();
        send(alice, bob, QStringLiteral("before"));
        QStringList expected{QStringLiteral("in:before")};
        // Acknowledged, so the new service does not send it again (and subscribe with it).
        QTRY_VERIFY_WITH_TIMEOUT(alice.service->client()->streamManagement()->store().unackedEntries().isEmpty(),
                                 kWait);

        // A new service subscribes afresh, with the first message of the burst.
        alice.stop();
        alice.start();
        alice.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready(), kWait);
        QVERIFY(!alice.e2e().deviceLists().isSubscribed(bob.bare()));
        std::vector<QCoro::Task<ChatMessage>> sending;
        for (int i = 0; i < 60; ++i) {
            expected.append(QStringLiteral("in:burst %1").arg(i));
            sending.push_back(alice.service->sendMessage(bob.bare(), QStringLiteral("burst %1").arg(i)));
        }
        for (QCoro::Task<ChatMessage> &task : sending)
            await(std::move(task));
        QVERIFY(serverHasAll(alice));

        bob.start();
        bob.connect();
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()).size(), expected.size(), 3 * kWait);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
        QCOMPARE(bob.bodies(alice.bare()), expected);
        for (const ChatMessage &m : bob.messages(alice.bare()))
            QCOMPARE(m.decryptState, QStringLiteral("ok"));
    }

    // alice's stream ends under her first message, so it goes back to the outbox: while it is still
    // being encrypted, or written but never acknowledged (the stream cannot be resumed, so the
    // library hands it back). She types a second one while she is disconnected. On the next
    // session the older one leaves first, without waiting for her catch-up (held here until bob
    // holds something of hers), and bob reads both in the order she typed them, each once.
    // A stream that ends cleanly still delivers what the client wrote before it read the end, and
    // acknowledges none of it: a message written then goes out again and may reach bob twice, the
    // receiver's store dropping the second copy. Nothing else is ever written twice.
    void messagesAcrossAReconnectLeaveInTheOrderTyped_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<bool>("delivered"); // the server delivers the first before the stream ends
        QTest::newRow("ended while the first is encrypted") << QStringLiteral("e2e_test_cut") << false;
        QTest::newRow("ended before the first is acknowledged") << QStringLiteral("e2e_test_drop") << false;
        QTest::newRow("ended after the first is delivered, before it is acknowledged")
            << QStringLiteral("e2e_test_drop") << true;
    }

    void messagesAcrossAReconnectLeaveInTheOrderTyped()
    {
        QFETCH(QString, module);
        QFETCH(bool, delivered);
        TestServer server;
        TestServerOptions options = serviceServerOptions({QStringLiteral("uma"), QStringLiteral("vic")});
        options.testModules.insert(QStringLiteral("e2e_test_cut"), kCutAfterClaimModule);
        options.testModules.insert(QStringLiteral("e2e_test_drop"), kDropFirstMessageModule);
        options.extraModules.append(module);
        options.globalSettings.append(QStringLiteral("e2e_test_cut_user = \"uma\""));
        options.globalSettings.append(QStringLiteral("e2e_test_cut_peer = \"vic@localhost\""));
        options.globalSettings.append(QStringLiteral("e2e_test_drop_user = \"uma\""));
        if (delivered)
            options.globalSettings.append(QStringLiteral("e2e_test_drop_delivers = true"));
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("uma"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("vic"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        alice.states.clear();
        alice.service->archiveGate = std::make_shared<sorvo::Completion<bool>>();
        // The message stanzas bob's client receives (his store would drop a second copy unseen).
        auto received = std::make_shared<QStringList>();
        const std::function<void()> stopListening = bob.service->client()->addEventHandler(
            sorvo::kMessageEvent, [received](const std::shared_ptr<sorvo::Message> &message) {
                if (message && message->id)
                    received->append(*message->id);
            });

        // alice's message writes by the stream they go out on (a new connection starts without the
        // transport's hooks, so each one gets it again), and what her library hands back.
        struct Wire {
            int stream = 0;
            QList<std::pair<int, QString>> written;
            QStringList handedBack;
        };
        auto wire = std::make_shared<Wire>();
        sorvo::Sorvo *const client = alice.service->client();
        const std::function<bool(const QString &)> hook = [wire](const QString &frame) {
            if (frame.startsWith(u"<message"))
                wire->written.append({wire->stream, frame});
            return false;
        };
        client->transport().outgoingRawHooks().append(hook);
        const std::function<void()> stopStreams =
            client->addEventHandler(sorvo::kStateEvent, [wire, client, hook](const sorvo::TransportState &state) {
                if (state != sorvo::TransportState::connected)
                    return;
                ++wire->stream;
                client->transport().outgoingRawHooks().append(hook);
            });
        const std::function<void()> stopHandBacks = client->addEventHandler(
            sorvo::kUnackedMessagesEvent, [wire](const QList<std::shared_ptr<sorvo::Message>> &messages) {
                for (const std::shared_ptr<sorvo::Message> &message : messages) {
                    if (message && message->id)
                        wire->handedBack.append(*message->id);
                }
            });

        const ChatMessage one = send(alice, bob, QStringLiteral("one"));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::ranges::any_of(alice.states, [](const XmppEvent &e) { return e.type == XmppEventType::disconnected; }),
            kWait);
        QCoro::Task<ChatMessage> typing = alice.service->sendMessage(bob.bare(), QStringLiteral("two"));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.bodies(alice.bare()).isEmpty(), kWait);
        alice.service->archiveGate->complete(true);
        const ChatMessage two = await(typing);
        QTRY_VERIFY_WITH_TIMEOUT(alice.service->catchUps >= 2, kWait);
        // What the flush after her catch-up started goes out before anything typed later.
        const ChatMessage three = send(alice, bob, QStringLiteral("three"));

        const QStringList typed{QStringLiteral("in:one"), QStringLiteral("in:two"), QStringLiteral("in:three")};
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()), typed, kWait);
        stopListening();
        stopStreams();
        stopHandBacks();
        QVERIFY(wire->stream >= 1);
        for (const ChatMessage &message : {one, two, three}) {
            QList<int> streams;
            for (const auto &[stream, frame] : std::as_const(wire->written)) {
                if (frame.contains(message.localId))
                    streams.append(stream);
            }
            const qsizetype handedBack = wire->handedBack.count(message.localId);
            const qsizetype copies = received->count(message.localId);
            QStringList places;
            for (int stream : streams)
                places.append(QString::number(stream));
            const QString seen = QStringLiteral("%1: written on streams [%2], handed back %3 times, received %4 times")
                                     .arg(message.body, places.join(QLatin1Char(' ')))
                                     .arg(handedBack)
                                     .arg(copies);
            // Once a stream at most, and on a later stream only after the copy before it came back
            // unacknowledged; bob gets no copy that was not written.
            QVERIFY2(std::adjacent_find(streams.cbegin(), streams.cend()) == streams.cend(), qPrintable(seen));
            QVERIFY2(streams.size() <= 1 + handedBack, qPrintable(seen));
            QVERIFY2(copies >= 1 && copies <= streams.size(), qPrintable(seen));
        }
        if (delivered)
            QCOMPARE(received->count(one.localId), qsizetype(2));
    }

    // alice writes while offline and quits; when she starts again her encryption road is up only
    // after the session's outbox flush has tried those messages without it. They go out once it
    // is up, not with her next session.
    void messagesQueuedWhileTheEncryptionStartsGoOutOnceItIsUp()
    {
        TestServer server;
        QVERIFY2(server.start(serviceServerOptions({QStringLiteral("ari"), QStringLiteral("bea")})),
                 qPrintable(server.errorString()));
        ServiceDevice<LateBootstrapService> alice(server, QStringLiteral("ari"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("bea"), QStringLiteral("desk"));
        alice.start();
        alice.connect();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.encryptionUp() && bob.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(alice.seesDevices(bob.bare(), 1) && bob.seesDevices(alice.bare(), 1), kWait);
        await(alice.service->sendMessage(bob.bare(), QStringLiteral("before")));
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()), QStringList{QStringLiteral("in:before")}, kWait);

        alice.stop();
        alice.start();
        QStringList expected{QStringLiteral("in:before")};
        for (int i = 0; i < 3; ++i) {
            expected.append(QStringLiteral("in:offline %1").arg(i));
            await(alice.service->sendMessage(bob.bare(), QStringLiteral("offline %1").arg(i)));
        }
        // The program starts again: the messages wait in the store's outbox alone.
        alice.start();
        alice.service->refusalsBeforeBootstrap = 3;
        alice.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.encryptionUp(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()), expected, kWait);
    }
};

QTEST_GUILESS_MAIN(TestE2eSendOrderServer)
#include "test_e2e_send_order_server.moc"
