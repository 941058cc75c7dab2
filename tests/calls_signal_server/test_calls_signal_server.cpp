// Call signalling between real services through a throwaway Prosody with the product's modules,
// and TURN credentials from that server against the harness's coturn. Each device is a real
// XmppService with its own store and key store; everything stays on loopback (and, run by ctest,
// inside a network namespace with only loopback).

#include "service_device.h"
#include "support/server_available.h"
#include "test_turn_server.h"

#include "varnel/calls/call_signal.h"
#include "varnel/calls/turn_credentials.h"
#include "varnel/e2e/e2e_envelope.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;
using varnel::calls::CallSignal;
using varnel::calls::CallSignaling;
using varnel::calls::CallSignalKind;

namespace {

// Generous: encryption bootstraps of several services on a loaded machine.
constexpr std::chrono::milliseconds kWait{30000};

// A device that keeps every call signal its service hands on, decoded.
struct Device : ServiceDevice<CountingService> {
    struct Received {
        IncomingCallSignal incoming;
        CallSignal signal;
    };
    QList<Received> received;

    Device(const TestServer &testServer, QString name, QString res)
        : ServiceDevice(testServer, std::move(name), std::move(res))
    {
        start();
        QObject::connect(service.get(), &XmppService::callSignals, service.get(),
                         [this](const IncomingCallSignal &incoming) {
                             const std::optional<CallSignal> signal = CallSignaling::decode(incoming);
                             QVERIFY(signal);
                             received.append({incoming, *signal});
                         });
    }

    bool ready() const { return bootstrapEnded() && service->catchUps >= 1; }

    void send(const CallSignal &signal, const QString &to)
    {
        service->sendSignal(CallSignaling::encode(signal, bare(), to));
    }

    QList<CallSignal> decoded() const
    {
        QList<CallSignal> out;
        for (const Received &r : received)
            out.append(r.signal);
        return out;
    }
};

CallSignal signalOf(CallSignalKind kind, const QString &session, int n)
{
    CallSignal signal;
    signal.kind = kind;
    signal.id = QStringLiteral("%1-%2").arg(session).arg(n);
    signal.session = session;
    switch (kind) {
    case CallSignalKind::offer:
    case CallSignalKind::answer:
        signal.sdp = QStringLiteral("v=0\no=- 1 2 IN IP4 127.0.0.1\na=x:<&>\"'\n");
        break;
    case CallSignalKind::candidate:
        signal.candidate = QStringLiteral("candidate:1 1 UDP 2122 127.0.0.1 5000 typ host");
        signal.mid = QStringLiteral("0");
        signal.mline = 0;
        break;
    case CallSignalKind::reject:
        signal.reason = QStringLiteral("busy");
        break;
    case CallSignalKind::terminate:
        signal.reason = QStringLiteral("success");
        break;
    default:
        break;
    }
    return signal;
}

} // namespace

class TestCallsSignalServer : public QObject {
    Q_OBJECT

