// Calls between two real parties: each is a signed-in XmppService against a throwaway Prosody
// with the product's modules, with its own call controller and session, and media that sends a
// 440 Hz tone and listens on loopback. A call proposes, rings, proceeds and negotiates over the
// server; the tone crosses both ways; both sides show the same call key and verify it through
// the encrypted fingerprints. The TURN credentials come from the server's module for the
// harness's coturn, and with peer-to-peer turned off the call goes through its relay only. The
// callee may answer before the offer reached it (it comes from the archive then), and every way
// a call ends leaves the right entry in both logs: a ringing call has no time-out of its own, so
// an unanswered call is the caller's "canceled" and the callee's "missed".

#include "calls_session_server/call_party.h"
#include "support/server_available.h"
#include "test_turn_server.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::calls;
using varnel::test::calls::kHeardDb;
using varnel::test::calls::OfferDrop;
using varnel::test::calls::Party;
using varnel::test::calls::WatchedLink;

namespace {

// Generous: encryption bootstraps of several services and media start-up on a loaded machine.
constexpr std::chrono::milliseconds kWait{30000};

QString outcomeName(const std::optional<varnel::calls::CallOutcome> &outcome)
{
    return outcome ? toString(*outcome) : QStringLiteral("none");
}

} // namespace

class TestCallsSessionServer : public QObject {
    Q_OBJECT

    TestTurnServer turn_;
    TestServer server_;

private slots:
    void initTestCase()
    {
        if (!insideLoopbackNetns())
            QSKIP(qPrintable(QStringLiteral("needs a network namespace with only loopback up: ") +
                             loopbackNetnsUnavailableReason()));
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
        QStringList users;
        for (const char *name : {"alice", "bob",  "carol", "dave", "erin", "frank", "gina", "hank", "ivan", "judy",
                                 "karl",  "lena", "mia",   "nick", "olga", "pete",  "quin", "rita", "sven", "tina"})
            users.append(QString::fromLatin1(name));
        TestServerOptions options = serviceServerOptions(users);
        // With coturn the calls get a relay too; without it they go peer to peer on loopback.
        if (TestTurnServer::isAvailable()) {
            QVERIFY2(turn_.start(), qPrintable(turn_.errorString()));
            options.globalSettings << QStringLiteral("varnel_turn_secret = \"%1\"").arg(turn_.secret())
                                   << QStringLiteral("varnel_turn_uris = { \"%1\" }").arg(turn_.uri())
                                   << QStringLiteral("varnel_turn_ttl = 600");
        }
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    // propose -> ringing -> proceed -> offer and answer -> audio both ways, the same verified key
    // on both sides, and a hang-up that both log as completed.
    void callConnectsBothWays_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("callee");
        QTest::addColumn<bool>("offerLate");
        QTest::addColumn<bool>("relayOnly");
        QTest::newRow("the offer comes live") << "alice"
                                              << "bob" << false << false;
        QTest::newRow("answer pressed before the offer: it comes from the archive") << "carol"
                                                                                    << "dave" << true << false;
        QTest::newRow("peer-to-peer turned off: only through the TURN relay") << "olga"
                                                                              << "pete" << false << true;
    }

