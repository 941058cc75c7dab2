// The coturn harness itself: a start that really answers, REST credentials of the shared secret
// that allocate a relay on loopback, credentials that do not, and a stop that ends the process.
#include "dying_parent.h"
#include "test_turn_server.h"

#include <QDateTime>
#include <QTest>

#include <cerrno>
#include <signal.h>

using varnel::test::TestTurnServer;
using varnel::test::TestTurnServerOptions;
using varnel::test::turnAllocate;
using varnel::test::turnRestCredentials;

class TestTestTurnServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Two separate conditions skip the whole class: coturn has to be installed, and the run
        // has to be inside a network namespace that has only loopback.
        if (!TestTurnServer::isAvailable())
            QSKIP("turnserver is not installed (scripts/setup installs coturn)");
        const QString reason = varnel::test::loopbackNetnsUnavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void allocatesOnlyWithCredentialsOfItsSecret_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<qint64>("expiresIn");
        QTest::addColumn<bool>("tamper");
        QTest::addColumn<int>("errorCode");
        QTest::newRow("its secret, valid") << "shared-secret" << qint64(3600) << false << 0;
        QTest::newRow("another secret") << "other-secret" << qint64(3600) << false << 401;
        // The signature of this row is right; the expiry, 60 seconds in the past, is the only
        // reason for the 401.
        QTest::newRow("its secret, expired") << "shared-secret" << qint64(-60) << false << 401;
        QTest::newRow("its secret, name changed after signing") << "shared-secret" << qint64(3600) << true << 401;
    }

    void allocatesOnlyWithCredentialsOfItsSecret()
    {
        QFETCH(QString, secret);
        QFETCH(qint64, expiresIn);
        QFETCH(bool, tamper);
        QFETCH(int, errorCode);

        TestTurnServer turn;
        QVERIFY2(turn.start({.secret = QStringLiteral("shared-secret")}), qPrintable(turn.errorString()));
        QVERIFY(turn.port() > 0);
        // choosePorts() must keep the listening port out of the relay range, otherwise coturn
        // could try to hand out the port it listens on.
        QVERIFY(turn.port() < turn.minRelayPort() || turn.port() > turn.maxRelayPort());
        QCOMPARE(turn.uri(), QStringLiteral("turn:127.0.0.1:%1?transport=udp").arg(turn.port()));

        // The credentials carry an absolute Unix time, so the offset of the row is added to the
        // present clock.
        const qint64 expiry = QDateTime::currentSecsSinceEpoch() + expiresIn;
        varnel::test::TurnRestCredentials credentials = turnRestCredentials(secret, QStringLiteral("alice"), expiry);
        // Done after the password was computed: "EXPIRY:alice" becomes "EXPIRY:mallory" while the
        // password still signs the former, so the server must refuse it.
        if (tamper)
            credentials.username.replace(QStringLiteral("alice"), QStringLiteral("mallory"));
        const varnel::test::TurnAllocation allocation =
            turnAllocate(turn.host(), turn.port(), credentials.username, credentials.password);
        QCOMPARE(allocation.errorCode, errorCode);
        // Code 0 alone does not prove success, because a request without any answer carries no
        // code from the server either; the allocation itself has to be reported as well.
        QCOMPARE(allocation.allocated, errorCode == 0);
        if (allocation.allocated) {
            QCOMPARE(allocation.relayedAddress, QHostAddress(QHostAddress::LocalHost));
            // Both ends of the range belong to it.
            QVERIFY(allocation.relayedPort >= turn.minRelayPort() && allocation.relayedPort <= turn.maxRelayPort());
        }
    }

    void restCredentialsAreExpiryNameAndHmacOfTheSecret()
    {
        // A known answer, from openssl dgst -sha1 -hmac secret.
        const varnel::test::TurnRestCredentials credentials =
            turnRestCredentials(QStringLiteral("secret"), QStringLiteral("alice"), 1700000000);
        // The expiry comes first, then a colon and the name; the password is computed over this
        // whole string, so the format must stay exact.
        QCOMPARE(credentials.username, QStringLiteral("1700000000:alice"));
        QCOMPARE(credentials.password, QStringLiteral("d8fqF03EujDMZSKOvzJALFdd4Nv="));
    }

    void stopsByPid()
    {
        TestTurnServer turn;
        QVERIFY2(turn.start(), qPrintable(turn.errorString()));
        // Started with default options: start() replaces an empty secret with a random one, so a
        // caller can sign credentials without choosing one.
        QVERIFY(!turn.secret().isEmpty());
        const qint64 pid = turn.pid();
        QVERIFY(pid > 0);
        turn.stop();
        QVERIFY(!turn.isRunning());
        // ESRCH for signal 0 means that the process has ended and was reaped, not merely that it
        // was told to stop.
        QCOMPARE(::kill(pid_t(pid), 0), -1);
        QCOMPARE(errno, ESRCH);
        // A second stop() must be harmless, since the destructor calls it again in any case.
        turn.stop();
    }

    void serverEndsWithTheTestThatDies_data()
    {
        QTest::addColumn<QString>("death");
        QTest::newRow("killed") << "kill";
        QTest::newRow("aborted") << "abort";
    }

    // A test that dies however it dies takes its relay with it, rather than leaving it running
    // for the rest of the run.
    void serverEndsWithTheTestThatDies()
    {
        QFETCH(QString, death);
        const varnel::test::LeftServer left = varnel::test::runDyingParent(QStringLiteral("coturn"), death);
        // A failure to set up the dying parent shows its own message here, before the wait for the
        // relay to end.
        QVERIFY2(left.error.isEmpty(), qPrintable(left.error));
        QVERIFY(varnel::test::endsByItself(left));
    }
};

QTEST_GUILESS_MAIN(TestTestTurnServer)
#include "test_testturnserver.moc"
