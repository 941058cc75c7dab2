// libsorvo_transport against a throwaway Prosody: the WebSocket with the "xmpp" subprotocol over
// ws and wss, TLS that trusts only what it is told to, and the ways a connection ends.
#include "native_session.h"
#include "support/server_available.h"
#include "support/test_paths.h"
#include "test_server.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace sorvo;
using varnel::test::CertificateFiles;
using varnel::test::TestCertificates;
using varnel::test::TestServer;

namespace {

// The placeholder takes the domain the stream is opened to; one test fills in a host the server
// does not know.
const QString kOpenFrame =
    QStringLiteral("<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" to=\"%1\" version=\"1.0\"/>");

} // namespace

// One server, started in initTestCase, serves every test, while each test opens its own session.
// configFor() builds the settings and negotiate() carries a session up to the stream features;
// tests about failures use configFor() alone. States appear as bare numbers: 1 connecting, 2
// connected, 3 TLS done, 4 closed, 5 connection failed.
class TestTransportServer : public QObject {
    Q_OBJECT

    TestServer server_;
    // Holds the files otherCa_ points to and deletes them when destroyed, so it has to live as
    // long as the tests that use them.
    QTemporaryDir otherDir_;
    // An authority unrelated to the server's certificate, for the cases where trust must fail.
    CertificateFiles otherCa_;

    // Over wss the server's own CA is trusted unless the caller names another file, or none.
    NativeTransportConfig configFor(bool secure, std::optional<std::optional<QString>> caFile = std::nullopt) const
    {
        NativeTransportConfig config;
        config.host = QStringLiteral("localhost");
        // Set to the same name as the host, since connect refuses a server name that differs from
        // it.
        config.serverName = config.host;
        config.port = secure ? server_.httpsPort() : server_.httpPort();
        config.plainWs = !secure;
        // The outer optional tells whether the caller said anything, the inner one whether a file
        // is named. No argument gives the server's CA; an empty std::optional<QString> fills the
        // outer level and so means no extra CA at all. A bare std::nullopt would count as no
        // argument.
        config.extraCaFile = caFile ? *caFile : std::optional<QString>(server_.caCertificatePath());
        return config;
    }

    // Connects, opens the stream and waits for the features.
    bool negotiate(NativeSession &session, bool secure)
    {
        // False means that opening failed, an error came first or the features never arrived;
        // callers print describe() to tell these apart.
        if (!session.open(configFor(secure)))
            return false;
        // The wait also ends on an error, so a refused connection returns quickly instead of using
        // up the time limit.
        if (!session.waitFor([&] { return session.hasState(2) || session.firstError(); }) || session.firstError())
            return false;
        session.native->send(kOpenFrame.arg(server_.domain()).toUtf8());
        // Received text accumulates, so the features are found even when the reply to the opening
        // frame comes first.
        return session.waitFor([&] { return session.received().contains(QStringLiteral("features")); });
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        QVERIFY2(server_.start(), qPrintable(server_.errorString()));
        QString error;
        // Writes the unrelated authority once and fills otherCa_ with its paths.
        QVERIFY2(TestCertificates::makeAuthority(otherDir_.path(), QStringLiteral("other"),
                                                 QStringLiteral("Unrelated CA"), &otherCa_, &error),
                 qPrintable(error));
    }

