// The service's connection over the scripted transport: one client per service, the
// start-of-session sequence in its order (with the seams of the later layers), drops and the
// back-off, the watchdog, authentication failure, resume and disconnect.

#include "service_rig.h"

#include "sorvo/log/log_capture.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;

// The tests play the server. The rig feeds frames and transport state codes in, takeSent() gives
// back what the service wrote, rig.states lists the connection states it announced, and trace
// lists the steps its later layers were asked to run. Tests often clear rig.states after the
// set-up, so that the comparison covers only what the event under test caused. Time moves only
// through the rig, as in the scheduler's own tests.
class TestServiceConnection : public QObject {
    Q_OBJECT

    // Answers the roster request the session start sent (`request`) with the given items.
    static void answerRoster(ServiceRig &rig, const QString &request, const QString &items,
                             const QString &type = QStringLiteral("result"))
    {
        // Checked first, so that a changed start sequence fails here with the actual frame instead
        // of later as a missing answer.
        QVERIFY2(request.contains(QStringLiteral("<query xmlns=\"jabber:iq:roster\"/>")) &&
                     request.contains(QStringLiteral("type=\"get\"")),
                 qPrintable(request));
        // Takes what follows the first id=" up to the next quote: a request with id="q7" gives q7.
        // The reply must carry this id, since XMPP matches an iq answer to its request by it.
        const QString id = request.section(QStringLiteral("id=\""), 1).section('"', 0, 0);
        // The arg() overload with several strings fills the places in one pass, so a percent sign
        // inside the items is not taken for a place of its own.
        rig.receive(QStringLiteral("<iq type='%1' id='%2'><query xmlns='jabber:iq:roster'>%3</query></iq>")
                        .arg(type, id, items));
        rig.pump(200); // the library's send queue goes out on its poll
    }

private slots:
    void connectTwiceMakesOneClientAndOneResource()
    {
        ServiceRig rig;
        // Building the service makes no client; the first connect() does. The second connect()
        // must find and keep that one, or the account would go online under two resources.
        QVERIFY(!rig.service->clientCreated());
        await(rig.service->connect());
        sorvo::Sorvo *first = rig.service->client();
        await(rig.service->connect());
        QCOMPARE(rig.service->client(), first);
        QCOMPARE(rig.service->resourceJid(), QStringLiteral("alice@localhost/r1"));
        QCOMPARE(rig.fake.transports().front()->host, QByteArray("localhost"));
        QCOMPARE(rig.fake.transports().front()->port, quint16(5280));
    }

    void startOfSessionRunsInOrder()
    {
        ServiceRig rig;
        // Two stored conversations: one with a contact and one with the account's own address.
        // Only the first may be subscribed to later. They are stored before the session starts
        // because the start reads them.
        ChatSession bob;
        bob.remoteJid = QStringLiteral("bob@localhost");
        await(rig.db->upsertSession(bob));
        ChatSession self;
        self.remoteJid = QStringLiteral("alice@localhost");
        await(rig.db->upsertSession(self));

        rig.open();
        // Makes the deletions step wait until the test completes it. It must be in place before
        // negotiate(), which sets the catch-up chain going.
        rig.service->holdDeletions = std::make_shared<sorvo::Completion<bool>>();
        rig.negotiate();
        QVERIFY(rig.service->isSessionReady());

        const QStringList sent = rig.takeSent();
        // The size is checked before the frames are indexed, so a short list fails with its
        // contents printed.
        QVERIFY2(sent.size() >= 3, qPrintable(sent.join('\n')));
        QCOMPARE(sent[0], QStringLiteral("<presence xmlns='jabber:client'/>"));
        // The frame is compared by its start and its end because the id between them is generated.
        QVERIFY2(sent[1].startsWith(QStringLiteral("<iq xmlns='jabber:client' type=\"set\" id=\"")),
                 qPrintable(sent[1]));
        QVERIFY(sent[1].endsWith(QStringLiteral("\"><enable xmlns=\"urn:xmpp:carbons:2\"/></iq>")));
        // The roster is read first; with nothing in it, every stored conversation is subscribed
        // again, never the account itself.
        QCOMPARE(sent.size(), 3);
        answerRoster(rig, sent[2], QString());
        QCOMPARE(rig.takeSent(),
                 (QStringList{"<presence xmlns='jabber:client' to=\"bob@localhost\" type=\"subscribe\"/>"}));
        QCOMPARE(rig.states, (QStringList{"reconnecting", "connected"}));

        // The bootstrap runs beside the catch-up chain; the chain waits for each step.
        QCOMPARE(rig.service->trace, (QStringList{"bootstrap", "deletions"}));
        // Until here the archive and flush steps had not run, which shows that the chain waits for
        // the deletions. Completing the step lets the rest follow in order.
        rig.service->holdDeletions->complete(true);
        rig.pump();
        QCOMPARE(rig.service->trace, (QStringList{"bootstrap", "deletions", "deletions done", "archive", "flush"}));

        // A second session starts the chain again but not the bootstrap.
        rig.service->holdDeletions.reset();
        // The stream drops, 2000 ms pass as the first back-off after a lost session, and the new
        // stream is opened and negotiated. No hold is set this time, so the chain runs through
        // without waiting.
        rig.receiveState(0);
        rig.advance(2000);
        rig.receive(kFramingOpen);
        rig.negotiate();
        // Skips the five entries of the first session. Neither "bootstrap" nor "deletions done"
        // appears, the latter because only a held step records it.
        QCOMPARE(rig.service->trace.mid(5), (QStringList{"deletions", "archive", "flush"}));
    }

