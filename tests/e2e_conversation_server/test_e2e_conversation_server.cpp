// People talking end-to-end encrypted: what one device sends reaches every other device of both
// accounts decrypted exactly once, receipts and read markers come back the same way, and what a
// peer forges changes nothing.

#include "conversation_rig.h"
#include "support/server_available.h"

using namespace varnel;
using namespace varnel::test;
using namespace varnel::test::conversation;

class TestE2eConversationServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
        QVERIFY2(server_.start(sharedServerOptions()), qPrintable(server_.errorString()));
    }

    // mona's stream ends while her first message to nick is still being encrypted (right after
    // the key claim). The message must not count as sent on a stream that is gone: it stays in
    // the outbox, goes out on the next session, and reaches nick once.
    void messageFinishedAfterTheStreamEndedGoesOutOnTheNextOne()
    {
        Device mona(server_, QStringLiteral("mona"), QStringLiteral("desk"));
        Device nick(server_, QStringLiteral("nick"), QStringLiteral("desk"));
        mona.connect();
        nick.connect();
        QTRY_VERIFY_WITH_TIMEOUT(mona.ready() && nick.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(mona.seesDevices(nick.bare(), 1), kWait);
        mona.states.clear();

        const ChatMessage sent = send(mona, nick, QStringLiteral("across the cut"));
        // The cut happened: mona's session ended and came back.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::ranges::any_of(mona.states, [](const XmppEvent &e) { return e.type == XmppEventType::disconnected; }),
            kWait);
        QTRY_COMPARE_WITH_TIMEOUT(nick.bodies(mona.bare()), QStringList{QStringLiteral("in:across the cut")}, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(mona.status(sent.localId) >= 1, kWait);
        // Settled: a later message arrives after it, and nothing came twice.
        send(mona, nick, QStringLiteral("after the cut"));
        QTRY_COMPARE_WITH_TIMEOUT(
            nick.bodies(mona.bare()),
            (QStringList{QStringLiteral("in:across the cut"), QStringLiteral("in:after the cut")}), kWait);
    }

    // alice and bob exchange messages; each is stored once, decrypted, and the receipt and the
    // read marker bring the sender's row to delivered and then displayed. A message sent while
    // the recipient is away arrives from the archive, decrypted once.
    void twoPeopleTalk()
    {
        Device alice(server_, QStringLiteral("alice"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("bob"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));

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
        QTRY_COMPARE_WITH_TIMEOUT(
            alice.bodies(bob.bare()),
            (QStringList{QStringLiteral("out:hello bob <3 & more"), QStringLiteral("in:hi alice")}), kWait);
        alice.service->readMarks().markRead(bob.bare(), reply.localId);
        QTRY_COMPARE_WITH_TIMEOUT(bob.status(reply.localId), 2, kWait);

        // Away: the messages wait in the archive and are decrypted once on the way back, more of
        // them than one pass of the drain takes.
        bob.stop();
        QStringList expected{QStringLiteral("in:hello bob <3 & more"), QStringLiteral("out:hi alice")};
        ChatMessage missed;
        for (int n = 1; n <= 45; ++n) {
            const QString body = QStringLiteral("while you were away %1").arg(n);
            missed = send(alice, bob, body);
            expected.append(QStringLiteral("in:") + body);
        }
        QTRY_VERIFY_WITH_TIMEOUT(alice.status(missed.localId) >= 1, kWait);
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(bob.ready(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()).size(), expected.size(), kWait);
        QTest::qWait(300);
        // The archive stamps to the second, so only the set is certain, not the order within it.
        QStringList seen = bob.bodies(alice.bare());
        seen.sort();
        expected.sort();
        QCOMPARE(seen, expected);
    }

    // A second device of carol that holds the recovery phrase joins her account: it publishes a
    // list with both devices, sees her own sent message decrypted (the carbon), and dave's reply.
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
        QTRY_COMPARE_WITH_TIMEOUT(dave.bodies(carolDesk.bare()), QStringList{QStringLiteral("in:from the desk")},
                                  kWait);
        QTRY_COMPARE_WITH_TIMEOUT(carolPhone.bodies(dave.bare()), QStringList{QStringLiteral("out:from the desk")},
                                  kWait);
        QCOMPARE(carolPhone.messages(dave.bare()).first().localId, sent.localId);

        send(dave, carolDesk, QStringLiteral("to both"));
        QTRY_COMPARE_WITH_TIMEOUT(carolDesk.bodies(dave.bare()),
                                  (QStringList{QStringLiteral("out:from the desk"), QStringLiteral("in:to both")}),
                                  kWait);
        QTRY_COMPARE_WITH_TIMEOUT(carolPhone.bodies(dave.bare()),
                                  (QStringList{QStringLiteral("out:from the desk"), QStringLiteral("in:to both")}),
                                  kWait);
    }

    // A message to someone who has never published a device list waits in the outbox and goes
    // out once the first list of that person arrives.
    void messageWaitsForThePeersFirstDeviceList()
    {
        Device erin(server_, QStringLiteral("erin"), QStringLiteral("desk"));
        erin.connect();
        QTRY_VERIFY_WITH_TIMEOUT(erin.ready(), kWait);
        Device frank(server_, QStringLiteral("frank"), QStringLiteral("desk"));
        const ChatMessage early = await(erin.service->sendMessage(frank.bare(), QStringLiteral("are you there?")));
        // The attempt looked for frank's list and subscribed to it.
        QTRY_VERIFY_WITH_TIMEOUT(erin.e2e().deviceLists().isSubscribed(frank.bare()), kWait);
        QTest::qWait(200);
        QCOMPARE(erin.status(early.localId), 0);
        QCOMPARE(await(erin.e2e().peerHasDevice(frank.bare())), false);

        frank.connect();
        QTRY_VERIFY_WITH_TIMEOUT(frank.ready(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(frank.bodies(erin.bare()), QStringList{QStringLiteral("in:are you there?")}, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(erin.status(early.localId) >= 1, kWait);
    }

    // What a peer forges changes nothing: an encrypted payload wrapped in a carbon that the peer
    // (not the own server) sent is not queued, and a message whose id is the local id of a message
    // in another conversation does not restamp that message.
    void forgeriesChangeNothing()
    {
        Device gina(server_, QStringLiteral("gina"), QStringLiteral("desk"));
        Device hank(server_, QStringLiteral("hank"), QStringLiteral("desk"));
        gina.connect();
        hank.connect();
        QTRY_VERIFY_WITH_TIMEOUT(gina.ready() && hank.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(gina.seesDevices(hank.bare(), 1) && hank.seesDevices(gina.bare(), 1), kWait);

        // gina's message to someone else, confirmed by the server's archive id.
        const QString carol = QStringLiteral("carol@") + server_.domain();
        const ChatMessage other = await(gina.service->sendMessage(carol, QStringLiteral("for carol only")));
        const std::optional<ChatMessage> otherBefore = gina.byLocalId(other.localId);
        QVERIFY(otherBefore);

        // A carbon forged by hank, claiming carol sent gina an encrypted message.
        const qint64 ginaDevice = *gina.e2e().deviceId();
        const QString encrypted =
            e2e::buildEncryptedElement({e2e::E2eRecipientPayload{QStringLiteral("AAAA"), ginaDevice, 0}}, 77)
                .toString();
        const QString forged =
            QStringLiteral("<message to=\"%1\" type=\"chat\" id=\"forged-1\"><received xmlns=\"urn:xmpp:carbons:2\">"
                           "<forwarded xmlns=\"urn:xmpp:forward:0\"><message xmlns=\"jabber:client\" from=\"%2/x\" "
                           "to=\"%1\" type=\"chat\" id=\"c-1\"><origin-id xmlns=\"urn:xmpp:sid:0\" id=\"c-1\"/>%3"
                           "</message></forwarded></received></message>")
                .arg(gina.bare(), carol, encrypted);
        hank.service->sendRaw(forged);

        // hank reuses the id of gina's message to carol for a real message of his own.
        const QString id = other.localId;
        const QString envelope =
            e2e::buildEnvelope(QStringLiteral("<body>same id</body>"), hank.bare(), id, e2e::E2eKind::msg, gina.bare(),
                               QDateTime::currentMSecsSinceEpoch());
        QVERIFY(await(hank.e2e().sendEnvelope(envelope, id, gina.bare())));
        QTRY_COMPARE_WITH_TIMEOUT(gina.bodies(hank.bare()), QStringList{QStringLiteral("in:same id")}, kWait);

        QVERIFY(gina.messages(carol).size() == 1);
        const std::optional<ChatMessage> otherAfter = gina.byLocalId(other.localId);
        QVERIFY(otherAfter);
        QCOMPARE(gina.messages(carol).first().stanzaId, otherBefore->stanzaId);
        QCOMPARE(gina.messages(carol).first().timestamp, otherBefore->timestamp);
        QCOMPARE(gina.messages(carol).first().body, QStringLiteral("for carol only"));
        QVERIFY(await(gina.db->getPendingInbound()).isEmpty());
    }

    // The receiving service stops after the ciphertext was queued and before the drain ran; the
    // next run on the same store decrypts it once.
    void messageQueuedBeforeAStopArrivesOnce()
    {
        Device alice(server_, QStringLiteral("ivan"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("judy"), QStringLiteral("desk"));
        alice.connect();
        bob.drainDelay = std::chrono::hours(1); // the drain never comes in this run
        bob.stop();
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready() && bob.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(alice.seesDevices(bob.bare(), 1), kWait);

        const int before = bob.messages(alice.bare()).size();
        const ChatMessage queued = send(alice, bob, QStringLiteral("queued, then stopped"));
        QTRY_VERIFY_WITH_TIMEOUT(!await(bob.db->getPendingInbound()).isEmpty(), kWait);
        QCOMPARE(bob.messages(alice.bare()).size(), before);
        bob.stop();

        bob.drainDelay = E2eManager::kDrainDelay;
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(bob.ready(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(bob.messages(alice.bare()).size(), before + 1, kWait);
        QTest::qWait(300);
        int copies = 0;
        for (const ChatMessage &m : bob.messages(alice.bare()))
            copies += m.localId == queued.localId ? 1 : 0;
        QCOMPARE(copies, 1);
        QVERIFY(await(bob.db->getPendingInbound()).isEmpty());
    }

    // The drain's pause gathers a burst of ciphertexts into one pass, and runs from the pass
    // before: a message that finds the drain quiet has waited for the transport's poll already
    // and is read at once, while the one right behind it waits for the next pass. bob's service
    // timers run on a clock that moves only when the test says.
    void quietDrainReadsAMessageAtOnce()
    {
        ManualClock clock;
        Device alice(server_, QStringLiteral("oscar"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("pia"), QStringLiteral("desk"), &clock);
        alice.connect();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready() && bob.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(alice.seesDevices(bob.bare(), 1), kWait);
        // Whatever drain bob's start ran lies a whole pause behind.
        clock.advance(E2eManager::kDrainDelay * 2);

        const ChatMessage first = send(alice, bob, QStringLiteral("first"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.byLocalId(first.localId), kWait);

        const ChatMessage second = send(alice, bob, QStringLiteral("right behind"));
        QTRY_VERIFY_WITH_TIMEOUT(!await(bob.db->getPendingInbound()).isEmpty(), kWait);
        QVERIFY(!bob.byLocalId(second.localId));
        clock.advance(E2eManager::kDrainDelay);
        QTRY_VERIFY_WITH_TIMEOUT(bob.byLocalId(second.localId), kWait);
        QCOMPARE(bob.bodies(alice.bare()),
                 (QStringList{QStringLiteral("in:first"), QStringLiteral("in:right behind")}));
    }
};

QTEST_GUILESS_MAIN(TestE2eConversationServer)
#include "test_e2e_conversation_server.moc"