    void streamFeaturesArrive_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QList<int>>("states");
        QTest::newRow("ws") << false << QList<int>{1, 2};
        // Over wss the TLS state has to come between connecting and connected; over ws it must not
        // appear at all.
        QTest::newRow("wss") << true << QList<int>{1, 3, 2};
    }

    void streamFeaturesArrive()
    {
        QFETCH(bool, secure);
        QFETCH(QList<int>, states);
        NativeSession session;
        QVERIFY2(negotiate(session, secure), qPrintable(session.describe()));
        // The full list is compared, so a repeated or additional state fails as well.
        QCOMPARE(session.states(), states);
        const QString received = session.received();
        // The server has to answer with its own opening frame before it sends the features that
        // hold the login mechanisms.
        QVERIFY2(received.startsWith(QStringLiteral("<open")), qPrintable(received));
        QVERIFY2(received.contains(QStringLiteral("urn:ietf:params:xml:ns:xmpp-sasl")), qPrintable(received));
        QVERIFY2(received.contains(QStringLiteral("<mechanism>SCRAM-SHA-1</mechanism>")), qPrintable(received));
        QCOMPARE(session.native->resolvedHost(), QStringLiteral("localhost"));
        QCOMPARE(session.firstError(), nullptr);

        // Ends the session explicitly, so both calls are also exercised on a connection with a
        // live stream.
        session.native->disconnect();
        session.native->destroy();
    }

    void untrustedCertificateIsRefused_data()
    {
        QTest::addColumn<QString>("trust");
        QTest::newRow("unrelated test CA") << "other";
        QTest::newRow("system trust only") << "";
        // The variable tests once trusted their CA through: trust comes from settings alone.
        QTest::newRow("server CA named only in the environment") << "environment";
    }

    // The server is the same in every row and only the trust settings differ. The handshake must
    // fail each time, before any stanza is handed over.
    void untrustedCertificateIsRefused()
    {
        QFETCH(QString, trust);
        const char variable[] = "SORVO_TRANSPORT_TEST_CA";
        // Set before the session is created, so the library would have every chance to read it.
        if (trust == QLatin1String("environment"))
            qputenv(variable, QFile::encodeName(server_.caCertificatePath()));
        // A failed QVERIFY returns from the function early; the guard clears the variable on that
        // path too, so it cannot leak into later rows. In rows that never set it, this does
        // nothing.
        const auto unset = qScopeGuard([&] { qunsetenv(variable); });
        // Both the system-only and the environment row end up empty here, which configFor() takes
        // as no extra CA rather than as its default.
        const std::optional<QString> caFile =
            trust == QLatin1String("other") ? std::optional<QString>(otherCa_.certificate) : std::nullopt;
        NativeSession session;
        QVERIFY(session.open(configFor(true, caFile)));
        QVERIFY2(session.waitFor([&] { return session.firstError(); }), qPrintable(session.describe()));
        const NativeEvent *error = session.firstError();
        QCOMPARE(error->code, 3); // TLS
        QVERIFY2(error->text.startsWith(QStringLiteral("TLS handshake failed: ")), qPrintable(error->text));
        // Looks for the part about the issuer, to tell a failed chain of trust from other TLS
        // failures; the exact wording and case are left open.
        QVERIFY2(error->text.contains(QStringLiteral("issuer"), Qt::CaseInsensitive), qPrintable(error->text));
        // State 3 is missing: TLS never counts as done when the certificate is refused.
        QCOMPARE(session.states(), (QList<int>{1, 5}));
        // The same text is available from the handle after the event has been delivered.
        QCOMPARE(session.native->lastError(), error->text);
        QVERIFY(session.received().isEmpty());
    }

    void serverClosingTheStreamIsReported_data()
    {
        QTest::addColumn<bool>("negotiateFirst");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("expected");
        // The opening frame itself names the unknown host, so this row must not negotiate first: a
        // stream would already be open.
        QTest::newRow("unknown host: stream error, then close")
            << false << kOpenFrame.arg(QStringLiteral("nowhere.invalid")) << "host-unknown";
        QTest::newRow("client closes: server answers close")
            << true << QStringLiteral("<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"/>") << "<close";
    }

    // Both rows end at the server's wish and in order, so the closed state is expected and no
    // error, even when the server gave a stream error as its reason.
    void serverClosingTheStreamIsReported()
    {
        QFETCH(bool, negotiateFirst);
        QFETCH(QString, frame);
        QFETCH(QString, expected);
        NativeSession session;
        if (negotiateFirst)
            QVERIFY2(negotiate(session, false), qPrintable(session.describe()));
        else
            QVERIFY(session.open(configFor(false)));
        // Without negotiation this goes out right after open(), so the library holds the frame
        // until the socket is up.
        session.native->send(frame.toUtf8());
        QVERIFY2(session.waitFor([&] { return session.hasState(4) || session.firstError(); }),
                 qPrintable(session.describe()));
        // The wait also accepts an error; this line then makes the closed state mandatory and
        // prints the events if it is missing.
        QVERIFY2(session.hasState(4), qPrintable(session.describe()));
        QVERIFY2(session.received().contains(expected), qPrintable(session.received()));
        QCOMPARE(session.firstError(), nullptr);
    }

    // Cuts an established stream without a close handshake and checks both ends: the client
    // reports error 6, a lost connection, and the server logs the loss.
    void droppedConnectionIsReported()
    {
        NativeSession session;
        QVERIFY2(negotiate(session, false), qPrintable(session.describe()));
        QVERIFY(session.native->testDropConnection());
        QVERIFY2(session.waitFor([&] { return session.firstError(); }), qPrintable(session.describe()));
        QCOMPARE(session.firstError()->code, 6);
        // A lost connection must not also be reported as an orderly close.
        QVERIFY(!session.hasState(4));
        // The server notices the vanished client by itself: no close frame was sent.
        QVERIFY(session.waitFor([&] { return server_.log().contains("Client disconnected: connection closed"); }));
    }

    void framesSentBeforeTheSocketOpensAreHeld()
    {
        NativeSession session;
        QVERIFY(session.open(configFor(false)));
        // Right after connect returned: the WebSocket is not open yet.
        QCOMPARE(session.native->send(kOpenFrame.arg(server_.domain()).toUtf8()), 0);
        QVERIFY2(session.waitFor([&] { return session.received().contains(QStringLiteral("features")); }),
                 qPrintable(session.describe()));
    }

    // The lines are prefixes that must appear in this order, with other output allowed around
    // them. That is why the wss row can stop at the features while the ws row follows the
    // conversation to the disconnect.
    void sorvoToolConnectPrintsTheConversation_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QString>("ca"); // "server", "other" or none
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines"); // expected line prefixes, in order
        QTest::newRow("ws") << false << "" << 0
                            << QStringList{"state connecting",      "state connected", "recv <open",
                                           "recv <stream:features", "recv <close",     "state disconnected"};
        QTest::newRow("wss with the test CA") << true << "server" << 0
                                              << QStringList{"state connecting", "state tlsSuccess", "state connected",
                                                             "recv <open", "recv <stream:features"};
        QTest::newRow("wss with an unrelated CA") << true << "other" << 1
                                                  << QStringList{"state connecting", "state connectionFailure",
                                                                 "error: transport error 3: TLS handshake failed"};
        QTest::newRow("wss with the test CA only in the environment")
            << true << "environment" << 1
            << QStringList{"state connecting", "state connectionFailure",
                           "error: transport error 3: TLS handshake failed"};
    }

    // Runs the command line tool as a separate process and checks its exit code and standard
    // output: 0 for a completed conversation, 1 for a refused certificate.
    void sorvoToolConnectPrintsTheConversation()
    {
        QFETCH(bool, secure);
        QFETCH(QString, ca);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        QStringList arguments{QStringLiteral("connect"), QStringLiteral("--url"),
                              server_.webSocketUrl(secure).toString(), QStringLiteral("--domain"), server_.domain()};
        QProcess tool;
        if (ca == QLatin1String("environment")) {
            // Starts from the current environment and changes only the child's copy, so nothing
            // has to be restored in this process.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("SORVO_TRANSPORT_TEST_CA"), server_.caCertificatePath());
            tool.setProcessEnvironment(environment);
        } else if (!ca.isEmpty()) {
            // Without a CA in the row the option is left out altogether.
            arguments << QStringLiteral("--ca")
                      << (ca == QLatin1String("server") ? server_.caCertificatePath() : otherCa_.certificate);
        }
        tool.start(varnel::test::binaryPath(u"/bin/sorvo-tool"), arguments);
        QVERIFY(tool.waitForFinished(30000));
        const QStringList output =
            QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(tool.exitCode(), exitCode);
        int at = 0;
        // Walks the output once and moves to the next expected prefix only on a match, so at
        // counts the prefixes found in order. The ws row passes when it reaches 6. The bounds
        // check comes first, because output may go on after the last match.
        for (const QString &line : output) {
            if (at < lines.size() && line.startsWith(lines[at]))
                ++at;
        }
        // value() yields an empty string when at is past the end, so building the message is valid
        // even when every prefix was found.
        QVERIFY2(at == lines.size(),
                 qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(lines.value(at), output.join('\n'))));
    }

    // Separates the two stages of failure: code 2 when no TCP connection comes about, code 4 when
    // the server answers but refuses the WebSocket handshake.
    void unreachableEndpointsFail_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<int>("code");
        QTest::newRow("nothing listens") << "/xmpp-websocket" << true << 2;
        QTest::newRow("no WebSocket at that path") << "/not-here" << false << 4;
    }

    // Starts from the working ws settings and changes only the path or the port, so the failure
    // comes from that one change.
    void unreachableEndpointsFail()
    {
        QFETCH(QString, path);
        QFETCH(bool, closedPort);
        QFETCH(int, code);
        NativeTransportConfig config = configFor(false);
        config.path = path;
        // The probe lives only inside this block, so its port is closed again before the session
        // connects to it.
        if (closedPort) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            config.port = probe.serverPort();
        }
        NativeSession session;
        QVERIFY(session.open(config));
        QVERIFY2(session.waitFor([&] { return session.firstError(); }), qPrintable(session.describe()));
        QVERIFY2(session.firstError()->code == code, qPrintable(session.describe()));
        QCOMPARE(session.states(), (QList<int>{1, 5}));
        // The text is pinned only for the refused handshake, where it comes from the HTTP status;
        // for a closed port the code and the states are enough.
        if (!closedPort)
            QCOMPARE(session.firstError()->text,
                     QStringLiteral("WebSocket handshake refused: Unhandled http status code: 404 (Not Found)."));
    }
};

QTEST_GUILESS_MAIN(TestTransportServer)
#include "test_transport_server.moc"