    TestTurnServer turn_;
    TestServer server_;
    QString turnSkip_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
        TestServerOptions options = serviceServerOptions({"alice", "bob", "carol", "dave", "erin", "frank"});
        // coturn only where its traffic cannot leave loopback.
        turnSkip_ = loopbackNetnsUnavailableReason();
        if (turnSkip_.isEmpty() && !TestTurnServer::isAvailable())
            turnSkip_ = QStringLiteral("turnserver is not installed (scripts/setup installs coturn)");
        if (turnSkip_.isEmpty()) {
            QVERIFY2(turn_.start(), qPrintable(turn_.errorString()));
            options.globalSettings << QStringLiteral("varnel_turn_secret = \"%1\"").arg(turn_.secret())
                                   << QStringLiteral("varnel_turn_uris = { \"%1\" }").arg(turn_.uri())
                                   << QStringLiteral("varnel_turn_ttl = 600");
        }
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    // Every plain kind alice's service sends reaches bob's call-signal stream in order, decoded
    // as sent, from alice; alice's other device sees copies of what she sent, naming bob as the
    // peer and her own account as the sender.
    void signalsReachThePeerWithTheirSender()
    {
        Device alice(server_, QStringLiteral("alice"), QStringLiteral("desk"));
        Device alicePhone(server_, QStringLiteral("alice"), QStringLiteral("phone"));
        Device bob(server_, QStringLiteral("bob"), QStringLiteral("desk"));
        alice.connect();
        alicePhone.connect();
        bob.connect();
        QVERIFY(waitUntil([&] { return alice.ready() && alicePhone.ready() && bob.ready(); }, kWait));

        QList<CallSignal> sent;
        int n = 0;
        for (int kind = 0; kind <= int(CallSignalKind::terminate); ++kind) {
            if (CallSignalKind(kind) == CallSignalKind::fingerprint)
                continue; // only ever encrypted
            sent.append(signalOf(CallSignalKind(kind), QStringLiteral("sess-a"), ++n));
            alice.send(sent.last(), bob.bare());
        }
        QVERIFY(waitUntil([&] { return bob.received.size() >= sent.size(); }, kWait));
        QCOMPARE(bob.decoded(), sent);
        for (const Device::Received &r : bob.received) {
            QCOMPARE(r.incoming.peerJid, alice.bare());
            QCOMPARE(r.incoming.senderJid, alice.bare());
            QVERIFY(!r.incoming.sentCarbon && !r.incoming.fromArchive && !r.incoming.encrypted);
        }

        QVERIFY(waitUntil([&] { return alicePhone.received.size() >= sent.size(); }, kWait));
        QCOMPARE(alicePhone.decoded(), sent);
        for (const Device::Received &r : alicePhone.received) {
            QCOMPARE(r.incoming.peerJid, bob.bare());
            QCOMPARE(r.incoming.senderJid, alice.bare());
            QVERIFY(r.incoming.sentCarbon);
        }
        // None of it became a chat message.
        QCOMPARE(bob.messages(alice.bare()).size(), 0);
        QCOMPARE(alicePhone.messages(bob.bare()).size(), 0);
        QCOMPARE(alice.received.size(), 0);
    }

    // The fingerprint travels only inside an encrypted envelope and arrives marked so. Call
    // content that does not read (a document type here) is refused before it leaves, and the
    // next signal still arrives.
    void fingerprintArrivesEncrypted()
    {
        Device carol(server_, QStringLiteral("carol"), QStringLiteral("desk"));
        Device dave(server_, QStringLiteral("dave"), QStringLiteral("desk"));
        carol.connect();
        dave.connect();
        QVERIFY(waitUntil([&] { return carol.encryptionUp() && dave.encryptionUp(); }, kWait));
        QVERIFY(waitUntil([&] { return carol.seesDevices(dave.bare()) && dave.seesDevices(carol.bare()); }, kWait));

        QVERIFY(
            !await(carol.e2e().sendSignalNow(QStringLiteral("<!DOCTYPE x><fingerprint xmlns=\"urn:varnel:call:0\"/>"),
                                             e2e::E2eKind::call, dave.bare())));
        carol.service->sendCallFingerprint(dave.bare(), QStringLiteral("sess-c"), QStringLiteral("ab12cd"));
        QVERIFY(waitUntil([&] { return !dave.received.isEmpty(); }, kWait));
        QCOMPARE(dave.received.size(), 1);
        const Device::Received &got = dave.received.first();
        QCOMPARE(got.signal.kind, CallSignalKind::fingerprint);
        QCOMPARE(got.signal.session, QStringLiteral("sess-c"));
        QCOMPARE(got.signal.value, QStringLiteral("ab12cd"));
        QCOMPARE(got.incoming.peerJid, carol.bare());
        QCOMPARE(got.incoming.senderJid, carol.bare());
        QVERIFY(got.incoming.encrypted);
    }