    void callConnectsBothWays()
    {
        QFETCH(QString, caller);
        QFETCH(QString, callee);
        QFETCH(bool, offerLate);
        QFETCH(bool, relayOnly);
        if (relayOnly && !turn_.isRunning())
            QSKIP("coturn's turnserver is not installed (scripts/setup installs it)");
        Party a(server_, caller);
        Party b(server_, callee);
        if (relayOnly) {
            a.settings.setCallPrefs(CallPrefsData().withAllowP2p(false));
            b.settings.setCallPrefs(CallPrefsData().withAllowP2p(false));
        }
        QVERIFY(waitUntil([&] { return a.ready() && b.ready(); }, kWait));
        QVERIFY(waitUntil([&] { return a.device.encryptionUp() && b.device.encryptionUp(); }, kWait));
        QVERIFY(waitUntil([&] { return a.device.seesDevices(b.bare()) && b.device.seesDevices(a.bare()); }, kWait));
        b.link->dropOffers = offerLate ? OfferDrop::live : OfferDrop::none;

        await(a.session->call(b.peer()));
        QVERIFY2(waitUntil([&] { return b.state().isIncomingRinging(); }, kWait), "the call did not ring");
        QCOMPARE(b.state().peer.jid(), a.bare());
        QVERIFY(waitUntil([&] { return a.link->kinds().contains(CallSignalKind::ringing); }, kWait));
        if (offerLate)
            QVERIFY(waitUntil([&] { return b.link->droppedOffers == 1; }, kWait));

        await(b.session->answer());
        QVERIFY2(
            waitUntil([&] { return a.state().status == CallStatus::active && b.state().status == CallStatus::active; },
                      kWait),
            "the call did not become active on both sides");
        QVERIFY2(waitUntil([&] { return a.heardDb > kHeardDb && b.heardDb > kHeardDb; }, kWait),
                 qPrintable(QStringLiteral("tone not heard: %1 dB at the caller, %2 dB at the callee")
                                .arg(a.heardDb)
                                .arg(b.heardDb)));

        // The signals went in their order.
        const QList<CallSignalKind> callerHeard = a.link->kinds();
        QVERIFY(callerHeard.indexOf(CallSignalKind::ringing) < callerHeard.indexOf(CallSignalKind::proceed));
        QVERIFY(callerHeard.indexOf(CallSignalKind::proceed) < callerHeard.indexOf(CallSignalKind::answer));
        QVERIFY(b.link->kinds().startsWith(CallSignalKind::propose));
        if (offerLate) {
            QCOMPARE(b.link->historyAsked, 1);
            bool archivedOffer = false;
            for (const WatchedLink::Heard &h : b.link->heard)
                archivedOffer = archivedOffer || (h.signal.kind == CallSignalKind::offer && h.fromArchive);
            QVERIFY2(archivedOffer, "the offer did not come from the archive");
        }

        // Each side derives the key from both SDP fingerprints and verifies it with the other's
        // encrypted fingerprint.
        QVERIFY2(waitUntil([&] { return a.state().safetyVerified && b.state().safetyVerified; }, kWait),
                 "the call key was not verified on both sides");
        QCOMPARE(a.state().safetyKey.size(), 4);
        QCOMPARE(a.state().safetyKey, b.state().safetyKey);

        // Each side asked its server for TURN credentials once, for this call's media.
        if (turn_.isRunning()) {
            for (const Party *party : {&a, &b}) {
                QCOMPARE(party->link->fetchedTurn.size(), 1);
                QVERIFY2(party->link->fetchedTurn.first(), qPrintable(party->bare() + QStringLiteral(": none")));
                QCOMPARE(party->link->fetchedTurn.first()->urls, QStringList{turn_.uri()});
            }
        }
        // Without peer-to-peer every candidate either side offered is a relay on coturn.
        if (relayOnly) {
            for (const Party *receiver : {&a, &b}) {
                const QStringList lines = receiver->link->candidateLines();
                QVERIFY2(!lines.isEmpty(), qPrintable(receiver->bare() + QStringLiteral(" heard no candidate")));
                for (const QString &line : lines)
                    QVERIFY2(line.contains(u" typ relay"),
                             qPrintable(receiver->bare() + QStringLiteral(" heard ") + line));
            }
        }

        a.session->end();
        QVERIFY(waitUntil([&] { return b.state().isEnded(); }, kWait));
        QCOMPARE(outcomeName(a.lastOutcome()), toString(varnel::calls::CallOutcome::completed));
        QCOMPARE(outcomeName(b.lastOutcome()), toString(varnel::calls::CallOutcome::completed));
        QCOMPARE(a.cubit.log().size(), 1);
        QCOMPARE(b.cubit.log().size(), 1);
    }

