// The Prosody harness itself: a start that is really ready, certificates that verify, accounts
// on disk, failures reported instead of hidden, and a stop that ends the process.
#include "dying_parent.h"
#include "support/server_available.h"
#include "test_server.h"

#include <QFile>
#include <QFileInfo>
#include <QSslSocket>
#include <QTest>

#include <cerrno>
#include <signal.h>

using varnel::test::TestArchiveStorage;
using varnel::test::TestServer;
using varnel::test::TestServerOptions;

// Makes the enum known to Qt's meta-type system so archiveIsKeptInTheStorageAsked() can carry it
// through a test data column; the macro has to stand outside any namespace, hence the full use of
// the type at file level.
Q_DECLARE_METATYPE(TestArchiveStorage)

class TestTestServer : public QObject {
    Q_OBJECT

private slots:
    // A skip raised in initTestCase() makes QTest skip the test functions of the whole class, so
    // none of them has to check for Prosody itself.
    void initTestCase() { VARNEL_SKIP_WITHOUT_PROSODY(); }

    void startsReadyOnLoopbackAndStopsByPid()
    {
        TestServer server;
        TestServerOptions options;
        options.accounts = {{QStringLiteral("alice"), QStringLiteral("alice-secret"), {}},
                            {QStringLiteral("bob"), QStringLiteral("bob-secret"), {}}};
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        QVERIFY(server.isRunning());
        // Taken while the server runs, because the check after stop() needs the number of the
        // process that is gone by then.
        const qint64 pid = server.pid();
        QVERIFY(pid > 0);

        const QList<quint16> ports{server.c2sPort(), server.c2sDirectTlsPort(), server.httpPort(), server.httpsPort()};
        // The set drops duplicates, so a size of 4 proves that no two listeners were given the
        // same port.
        QCOMPARE(QSet<quint16>(ports.begin(), ports.end()).size(), 4);
        QVERIFY(server.logFailures().isEmpty());
        // The accounts name no host, so they must land under the server's own domain, here
        // localhost.
        QVERIFY(QFile::exists(server.directory() + QStringLiteral("/data/localhost/accounts/alice.dat")));
        QVERIFY(QFile::exists(server.directory() + QStringLiteral("/data/localhost/accounts/bob.dat")));
        QCOMPARE(server.webSocketUrl(false).toString(),
                 QStringLiteral("ws://localhost:%1/xmpp-websocket").arg(server.httpPort()));

        server.stop();
        QVERIFY(!server.isRunning());
        // Signal 0 delivers nothing and only asks whether the pid exists. A child that ended but
        // was not reaped would still be found, so ESRCH proves that stop() also collected it.
        QCOMPARE(::kill(pid_t(pid), 0), -1);
        QCOMPARE(errno, ESRCH);
    }

    void serverEndsWithTheTestThatDies_data()
    {
        QTest::addColumn<QString>("death");
        QTest::newRow("killed") << "kill";
        QTest::newRow("aborted") << "abort";
    }

    // A test that dies however it dies takes its server with it, rather than leaving it running
    // for the rest of the run.
    void serverEndsWithTheTestThatDies()
    {
        QFETCH(QString, death);
        const varnel::test::LeftServer left = varnel::test::runDyingParent(QStringLiteral("prosody"), death);
        // Checked first, so that a helper that could not set the scene is reported with its own
        // message and not as a server that outlived its parent.
        QVERIFY2(left.error.isEmpty(), qPrintable(left.error));
        QVERIFY(varnel::test::endsByItself(left));
    }

    void certificateVerifiesOnlyWithTheTestCa_data()
    {
        QTest::addColumn<bool>("trustTestCa");
        QTest::addColumn<QString>("peerName");
        QTest::addColumn<bool>("verified");
        QTest::newRow("test CA, host name") << true << "localhost" << true;
        // The certificate has to carry the loopback address as well as the host name, since
        // clients may be given either.
        QTest::newRow("test CA, loopback address") << true << "127.0.0.1" << true;
        QTest::newRow("test CA, name not in certificate") << true << "example.org" << false;
        // The name matches here, so only the missing CA can make this row fail.
        QTest::newRow("system trust only") << false << "localhost" << false;
    }