    // Signals kept by the archive come back from an archive page with their real senders: the
    // peer's as the peer's, the account's own as the account's.
    void archivedSignalsKeepTheirSender()
    {
        Device erin(server_, QStringLiteral("erin"), QStringLiteral("desk"));
        Device frank(server_, QStringLiteral("frank"), QStringLiteral("desk"));
        erin.connect();
        frank.connect();
        QVERIFY(waitUntil([&] { return erin.ready() && frank.ready(); }, kWait));

        const CallSignal propose = signalOf(CallSignalKind::propose, QStringLiteral("sess-e"), 1);
        const CallSignal offer = signalOf(CallSignalKind::offer, QStringLiteral("sess-e"), 2);
        const CallSignal candidate = signalOf(CallSignalKind::candidate, QStringLiteral("sess-e"), 3);
        const CallSignal ringing = signalOf(CallSignalKind::ringing, QStringLiteral("sess-e"), 4);
        erin.send(propose, frank.bare());
        erin.send(offer, frank.bare());
        erin.send(candidate, frank.bare());
        QVERIFY(waitUntil([&] { return frank.received.size() >= 3; }, kWait));
        frank.send(ringing, erin.bare());
        QVERIFY(waitUntil([&] { return erin.received.size() >= 1; }, kWait));

        frank.received.clear();
        await(frank.service->refreshCallHistory(erin.bare()));
        QVERIFY(waitUntil([&] { return frank.received.size() >= 4; }, kWait));
        QHash<QString, Device::Received> byId;
        for (const Device::Received &r : frank.received) {
            QVERIFY(r.incoming.fromArchive);
            QVERIFY(!r.incoming.sentCarbon && !r.incoming.encrypted);
            byId.insert(r.signal.id, r);
        }
        QCOMPARE(byId.size(), 4);
        for (const CallSignal &fromErin : {propose, offer, candidate}) {
            QCOMPARE(byId.value(fromErin.id).signal, fromErin);
            QCOMPARE(byId.value(fromErin.id).incoming.senderJid, erin.bare());
            QCOMPARE(byId.value(fromErin.id).incoming.peerJid, erin.bare());
        }
        QCOMPARE(byId.value(ringing.id).signal, ringing);
        QCOMPARE(byId.value(ringing.id).incoming.senderJid, frank.bare());
    }

    // The server's TURN credentials open an allocation on the harness's coturn.
    void turnCredentialsAllocateARelay()
    {
        if (!turnSkip_.isEmpty())
            QSKIP(qPrintable(turnSkip_));
        Device alice(server_, QStringLiteral("alice"), QStringLiteral("turn"));
        alice.connect();
        QVERIFY(waitUntil([&] { return alice.service->isSessionReady(); }, kWait));

        calls::TurnCredentialsService service = calls::TurnCredentialsService::forXmpp(*alice.service);
        const std::optional<calls::TurnCredentials> credentials = await(service.fetch());
        QVERIFY(credentials);
        QCOMPARE(credentials->urls, QStringList{turn_.uri()});
        QCOMPARE(credentials->ttl, 600);
        QVERIFY(credentials->username.endsWith(QStringLiteral(":alice")));
        QVERIFY(!credentials->toString().contains(credentials->credential));

        const TurnAllocation allocation =
            turnAllocate(turn_.host(), turn_.port(), credentials->username, credentials->credential);
        QVERIFY2(allocation.allocated, qPrintable(allocation.errorReason));
        QCOMPARE(allocation.relayedAddress, QHostAddress(QHostAddress::LocalHost));

        // The same user with another password is refused: the server's secret is what counts.
        const TurnAllocation forged =
            turnAllocate(turn_.host(), turn_.port(), credentials->username,
                         turnRestCredentials(QStringLiteral("guess"), QStringLiteral("alice"),
                                             credentials->username.section(':', 0, 0).toLongLong())
                             .password);
        QCOMPARE(forged.errorCode, 401);
    }

    // A server without a TURN secret hands out nothing, and the call goes on without a relay.
    void turnWithoutASecretGivesNone()
    {
        TestServer bare;
        QVERIFY2(bare.start(serviceServerOptions({"gina"})), qPrintable(bare.errorString()));
        Device gina(bare, QStringLiteral("gina"), QStringLiteral("desk"));
        gina.connect();
        QVERIFY(waitUntil([&] { return gina.service->isSessionReady(); }, kWait));
        calls::TurnCredentialsService service = calls::TurnCredentialsService::forXmpp(*gina.service);
        QCOMPARE(await(service.fetch()), std::nullopt);
        QVERIFY(bare.log().contains("calls get no TURN relay"));
    }
};

QTEST_GUILESS_MAIN(TestCallsSignalServer)
#include "test_calls_signal_server.moc"
