// What a device missed comes from the archive: every message reads once, in its place beside the
// live ones, and later walks over the same messages keep the places they were given.

#include "conversation_rig.h"
#include "support/server_available.h"

using namespace varnel;
using namespace varnel::test;
using namespace varnel::test::conversation;

class TestE2eCatchUpServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
    }

    void archivedMessageReadsAfterLiveOnes()
    {
        TestServer server;
        TestServerOptions options = serviceServerOptions({QStringLiteral("mia"), QStringLiteral("ned")});
        options.smacksHibernationTime = 1;
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("mia"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("ned"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));

        const auto gate = std::make_shared<sorvo::Completion<bool>>();
        bob.service->archiveGate = gate;
        const int sessionsBefore = int(std::count_if(bob.states.cbegin(), bob.states.cend(), [](const XmppEvent &e) {
            return e.type == XmppEventType::connected;
        }));
        QVERIFY(bob.service->client()->transport().connection().native()->testDropConnection());
        const ChatMessage away = send(alice, bob, QStringLiteral("while you were away"));
        // bob's back-off outlasts the server's hibernation: a fresh session, caught up only later.
        QTRY_VERIFY_WITH_TIMEOUT(std::count_if(bob.states.cbegin(), bob.states.cend(),
                                               [](const XmppEvent &e) { return e.type == XmppEventType::connected; }) >
                                     sessionsBefore,
                                 kWait);
        QVERIFY(!bob.byLocalId(away.localId));

        const auto arrived = [&bob](const QString &localId) {
            if (bob.byLocalId(localId))
                return true;
            for (const InboundCiphertext &row : await(bob.db->getPendingInbound())) {
                if (row.dedupeKey.endsWith(QLatin1Char('|') + localId))
                    return true;
            }
            return false;
        };
        QStringList expected{QStringLiteral("before"), away.body};
        for (int n = 1; n <= 8; ++n) {
            const ChatMessage live = send(alice, bob, QStringLiteral("live %1").arg(n));
            expected.append(live.body);
            QTRY_VERIFY_WITH_TIMEOUT(arrived(live.localId), kWait);
            const QString answer = QStringLiteral("answer %1").arg(n);
            send(bob, alice, answer);
            QTRY_VERIFY_WITH_TIMEOUT(alice.bodies(bob.bare()).contains(QStringLiteral("in:") + answer), kWait);
        }
        gate->complete(true);
        const auto read = [&bob, &alice] {
            QStringList out;
            for (const ChatMessage &m : bob.messages(alice.bare())) {
                if (!m.isOutgoing)
                    out.append(m.body + QLatin1Char(' ') + m.decryptState);
            }
            // The archive stamps to the second, so only the set is certain, not the order in it.
            out.sort();
            return out;
        };
        QStringList wanted;
        for (const QString &body : expected)
            wanted.append(body + QStringLiteral(" ok"));
        wanted.sort();
        QTRY_COMPARE_WITH_TIMEOUT(read(), wanted, kWait);
        // Every queued row is gone once the drain has settled.
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }

    // The server keeps no offline store, so all that bob missed comes from his catch-up's archive
    // pages, each served newest first, and a burst puts dozens of messages in one second of the
    // archive's stamps. Taken newest first, the oldest of such a second would lie further behind
    // than the 40 message keys a session keeps, and could never be read.
    void catchUpFromTheArchiveAloneReadsEveryMessage()
    {
        TestServer server;
        QVERIFY2(server.start(archiveOnlyOptions(QStringLiteral("olga"), QStringLiteral("piet"))),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("olga"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("piet"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));

        bob.stop();
        // Fifty on their way at a time, as a burst goes out.
        constexpr int kSent = 300;
        constexpr int kInFlight = 50;
        QStringList wanted{QStringLiteral("before ok")};
        for (int first = 0; first < kSent; first += kInFlight) {
            std::vector<QCoro::Task<ChatMessage>> sending;
            for (int i = first; i < first + kInFlight; ++i) {
                wanted.append(QStringLiteral("burst %1 ok").arg(i));
                sending.push_back(alice.service->sendMessage(bob.bare(), QStringLiteral("burst %1").arg(i)));
            }
            for (QCoro::Task<ChatMessage> &task : sending)
                await(std::move(task));
        }
        wanted.sort();

        bob.start();
        bob.connect();
        const auto read = [&bob, &alice] {
            QStringList out;
            for (const ChatMessage &m : bob.messages(alice.bare())) {
                if (!m.isOutgoing)
                    out.append(m.body + QLatin1Char(' ') + m.decryptState);
            }
            out.sort();
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(read(), wanted, 3 * kWait);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }

    // While a catch-up holds the drain, the rows its walk has queued or moved to the archive's
    // place are read as the walk reports how far it got, oldest first; a message that came live
    // carries this machine's clock until the walk places it, and waits.
    void heldDrainReadsWhatTheWalkPlaced()
    {
        TestServer server;
        QVERIFY2(server.start(archiveOnlyOptions(QStringLiteral("xena"), QStringLiteral("yuri"))),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("xena"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("yuri"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        // From before anything was said: the walk places every row bob queues from here on.
        const QString since = ArchiveSync::isoUtc(QDateTime::currentMSecsSinceEpoch() - 1000);
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));
        const QStringList before = bob.bodies(alice.bare());
        const auto pending = [&bob] {
            QStringList ids;
            for (const InboundCiphertext &row : await(bob.db->getPendingInbound()))
                ids.append(e2e::originIdOfDedupeKey(row.dedupeKey));
            return ids;
        };

        bob.e2e().holdDrainForCatchUp();
        const ChatMessage first = send(alice, bob, QStringLiteral("first"));
        const ChatMessage second = send(alice, bob, QStringLiteral("second"));
        QTRY_VERIFY_WITH_TIMEOUT(pending().contains(first.localId) && pending().contains(second.localId), kWait);
        // Nothing the walk has placed yet.
        await(bob.e2e().runDrain());
        QVERIFY(!bob.byLocalId(first.localId) && !bob.byLocalId(second.localId));

        ArchiveHistoryRequest walk;
        walk.since = since;
        walk.catchUp = true;
        QVERIFY(await(bob.service->archiveSync().requestHistory(walk)));
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()),
                                  (before + QStringList{QStringLiteral("in:first"), QStringLiteral("in:second")}),
                                  kWait);

        const ChatMessage third = send(alice, bob, QStringLiteral("third"));
        QTRY_VERIFY_WITH_TIMEOUT(pending().contains(third.localId), kWait);
        // Not even a reach beyond its stamp lets it pass: the stamp is this machine's clock.
        bob.e2e().catchUpReached(std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max());
        QTRY_VERIFY_WITH_TIMEOUT(!bob.e2e().draining(), kWait);
        await(bob.e2e().runDrain());
        QVERIFY(!bob.byLocalId(third.localId));

        bob.e2e().catchUpEnded();
        QTRY_COMPARE_WITH_TIMEOUT(
            bob.bodies(alice.bare()),
            (before + QStringList{QStringLiteral("in:first"), QStringLiteral("in:second"), QStringLiteral("in:third")}),
            kWait);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }

    // bob comes back to a burst of alice's messages, most of them archived within one second.
    // His start's catch-up places them; then further walks meet the same messages: a one-page
    // walk forward (as a hole's read, or a walk the connection ended after a page), and the
    // chat's opening. Their pages number the rows anew; the places the catch-up gave stay, and
    // the messages read in the order sent.
    void laterWalksKeepThePlacesTheCatchUpGave()
    {
        TestServer server;
        QVERIFY2(server.start(archiveOnlyOptions(QStringLiteral("kim"), QStringLiteral("lou"))),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("kim"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("lou"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));

        bob.stop();
        QStringList expected = bob.bodies(alice.bare());
        std::vector<QCoro::Task<ChatMessage>> sending;
        for (int i = 0; i < ArchiveSync::kPageSize + 10; ++i) {
            expected.append(QStringLiteral("in:away %1").arg(i));
            sending.push_back(alice.service->sendMessage(bob.bare(), QStringLiteral("away %1").arg(i)));
        }
        for (QCoro::Task<ChatMessage> &task : sending)
            await(std::move(task));

        bob.start();
        bob.connect();
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()), expected, 3 * kWait);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
        const auto placesOf = [&bob, &alice] {
            QStringList places;
            for (const ChatMessage &m : bob.messages(alice.bare()))
                places.prepend(QStringLiteral("%1 %2/%3").arg(m.body).arg(m.timestamp % 100000).arg(m.arrivalSeq));
            return places.join(QStringLiteral(", "));
        };
        const QString placed = placesOf();

        const qint64 first = bob.messages(alice.bare()).constLast().timestamp;
        ArchiveHistoryRequest onePage;
        onePage.chatJid = alice.bare();
        onePage.since = ArchiveSync::isoUtc(first);
        onePage.maxPages = 1;
        await(bob.service->archiveSync().requestHistory(onePage));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.e2e().taking(), kWait);
        QVERIFY2(bob.bodies(alice.bare()) == expected, qPrintable(placed + QStringLiteral("\nnow: ") + placesOf()));

        ArchiveHistoryRequest opening;
        opening.chatJid = alice.bare();
        opening.since = ArchiveSync::isoUtc(*await(bob.db->latestTimestamp(alice.bare(), true)));
        QVERIFY(await(bob.service->archiveSync().requestHistory(opening)));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.e2e().taking(), kWait);
        QVERIFY2(bob.bodies(alice.bare()) == expected, qPrintable(placed + QStringLiteral("\nnow: ") + placesOf()));
    }

    // What bob reads from the archive is confirmed once, by a marker for the newest message he
    // read, which alice finds in her own archive when she is back; a live message gets its
    // receipt.
    void caughtUpMessagesAreConfirmedOnceAndLiveOnesEach()
    {
        TestServer server;
        QVERIFY2(server.start(archiveOnlyOptions(QStringLiteral("rosa"), QStringLiteral("theo"))),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("rosa"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("theo"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));

        // alice writes while bob is away, and is away herself when he reads it from the archive.
        bob.stop();
        QStringList away;
        for (int i = 0; i < 5; ++i)
            away.append(send(alice, bob, QStringLiteral("away %1").arg(i)).localId);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(away.cbegin(), away.cend(), [&](const QString &id) { return alice.status(id) >= 1; }), kWait);
        alice.stop();
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(away.cbegin(), away.cend(), [&](const QString &id) { return bool(bob.byLocalId(id)); }), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);

        // Back, alice reads her own archive too, where the marker bob sent waits for her; a
        // message sent now comes live and is confirmed.
        alice.start();
        QStringList confirmed;
        QObject::connect(alice.service.get(), &XmppService::events, alice.service.get(),
                         [&confirmed](const XmppEvent &event) {
                             if (event.type == XmppEventType::delivered)
                                 confirmed.append(event.id.value_or(QString()));
                         });
        alice.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready(), kWait);
        const ChatMessage live = send(alice, bob, QStringLiteral("live"));
        // The marker names the newest message bob had read: the last of alice's may still have
        // been on its way when she stopped, and reached him only once she was back.
        const auto awayConfirmed = [&] {
            return std::count_if(confirmed.cbegin(), confirmed.cend(),
                                 [&](const QString &id) { return away.contains(id); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(awayConfirmed() >= 1 && confirmed.contains(live.localId), 3 * kWait);
        QCOMPARE(awayConfirmed(), 1);
        QCOMPARE(confirmed.count(live.localId), 1);
        QCOMPARE(confirmed.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestE2eCatchUpServer)
#include "test_e2e_catch_up_server.moc"