    void certificateVerifiesOnlyWithTheTestCa()
    {
        QFETCH(bool, trustTestCa);
        QFETCH(QString, peerName);
        QFETCH(bool, verified);
        // QTest calls this function once for each data row. The static server is started by the
        // first row and kept for the others; a row that finds it not running starts it again.
        static TestServer server;
        if (!server.isRunning())
            QVERIFY2(server.start(), qPrintable(server.errorString()));

        QSslSocket socket;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The test CA is added to the default authorities rather than replacing them; without it
        // the socket trusts only what the default configuration has.
        if (trustTestCa)
            tls.addCaCertificates(QSslCertificate::fromPath(server.caCertificatePath()));
        socket.setSslConfiguration(tls);
        socket.setPeerVerifyName(peerName);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.httpsPort(), peerName);
        // No handler ignores TLS errors, so a certificate that does not verify ends the handshake
        // and this returns false, which is what the two negative rows expect.
        const bool encrypted = socket.waitForEncrypted(10000);
        QVERIFY2(encrypted == verified, qPrintable(socket.errorString()));
    }

    void brokenStartIsReportedAndStopped()
    {
        TestServer server;
        TestServerOptions options;
        options.extraModules = {QStringLiteral("no_such_module_here")};
        QVERIFY(!server.start(options));
        // A bare false from start() is not enough: the message has to name the module, so that a
        // developer can tell the cause from the test output.
        QVERIFY2(server.errorString().contains(QStringLiteral("no_such_module_here")),
                 qPrintable(server.errorString()));
        QVERIFY(!server.isRunning());
    }

    void instancesRunSideBySideWithTheirOwnOptions()
    {
        // Both servers live until the end of the function, so their ports, directories and data
        // must not collide while they overlap.
        TestServer plain;
        TestServer extended;
        TestServerOptions options;
        options.passwordHash = QStringLiteral("SHA-256");
        options.smacksHibernationTime = 1;
        options.admins = {QStringLiteral("admin@localhost")};
        options.accounts = {{QStringLiteral("admin"), QStringLiteral("admin-secret"), {}}};
        options.extraHosts = {{QStringLiteral("anon.localhost"), {QStringLiteral("authentication = \"anonymous\"")}}};
        // testModules only supplies the source of the module; it is loaded because extraModules
        // names it too, without the mod_ prefix.
        options.testModules = {{QStringLiteral("varnel_probe"), "module:add_feature(\"urn:varnel:test:probe\");\n"}};
        options.extraModules = {QStringLiteral("varnel_probe")};
        QVERIFY2(plain.start(), qPrintable(plain.errorString()));
        QVERIFY2(extended.start(options), qPrintable(extended.errorString()));
        QVERIFY(plain.httpPort() != extended.httpPort());
        QVERIFY(plain.directory() != extended.directory());

        // The lambda closes the file before the checks run. If the file cannot be opened it yields
        // an empty string, and the first contains() below fails.
        const QString config = QString::fromUtf8([&] {
            QFile file(extended.configPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }());
        QVERIFY(config.contains(QStringLiteral("password_hash = \"SHA-256\"")));
        QVERIFY(config.contains(QStringLiteral("smacks_hibernation_time = 1")));
        QVERIFY(config.contains(QStringLiteral("VirtualHost \"anon.localhost\"")));
        QVERIFY(QFile::exists(extended.directory() + QStringLiteral("/plugins/mod_varnel_probe.lua")));
    }

    // The archive goes where it was asked to, through the store mod_mam opens, and nowhere else.
    void archiveIsKeptInTheStorageAsked_data()
    {
        QTest::addColumn<TestArchiveStorage>("storage");
        QTest::newRow("files") << TestArchiveStorage::files;
        QTest::newRow("sqlite") << TestArchiveStorage::sqlite;
    }

    void archiveIsKeptInTheStorageAsked()
    {
        QFETCH(TestArchiveStorage, storage);
        TestServer server;
        TestServerOptions options;
        options.archiveStorage = storage;
        options.accounts = {{QStringLiteral("alice"), QStringLiteral("alice-secret"), {}}};
        // Ahead of the ready marker, so the item is written before start() returns.
        options.testModules = {{QStringLiteral("varnel_archive_probe"), R"(
local st = require "util.stanza";
local archive = module:open_store("archive", "archive");
module:hook_global("server-started", function()
	assert(archive:append("alice", nil, st.message({ to = "alice@localhost" }, "kept"), os.time(), "bob@localhost"));
end, 10);
)"}};
        // Without this entry the probe would not be loaded, nothing would be archived and neither
        // storage could be told from the other.
        options.extraModules = {QStringLiteral("varnel_archive_probe")};
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        QVERIFY(server.logFailures().isEmpty());
        // Looked up for both rows: the per-user list file must exist with file storage and must be
        // absent with SQLite, which catches an archive written to the wrong place.
        const bool inFiles = QFile::exists(server.directory() + QStringLiteral("/data/localhost/archive/alice.list"));
        const QString database = server.archiveDatabasePath();
        if (storage == TestArchiveStorage::files) {
            QVERIFY(inFiles);
            QVERIFY(database.isEmpty());
        } else {
            QVERIFY(!inFiles);
            // An empty path or a missing file has size 0, so this one check covers the path being
            // reported, the file existing and something having been written to it.
            QVERIFY2(QFileInfo(database).size() > 0, qPrintable(database));
        }
    }

    void invitesAreGeneratedOffline()
    {
        TestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const std::optional<QString> invite = server.generateInvite();
        QVERIFY2(invite.has_value(), qPrintable(server.errorString()));
        // The token after "preauth=" is made anew for each invite, so only the fixed part of the
        // URI is compared.
        QVERIFY2(invite->startsWith(QStringLiteral("xmpp:localhost?register;preauth=")), qPrintable(*invite));
    }
};

// A core application without a GUI is enough for the sockets and child processes used here, so the
// tests need no display.
QTEST_GUILESS_MAIN(TestTestServer)
#include "test_testserver.moc"
