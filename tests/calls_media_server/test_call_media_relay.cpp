// Two calls' media with peer-to-peer turned off: every candidate either side offers is a relay
// on the harness's coturn, reached with REST credentials whose parts webrtcbin only takes
// percent-escaped ("expiry:name" has a colon, the base64 password ends in "="), and the test
// tone still crosses both ways.

#include "calls_media/call_media_ends.h"

#include "test_turn_server.h"

#include <QDateTime>
#include <QTest>

using namespace varnel::test::calls;
using varnel::test::await;
using varnel::test::TestTurnServer;
using varnel::test::waitUntil;

// Skips the whole run when its surroundings are missing, then drives two ends in one process
// through a local TURN server: credentials, negotiation, connection, sound, and last a check of
// the candidates gathered on the way.
class TestCallMediaRelay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void relayOnly();
};

// QSKIP here, before the first test, skips every test of the class instead of failing it.
void TestCallMediaRelay::initTestCase()
{
    if (!varnel::test::insideLoopbackNetns())
        QSKIP(qPrintable(QStringLiteral("needs a network namespace with only loopback up: ") +
                         varnel::test::loopbackNetnsUnavailableReason()));
    if (!TestTurnServer::isAvailable())
        QSKIP("coturn's turnserver is not installed (scripts/setup installs it)");
}

void TestCallMediaRelay::relayOnly()
{
    // Declared before the two ends, so it is destroyed after them.
    TestTurnServer turn;
    QVERIFY2(turn.start({.secret = QStringLiteral("relay-only secret")}), qPrintable(turn.errorString()));
    // The expiry is in epoch seconds and becomes part of the username: at 1700000000 it is
    // 1700003600, giving "1700003600:alice".
    const qint64 expiry = QDateTime::currentSecsSinceEpoch() + 3600;
    const varnel::test::TurnRestCredentials credentials =
        varnel::test::turnRestCredentials(turn.secret(), QStringLiteral("alice"), expiry);
    const QList<IceServer> servers{IceServer{{turn.uri()}, credentials.username, credentials.password}};

    QList<Heard> heard;
    End caller(QStringLiteral("caller"), &heard);
    End callee(QStringLiteral("callee"), &heard);
    pair(caller, callee);
    // The first flag is allowP2p, false on both ends; the second is asCaller, true on this one
    // only.
    await(caller.media->initialize(false, true, servers, false));
    await(callee.media->initialize(false, false, servers, false));
    negotiate(caller, callee);

    QVERIFY2(waitUntil([&] { return caller.connected() && callee.connected(); }),
             qPrintable(QStringLiteral("no connection through the relay; coturn said:\n") +
                        QString::fromUtf8(turn.log().right(2000))));
    // A connection alone doesn't prove that sound flows, so both peaks must exceed the threshold
    // in the same check.
    QVERIFY(waitUntil([&] { return caller.lastPeakDb > kHeardDb && callee.lastPeakDb > kHeardDb; }));

    for (const End *end : {&caller, &callee}) {
        // With no candidates the loop below would check nothing and pass.
        QVERIFY2(!end->candidates.isEmpty(), qPrintable(end->label_));
        for (const QString &line : end->candidates)
            QVERIFY2(line.contains(u" typ relay"), qPrintable(end->label_ + QStringLiteral(": ") + line));
    }
    caller.dispose();
    callee.dispose();
}

QTEST_GUILESS_MAIN(TestCallMediaRelay)
#include "test_call_media_relay.moc"
