// Two people on their own services talk end-to-end encrypted through a throwaway Prosody while a
// proxy in front of each of them cuts the connection again and again: with resets and FINs, in
// the middle of the TLS and XMPP handshakes, at random moments, and right after a resumption. Both
// send numbered messages the whole time. Once the cutting stops and the stores settle, every
// message is at its receiver exactly once, decrypted, with its own text, in its sender's order;
// every sender row is sent or delivered, and none is marked sent that the server never got.

#include "chaos_run.h"
#include "service_device.h"
#include "support/server_available.h"

#include <QTest>

using namespace varnel::test;

class TestChaosServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
        QVERIFY2(server_.start(chaosServerOptions({QStringLiteral("ada"), QStringLiteral("ben")})),
                 qPrintable(server_.errorString()));
    }

    void messagesSurviveCutConnections()
    {
        ChaosRunOptions options;
        options.seed = quint32(qEnvironmentVariableIntValue("VARNEL_CHAOS_SEED"));
        if (options.seed == 0)
            options.seed = 20261215;
        options.messagesPerSender = 90;
        options.rules.maxCuts = 10;
        options.rules.window = std::chrono::milliseconds(60000);
        // Whatever the seed, at least one reconnect is cut inside its handshake.
        options.rules.handshakeCutOwed = true;
        options.maxResumedCuts = 3;
        options.progress = [](const QString &line) { qInfo("%s", qPrintable(line)); };
        const ChaosFigures figures = runChaos(server_, QStringLiteral("ada"), QStringLiteral("ben"), options);
        qInfo("seed %u: %s", options.seed, qPrintable(figures.summary()));
        const QString problems = figures.problems.mid(0, 40).join(QLatin1Char('\n'));
        QVERIFY2(figures.intact(), qPrintable(problems));
        // Each sender's order holds at the receiver: a copy the archive gives moves any live one
        // to the server's stamp and place, and late live deliveries are read again from it.
        QVERIFY2(figures.outOfOrder == 0, qPrintable(problems));
        // The proxies did their part: cuts of both kinds, some of them inside a handshake.
        QVERIFY2(figures.cuts >= 8 && figures.resets > 0 && figures.fins > 0 && figures.handshakeCuts > 0,
                 qPrintable(figures.summary()));
    }
};

QTEST_GUILESS_MAIN(TestChaosServer)
#include "test_chaos_server.moc"