    void resubscriptionAsksOnlyWhereTheRosterLacksIt_data()
    {
        QTest::addColumn<QString>("reply"); // the roster reply's type and items
        QTest::addColumn<QStringList>("asked");
        // In alphabetical order, because the test sorts the collected names before it compares
        // them.
        const QStringList everyone{"bob", "carol", "dave", "erin"};
        QTest::newRow("empty roster: everyone") << "result|" << everyone;
        // Bob and carol are already subscribed to, and for dave a request is pending. "from" means
        // that erin sees the account's presence but not the reverse, so she is the only one asked.
        QTest::newRow("subscribed to or asked: left alone")
            << "result|<item jid='bob@localhost' subscription='both'/><item jid='carol@localhost' subscription='to'/>"
               "<item jid='dave@localhost' subscription='none' ask='subscribe'/>"
               "<item jid='erin@localhost' subscription='from'/>"
            << QStringList{"erin"};
        // If the roster cannot be read, nothing is known about the subscriptions, and the service
        // asks as if the roster were empty.
        QTest::newRow("roster refused: everyone") << "error|" << everyone;
    }

    void resubscriptionAsksOnlyWhereTheRosterLacksIt()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, asked);
        ServiceRig rig;
        for (const char *peer : {"bob", "carol", "dave", "erin"}) {
            ChatSession session;
            session.remoteJid = QString::fromLatin1(peer) + QStringLiteral("@localhost");
            await(rig.db->upsertSession(session));
        }
        rig.open();
        rig.negotiate();
        const QStringList sent = rig.takeSent();
        // Presence, carbons and the roster request. No subscription may be among them, because the
        // choice depends on the roster answer.
        QVERIFY2(sent.size() == 3, qPrintable(sent.join('\n')));
        // The row packs the reply as type|items: the part before the first bar is the iq type, the
        // rest are the items, which may be empty.
        answerRoster(rig, sent[2], reply.section('|', 1), reply.section('|', 0, 0));
        QStringList subscribed;
        for (const QString &frame : rig.takeSent()) {
            QVERIFY2(frame.endsWith(QStringLiteral("@localhost\" type=\"subscribe\"/>")), qPrintable(frame));
            // The namespace is in single quotes, so the first double-quoted text is the address:
            // to="erin@localhost" gives erin.
            subscribed << frame.section('"', 1, 1).section('@', 0, 0);
        }
        // The order of the requests is no part of the rule, only who is asked.
        subscribed.sort();
        QCOMPARE(subscribed, asked);
    }

    void dropAfterSessionBacksOffFromTwoSeconds()
    {
        sorvo::LogCapture capture;
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.states.clear();
        // Kept for the check after the back-off, where a new attempt may show as a second
        // transport or as another connect call on the same one.
        const int connects = rig.native()->connectCalls;
        rig.receiveState(0); // disconnected
        QVERIFY(!rig.service->isSessionReady());
        // The end of the session is announced before the reconnect, so a listener sees the
        // connection go down first.
        QCOMPARE(rig.states, (QStringList{"disconnected", "reconnecting"}));
        QCOMPARE(rig.service->reconnect().pendingDelay(), std::optional(std::chrono::milliseconds(2000)));
        QVERIFY(capture.hookTexts().contains(
            QStringLiteral("info [reconnect] transport drop state=disconnected hadSession=true forced=false")));

        // One millisecond before the back-off ends there must still be a single transport.
        rig.advance(1999);
        QCOMPARE(rig.fake.transports().size(), std::size_t(1));
        rig.advance(1);
        // A new attempt: a fresh native connection, watched by the watchdog.
        QVERIFY(rig.fake.transports().size() == 2 || rig.native()->connectCalls > connects);
        QVERIFY(rig.service->reconnect().watchdogPending());

        // It fails; the next attempts wait 4 s, then 8 s. The library reports a failed attempt
        // as connectionFailure and then disconnected: one failure, one step.
        rig.receiveState(5);
        rig.receiveState(0);
        // Step 1 after the lost session. Had the second report of the same failure counted as
        // well, this would be 8000.
        QCOMPARE(rig.service->reconnect().pendingDelay(), std::optional(std::chrono::milliseconds(4000)));
        rig.advance(4000);
        rig.receiveState(5);
        // The failure after the 4 s wait is step 2, so the count goes on although none of these
        // attempts reached a session.
        QCOMPARE(rig.service->reconnect().pendingDelay(), std::optional(std::chrono::milliseconds(8000)));
    }

    // However the server ends the stream, the session is over and the reconnect path runs: no
    // send may go into a stream that is gone while the service believes it is up.
    void serverEndingTheStreamEndsTheSession_data()
    {
        QTest::addColumn<QStringList>("frames");
        const QString close = QStringLiteral("<close xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>");
        const QString conflict = QStringLiteral(
            "<stream:error xmlns:stream='http://etherx.jabber.org/streams'><conflict "
            "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/><text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>"
            "Replaced by new connection</text></stream:error>");
        QTest::newRow("close element") << QStringList{close};
        // Two frames that each end the stream on their own. Together they must still count as a
        // single drop.
        QTest::newRow("conflict, then close") << QStringList{conflict, close};
        QTest::newRow("stream error without a close") << QStringList{conflict};
        // The same stream namespace, but declared as the default instead of bound to a prefix. The
        // error has to be recognised by its namespace, not by how the tag is written.
        QTest::newRow("stream error without a namespace prefix")
            << QStringList{QStringLiteral("<error xmlns='http://etherx.jabber.org/streams'><system-shutdown "
                                          "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></error>")};
    }

    void serverEndingTheStreamEndsTheSession()
    {
        QFETCH(QStringList, frames);
        sorvo::LogCapture capture;
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.states.clear();
        // The number of transports before the stream ends; exactly one more is expected after the
        // back-off.
        const std::size_t instances = rig.fake.transports().size();
        for (const QString &frame : frames)
            rig.receive(frame);
        QVERIFY(!rig.service->isSessionReady());
        QCOMPARE(rig.states, (QStringList{"disconnected", "reconnecting"}));
        // Still step 0 in every row. For conflict and close together, a second count would have
        // moved the wait to 4000.
        QCOMPARE(rig.service->reconnect().pendingDelay(), std::optional(std::chrono::milliseconds(2000)));
        QVERIFY(capture.hookTexts().contains(
            QStringLiteral("info [reconnect] transport drop state=killed hadSession=true forced=false")));

        rig.advance(2000);
        QCOMPARE(rig.fake.transports().size(), instances + 1);
        QVERIFY(rig.service->reconnect().watchdogPending());
        // The new transport is taken through the opening and negotiation again, which proves that
        // the service can hold a session after this kind of ending.
        rig.receive(kFramingOpen);
        rig.negotiate();
        QVERIFY(rig.service->isSessionReady());
        // filter() matches part of a line, so this catches the message whatever stands around it.
        // It would show that something was sent after the transport was gone.
        QVERIFY(capture.hookTexts().filter(QStringLiteral("native transport is null")).isEmpty());
    }

    // The library gives up a stream itself (killed): the same.
    void libraryAbortEndsTheSession()
    {
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.states.clear();
        // Called on the library's transport, not on the service. XmppService::disconnect() would
        // stop the reconnects, while here they have to start.
        rig.transport().disconnect(false);
        rig.pump();
        QVERIFY(!rig.service->isSessionReady());
        QCOMPARE(rig.states, (QStringList{"disconnected", "reconnecting"}));
        QCOMPARE(rig.service->reconnect().pendingDelay(), std::optional(std::chrono::milliseconds(2000)));
    }

    // The server refused to resume the old stream and closed this one (Prosody does both when
    // the old stream's queue overflowed). The library forgot that stream, so the service starts a
    // fresh session at once, outside the back-off, and shows no connection error for it.
    void refusedResumptionStartsAfreshAtOnceWithoutAnError()
    {
        ServiceRig rig;
        rig.open();
        // There is no negotiate() before this: the refusal arrives while the stream is still being
        // set up, so no session is lost.
        rig.states.clear();
        const std::size_t instances = rig.fake.transports().size();
        // The refusal has to come before the close, since it is what marks the following close as
        // expected. A close without it, as in the test of the server ending the stream, is
        // announced and backed off.
        rig.transport().emitEvent(sorvo::kSmResumeRefusedEvent);
        rig.receive(QStringLiteral("<close xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>"));
        QVERIFY(!rig.states.contains(QStringLiteral("disconnected")));
        // A delay of 0 is not the same as no delay: the reconnect is pending on the clock and
        // starts when the clock next runs, not inside the handling of the close.
        QCOMPARE(rig.service->reconnect().pendingDelay(), std::optional(std::chrono::milliseconds(0)));
        // Advancing by 0 moves no time but runs what is already due.
        rig.advance(0);
        QCOMPARE(rig.fake.transports().size(), instances + 1);
        QVERIFY(rig.service->reconnect().watchdogPending());
        // The immediate restart uses up no back-off step, so a failure of the fresh attempt starts
        // the schedule from the beginning.
        QCOMPARE(rig.service->reconnect().attempt(), 0);

        // The fresh attempt fails like any other: that one is shown and backed off.
        rig.receiveState(5);
        QVERIFY(rig.states.contains(QStringLiteral("disconnected")));
        // Step 0 without a session before it, hence 250 ms and not 2000.
        QCOMPARE(rig.service->reconnect().pendingDelay(), std::optional(std::chrono::milliseconds(250)));
    }

    // A retry while a stream is still up replaces it: its end is no drop of its own.
    void retryOverALiveStreamIsOneAttempt()
    {
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.states.clear();
        // The retry replaces the running stream, whose end then reaches the service as a transport
        // event. If that counted as a drop, a back-off would be armed beside the attempt that is
        // already under way.
        rig.service->retryConnect();
        rig.pump();
        QVERIFY(!rig.service->isSessionReady());
        QVERIFY(!rig.service->reconnect().reconnectPending());
        QVERIFY(rig.service->reconnect().watchdogPending());
        // The order is the reverse of a drop: the retry announces itself first, and the end of the
        // old stream follows without a second "reconnecting".
        QCOMPARE(rig.states, (QStringList{"reconnecting", "disconnected"}));
    }

    void otherTransportStatesChangeNothing_data()
    {
        QTest::addColumn<int>("code");
        // The numbers are the transport's own state codes. 0 and 5, used elsewhere in this class,
        // are the disconnected and connection failure codes that count as drops.
        QTest::newRow("connecting") << 1;
        QTest::newRow("connected") << 2;
        QTest::newRow("tls success") << 3;
        QTest::newRow("reconnecting") << 6;
    }

    void otherTransportStatesChangeNothing()
    {
        QFETCH(int, code);
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.states.clear();
        rig.receiveState(code);
        // The session has to survive these reports: nothing is announced and no reconnect is
        // armed.
        QVERIFY(rig.service->isSessionReady());
        QVERIFY(rig.states.isEmpty());
        QVERIFY(!rig.service->reconnect().reconnectPending());
    }

    void watchdogGivesUpAConnectWithoutSession()
    {
        sorvo::LogCapture capture;
        ServiceRig rig;
        // connect() without the opening frame or negotiation, so the attempt hangs with neither a
        // session nor a failure. Only the watchdog can end it.
        await(rig.service->connect());
        rig.pump();
        rig.states.clear();
        rig.advance(11999);
        QVERIFY(rig.states.isEmpty());
        rig.advance(1);
        // There is no "disconnected" here, because no session was lost and the transport reported
        // no drop.
        QCOMPARE(rig.states, QStringList{"reconnecting"});
        QCOMPARE(rig.service->reconnect().pendingDelay(), std::optional(std::chrono::milliseconds(250)));
        QVERIFY(capture.hookTexts().contains(QStringLiteral(
            "warning [reconnect] connect watchdog fired — no session after 12s, forcing backoff reconnect")));
    }

    void retryStartsAtOnceAndCountsFromZero()
    {
        ServiceRig rig;
        await(rig.service->connect());
        rig.pump();
        // Ends on the watchdog exactly, so the 250 ms back-off is armed but has not run out. The
        // connect checked below can therefore come only from the retry.
        rig.advance(12000); // watchdog: back-off armed
        QVERIFY(rig.service->reconnect().reconnectPending());
        rig.states.clear();
        const std::size_t handles = rig.fake.transports().size();
        rig.service->retryConnect();
        rig.pump();
        QVERIFY(!rig.service->reconnect().reconnectPending());
        QVERIFY(rig.service->reconnect().watchdogPending());
        QCOMPARE(rig.service->reconnect().attempt(), 0);
        QCOMPARE(rig.states, QStringList{"reconnecting"});
        // The new attempt may use a fresh transport or call connect again on the present one;
        // either counts as started.
        QVERIFY(rig.fake.transports().size() > handles || rig.native()->connectCalls > 1);
    }

    void refusedCredentialsAreReportedOnce()
    {
        ServiceRig rig;
        rig.open();
        // Raised on the stream before a session exists, as when the server refuses the login.
        rig.transport().emitEvent(sorvo::kFailedAuthenticationEvent, QStringLiteral("not-authorized"));
        rig.pump();
        // The states are not cleared in this test, so the first entry belongs to the connect
        // itself. One "authFailed" follows, with no "disconnected" beside it.
        QCOMPARE(rig.states, (QStringList{"reconnecting", "authFailed"}));
    }

    void disconnectStopsReconnecting()
    {
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        await(rig.service->disconnect());
        rig.pump();
        QVERIFY(!rig.service->isSessionReady());
        // Disconnecting also reaches the encryption layer, which records this step in the trace.
        QVERIFY(rig.service->trace.contains(QStringLiteral("encryption timers")));
        rig.states.clear();
        // A late failure after the user's disconnect. It is still announced as "disconnected", but
        // it must not arm a back-off.
        rig.receiveState(5);
        // Longer than the 30 s ceiling and the 12 s watchdog together, so a reconnect timer left
        // behind would have run by now.
        rig.advance(60000);
        QVERIFY(!rig.service->reconnect().reconnectPending());
        QVERIFY(!rig.service->reconnect().watchdogPending());
        QCOMPARE(rig.states, QStringList{"disconnected"});
    }

    void resumeForcesAFreshConnectAndItsDropIsNotBackedOff()
    {
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.states.clear();
        rig.service->onSystemResume();
        rig.pump();
        // The resume also asks for the push inbox. The entry serves below to count how many
        // resumes were accepted.
        QVERIFY(rig.service->trace.contains(QStringLiteral("push inbox")));
        rig.advance(1000);
        rig.service->onSystemResume(); // within 2 s: ignored
        rig.pump();
        QCOMPARE(rig.service->trace.count(QStringLiteral("push inbox")), 1);
        // The drop falls into the short time after the accepted resume in which the end of the old
        // stream is expected, so no back-off is armed.
        rig.receiveState(0); // the old stream goes, 1 s after the resume
        QVERIFY(!rig.service->reconnect().reconnectPending());
        QVERIFY(!rig.states.contains(QStringLiteral("reconnecting")) ||
                rig.states.first() != QStringLiteral("reconnecting"));
    }

    void waitersGetTheNextSession()
    {
        ServiceRig rig;
        rig.open();
        bool done = false;
        bool result = false;
        // The lambda captures nothing and takes pointers as parameters: parameters are kept in the
        // coroutine's frame, while captures would live only as long as the lambda object. The done
        // flag is separate because result is false both before the wait ends and when it ends
        // without a session.
        auto waiting = [](XmppService *service, bool *done, bool *result) -> QCoro::Task<> {
            *result = co_await service->waitUntilSession();
            *done = true;
        };
        waiting(rig.service.get(), &done, &result);
        // Without a limit the wait has to outlast two minutes with no session; only the session
        // that follows may end it.
        rig.advance(120000);
        QVERIFY(!done);
        rig.negotiate();
        QVERIFY(done);
        QVERIFY(result);
    }
};

QTEST_GUILESS_MAIN(TestServiceConnection)
#include "test_service_connection.moc"
