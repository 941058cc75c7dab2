// Two calls' media in one process, connected to each other over loopback only: the offer and
// answer go across directly, candidates too. Each side sends a 440 Hz test tone and must hear
// the other's; the connection states come in order; both sides read the same pair of DTLS
// fingerprints; the low-data cap reaches the encoder on both sides; mute silences the sender.
// A call disposed while it negotiates says nothing more, however late its pipeline reports, to
// whoever holds the next call's callbacks.
//
// Runs inside a network namespace with only loopback (tests/server/in-loopback-netns.sh); skips
// itself where none could be made.

#include "calls_media/call_media_ends.h"

#include "varnel/calls/call_sdp.h"

#include <QNetworkInterface>
#include <QTest>

#include <memory>

using namespace varnel::calls;
using namespace varnel::test::calls;
using varnel::test::await;
using varnel::test::settle;
using varnel::test::waitUntil;

namespace {

bool onlyLoopback()
{
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) && !flags.testFlag(QNetworkInterface::IsLoopBack))
            return false;
    }
    return true;
}

} // namespace

class TestCallMedia : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void callConnects_data();
    void callConnects();
    void muteSilencesTheSender();
    void disposedCallStaysSilent();
    void operationsAfterDisposeFail();
};

void TestCallMedia::initTestCase()
{
    if (!onlyLoopback()) {
        const QString why = qEnvironmentVariable("VARNEL_LOOPBACK_NETNS_UNAVAILABLE", QStringLiteral("not in one"));
        QSKIP(qPrintable(QStringLiteral("needs a network namespace with only loopback up, so no call traffic leaves "
                                        "the machine (tests/server/in-loopback-netns.sh, as root): ") +
                         why));
    }
}

void TestCallMedia::callConnects_data()
{
    QTest::addColumn<bool>("callerLowData");
    QTest::addColumn<bool>("calleeLowData");
    QTest::addColumn<int>("callerBitrate");
    QTest::addColumn<int>("calleeBitrate");
    QTest::newRow("full rate both ways") << false << false << 64000 << 64000;
    QTest::newRow("low data on the caller caps the callee too") << true << false << 24000 << 24000;
    QTest::newRow("low data on the callee caps the caller too") << false << true << 24000 << 24000;
}

void TestCallMedia::callConnects()
{
    QFETCH(bool, callerLowData);
    QFETCH(bool, calleeLowData);
    QFETCH(int, callerBitrate);
    QFETCH(int, calleeBitrate);

    QList<Heard> heard;
    End caller(QStringLiteral("caller"), &heard);
    End callee(QStringLiteral("callee"), &heard);
    pair(caller, callee);
    await(caller.media->initialize(true, true, {}, callerLowData));
    await(callee.media->initialize(true, false, {}, calleeLowData));

    const QString offer = await(caller.media->createOffer());
    QCOMPARE(offer.contains(u"maxaveragebitrate=24000"), callerLowData);
    await(callee.media->setRemoteOffer(offer));
    const QString answer = await(callee.media->createAnswer());
    // webrtcbin answers with the offer's Opus parameters, so a capped offer gets a capped answer.
    QCOMPARE(answer.contains(u"maxaveragebitrate=24000"), callerLowData || calleeLowData);
    await(caller.media->setRemoteAnswer(answer));

    // The call key's inputs: each side reads the other's certificate from the SDP. (GStreamer
    // makes one certificate per process, so here both sides have the same.)
    QVERIFY(caller.media->localFingerprint().has_value());
    QVERIFY(callee.media->localFingerprint().has_value());
    QCOMPARE(caller.media->localFingerprint(), fingerprintFromSdp(offer));
    QCOMPARE(caller.media->remoteFingerprint(), callee.media->localFingerprint());
    QCOMPARE(callee.media->remoteFingerprint(), caller.media->localFingerprint());

    QVERIFY2(waitUntil([&] { return caller.connected() && callee.connected(); }), "ICE and DTLS did not connect");
    QVERIFY2(waitUntil([&] { return caller.lastPeakDb > kHeardDb && callee.lastPeakDb > kHeardDb; }),
             qPrintable(QStringLiteral("tone not heard: caller %1 dB, callee %2 dB")
                            .arg(caller.lastPeakDb)
                            .arg(callee.lastPeakDb)));

    for (const End *end : {&caller, &callee}) {
        QStringList states = names(end->states);
        if (states.value(0) == u"new")
            states.removeFirst();
        QCOMPARE(states, (QStringList{QStringLiteral("connecting"), QStringLiteral("connected")}));
    }
    QCOMPARE(caller.media->sendBitrate(), callerBitrate);
    QCOMPARE(callee.media->sendBitrate(), calleeBitrate);

    caller.dispose();
    callee.dispose();
}