    // A call that never connects: what each side's log keeps, with the other party as its peer
    // and no duration.
    void callEndsBeforeItConnects_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<QString>("callerLog");
        QTest::addColumn<QString>("calleeLog");
        QTest::newRow("the callee declines") << "decline" << QStringList{"erin", "frank"} << "declined"
                                             << "declined";
        QTest::newRow("the caller hangs up while it rings") << "cancel" << QStringList{"gina", "hank"} << "canceled"
                                                            << "missed";
        QTest::newRow("nobody answers: it rings past every timer until the caller gives up")
            << "missed" << QStringList{"quin", "rita"} << "canceled"
            << "missed";
        QTest::newRow("the callee answers but the offer never reaches it: the wait runs out")
            << "no-offer" << QStringList{"sven", "tina"} << "canceled"
            << "missed";
        QTest::newRow("the callee's account goes while it rings")
            << "sign-out" << QStringList{"ivan", "judy"} << "canceled"
            << "missed";
        QTest::newRow("the callee is busy with another call")
            << "busy" << QStringList{"karl", "lena", "mia"} << "declined"
            << "none";
    }

    void callEndsBeforeItConnects()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, users);
        QFETCH(QString, callerLog);
        QFETCH(QString, calleeLog);
        Party a(server_, users.at(0));
        Party b(server_, users.at(1));
        std::unique_ptr<Party> other;
        if (how == u"busy")
            other = std::make_unique<Party>(server_, users.at(2));
        QVERIFY(waitUntil([&] { return a.ready() && b.ready() && (!other || other->ready()); }, kWait));
        if (how == u"no-offer")
            b.link->dropOffers = OfferDrop::all;

        if (other) {
            await(other->session->call(b.peer()));
            QVERIFY(waitUntil([&] { return b.state().isIncomingRinging(); }, kWait));
        }
        await(a.session->call(b.peer()));
        if (!other)
            QVERIFY(waitUntil(
                [&] { return b.state().isIncomingRinging() && a.link->kinds().contains(CallSignalKind::ringing); },
                kWait));

        if (how == u"decline") {
            b.session->decline();
        } else if (how == u"cancel") {
            a.session->end();
        } else if (how == u"missed") {
            // Both controllers and sessions run on their own clocks: an hour passes on each, and
            // nothing of the call falls due.
            a.clock.advance(std::chrono::hours(1));
            b.clock.advance(std::chrono::hours(1));
            QCOMPARE(toString(a.state().status), toString(CallStatus::ringing));
            QVERIFY(a.state().active);
            QVERIFY(b.state().isIncomingRinging());
            QVERIFY(a.cubit.log().isEmpty() && b.cubit.log().isEmpty());
            a.session->end();
        } else if (how == u"no-offer") {
            QVERIFY(waitUntil([&] { return b.link->droppedOffers == 1; }, kWait));
            QCoro::Task<> answering = b.session->answer();
            QCOMPARE(toString(b.state().status), toString(CallStatus::connecting));
            // The archive page the answer asked for holds the offer too; it is kept back as well.
            QVERIFY(waitUntil([&] { return b.link->historyAsked == 1 && b.link->droppedOffers == 2; }, kWait));
            QVERIFY(!b.state().isEnded());
            b.clock.advance(CallSession::kOfferWait);
            await(answering);
            QVERIFY(b.state().isEnded());
            QVERIFY2(waitUntil(
                         [&] {
                             for (const WatchedLink::Heard &h : a.link->heard) {
                                 if (h.signal.kind == CallSignalKind::terminate)
                                     return h.signal.reason == QStringLiteral("failed");
                             }
                             return false;
                         },
                         kWait),
                     "the caller did not hear terminate \"failed\"");
        } else if (how == u"sign-out") {
            await(b.session->dispose());
        }

        QVERIFY2(waitUntil([&] { return a.state().isEnded(); }, kWait), "the caller's call did not end");
        QCOMPARE(a.lastEntry(), QStringLiteral("%1 outgoing %2 0").arg(callerLog, b.bare()));
        QCOMPARE(a.cubit.log().size(), 1);
        if (calleeLog != u"none") {
            QVERIFY(waitUntil([&] { return b.state().isEnded(); }, kWait));
            QCOMPARE(b.lastEntry(), QStringLiteral("%1 incoming %2 0").arg(calleeLog, a.bare()));
            QCOMPARE(b.cubit.log().size(), 1);
        } else {
            QCOMPARE(b.lastEntry(), QStringLiteral("none"));
        }
        if (other) {
            // The call that was there rings on, untouched.
            QVERIFY(b.state().isIncomingRinging());
            QCOMPARE(b.state().peer.jid(), other->bare());
            other->session->end();
            QVERIFY(waitUntil([&] { return b.state().isEnded(); }, kWait));
        }
    }
};

QTEST_GUILESS_MAIN(TestCallsSessionServer)
#include "test_calls_session_server.moc"
