// The chaos run's cutting proxy on loopback, without a server: what its owner may still call
// once a connection it cut is gone. The waits of the test support library run deferred deletes
// at the end of every turn, ahead of the calls queued in that turn, so a cut link's sockets and
// timer can be freed while the link is still listed. Under the sanitizer build a call that
// reaches one of them is a use after free.

#include "chaos_proxy.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace varnel::test;

class TestChaosProxy : public QObject {
    Q_OBJECT

private slots:
    void cuttingStopsAfterACutWhoseLinkIsFreed()
    {
        QTcpServer upstream;
        QVERIFY(upstream.listen(QHostAddress::LocalHost, 0));
        ChaosProxy proxy(upstream.serverPort());
        QVERIFY(proxy.listen());
        ChaosProxy::Rules rules;
        rules.maxCuts = 4;
        // No handshake cut: the connection gets a timed one, and with it a timer.
        rules.handshakeShare = 0;
        proxy.startCutting(rules);

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, proxy.port());
        QVERIFY(waitUntil([&] { return proxy.openConnections() == 1; }));
        QCOMPARE(proxy.cutNow(ChaosProxy::CutKind::fin, QStringLiteral("owner")), 1);
        // As a wait's turn ends right after the cut: the deferred deletes run, the link's removal
        // is still queued.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        proxy.stopCutting();
        QVERIFY(!proxy.cutting());
        QCOMPARE(proxy.openConnections(), 0);
        QCOMPARE(proxy.cuts().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestChaosProxy)
#include "test_chaos_proxy.moc"