void TestCallMedia::muteSilencesTheSender()
{
    QList<Heard> heard;
    End caller(QStringLiteral("caller"), &heard);
    End callee(QStringLiteral("callee"), &heard);
    pair(caller, callee);
    await(caller.media->initialize(true, true, {}, false));
    await(callee.media->initialize(true, false, {}, false));
    negotiate(caller, callee);
    QVERIFY(waitUntil([&] { return callee.lastPeakDb > kHeardDb; }));

    await(caller.media->setMuted(true));
    QVERIFY2(waitUntil([&] { return callee.lastPeakDb < kSilentDb; }),
             qPrintable(QStringLiteral("still heard at %1 dB").arg(callee.lastPeakDb)));
    QVERIFY2(caller.lastPeakDb > kHeardDb, "muting one side leaves the other's audio alone");
    await(caller.media->setMuted(false));
    QVERIFY(waitUntil([&] { return callee.lastPeakDb > kHeardDb; }));
    QCOMPARE(names(caller.states).last(), QStringLiteral("connected"));

    caller.dispose();
    callee.dispose();
}

void TestCallMedia::disposedCallStaysSilent()
{
    QList<Heard> heard;
    // A few rounds: what is in flight when a call goes differs from one to the next.
    for (int round = 0; round < 3; ++round) {
        End firstCaller(QStringLiteral("first caller"), &heard);
        End firstCallee(QStringLiteral("first callee"), &heard);
        pair(firstCaller, firstCallee);
        // As a session tears a call down from inside its media's callback, with ICE and DTLS
        // still running and their news on the way.
        firstCaller.disposeWhenConnecting = true;
        await(firstCaller.media->initialize(true, true, {}, false));
        await(firstCallee.media->initialize(true, false, {}, false));
        negotiateUntilDisposed(firstCaller, firstCallee);
        QVERIFY(waitUntil([&] { return firstCaller.disposed && firstCallee.disposed; }));

        End nextCaller(QStringLiteral("next caller"), &heard);
        End nextCallee(QStringLiteral("next callee"), &heard);
        pair(nextCaller, nextCallee);
        await(nextCaller.media->initialize(true, true, {}, false));
        await(nextCallee.media->initialize(true, false, {}, false));
        negotiate(nextCaller, nextCallee);
        QVERIFY(waitUntil([&] { return nextCaller.connected() && nextCallee.connected(); }));
        QVERIFY(waitUntil([&] { return nextCallee.lastPeakDb > kHeardDb; }));
        firstCaller.finishDispose();
        firstCallee.finishDispose();
        nextCaller.dispose();
        nextCallee.dispose();
        QVERIFY(settle());

        for (const End *gone : {&firstCaller, &firstCallee}) {
            for (qsizetype i = gone->heardAtDispose; i < heard.size(); ++i)
                QVERIFY2(heard.at(i).from != gone->label_,
                         qPrintable(QStringLiteral("late %1 from the %2").arg(heard.at(i).what, gone->label_)));
        }
        for (const End *next : {&nextCaller, &nextCallee}) {
            QVERIFY2(!next->states.contains(PeerConnectionState::closed), "the next call heard a close");
            QVERIFY(!next->states.contains(PeerConnectionState::failed));
        }
    }
}

void TestCallMedia::operationsAfterDisposeFail()
{
    QList<Heard> heard;
    End end(QStringLiteral("caller"), &heard);
    await(end.media->initialize(true, true, {}, false));
    end.dispose();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(end.media->createOffer()));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(end.media->setRemoteOffer(QStringLiteral("v=0\r\n"))));
    await(end.media->dispose()); // a second dispose is harmless
}

QTEST_GUILESS_MAIN(TestCallMedia)
#include "test_call_media.moc"
