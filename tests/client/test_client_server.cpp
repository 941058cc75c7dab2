// The client object against a throwaway Prosody over the real libsorvo_transport: the stream
// opens over ws and wss and the features arrive, a certificate from the wrong CA is refused, a
// clean disconnect, and a server that ends the stream.
#include "sorvo/client/sorvo.h"
#include "sorvo/log/log_capture.h"
#include "test_server.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace sorvo;
using namespace varnel::test;

namespace {

struct LiveClient {
    std::unique_ptr<Sorvo> client;
    QStringList states;
    QStringList failures;
    bool negotiated = false;

    LiveClient(const QUrl &url, const QString &domain, const QString &caFile = QString())
    {
        ConnectionConfiguration connection;
        connection.host = url.host();
        connection.port = quint16(url.port());
        connection.secure = url.scheme() == u"wss";
        connection.caFile = caFile;
        client =
            std::make_unique<Sorvo>(connection, QString(), QStringLiteral("alice@") + domain + QStringLiteral("/test"),
                                    Log::create(), QStringLiteral("secret"));
        client->addEventHandler(stateEvent, [this](const TransportState &state) { states.append(toString(state)); });
        client->addEventHandler(connectionFailureEvent, [this](const QString &text) { failures.append(text); });
        client->addEventHandler(streamNegotiatedEvent, [this] { negotiated = true; });
    }

    bool ended() const
    {
        return states.contains(QStringLiteral("disconnected")) || states.contains(QStringLiteral("killed"));
    }
};

} // namespace

class TestClientServer : public QObject {
    Q_OBJECT

    TestServer server_;
    QTemporaryDir otherDir_;
    CertificateFiles otherCa_;

private slots:
    void initTestCase()
    {
        if (!TestServer::isAvailable())
            QSKIP("Prosody is not installed");
        QVERIFY2(server_.start({.accounts = {{QStringLiteral("alice"), QStringLiteral("secret"), QString()}}}),
                 qPrintable(server_.errorString()));
        QString error;
        QVERIFY2(TestCertificates::makeAuthority(otherDir_.path(), QStringLiteral("other"),
                                                 QStringLiteral("Unrelated CA"), &otherCa_, &error),
                 qPrintable(error));
    }

    void streamOpensAndFeaturesArrive_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::newRow("ws") << false;
        QTest::newRow("wss") << true;
    }

    void streamOpensAndFeaturesArrive()
    {
        QFETCH(bool, secure);
        LiveClient live(server_.webSocketUrl(secure), server_.domain(), server_.caCertificatePath());
        live.client->connect();
        QTRY_VERIFY2_WITH_TIMEOUT(live.negotiated, qPrintable(live.states.join(' ') + live.failures.join(' ')), 15000);
        QVERIFY(live.client->session());
        // The client now signs in on its own: the stream it ends on is the bound one.
        QVERIFY(live.client->session()->boundJid.has_value());
        QCOMPARE(live.client->session()->boundJid->bare(), QStringLiteral("alice@") + server_.domain());
        QCOMPARE(live.states.first(), QStringLiteral("connecting"));
        QVERIFY(live.failures.isEmpty());

        live.client->disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(live.ended(), 10000);
        QCOMPARE(live.states.last(), QStringLiteral("disconnected"));
        QVERIFY(!live.states.contains(QStringLiteral("killed")));
        QVERIFY(!live.client->transport().connection().hasNative());
    }

    void certificateOfAnotherAuthorityIsRefused()
    {
        LiveClient live(server_.webSocketUrl(true), server_.domain(), otherCa_.certificate);
        live.client->connect();
        QTRY_VERIFY_WITH_TIMEOUT(!live.failures.isEmpty(), 15000);
        QVERIFY2(live.failures.first().startsWith(QStringLiteral("Native transport error: ")),
                 qPrintable(live.failures.first()));
        QTRY_VERIFY(live.ended());
        QVERIFY(!live.negotiated);
        QVERIFY(!live.client->transport().connection().hasNative());
    }

    void serverEndingTheStreamIsReported()
    {
        LogCapture capture(false);
        LiveClient live(server_.webSocketUrl(false), server_.domain());
        live.client->connect();
        QTRY_VERIFY_WITH_TIMEOUT(live.negotiated, 15000);
        // Markup the server cannot parse: it answers with a stream error and closes the stream.
        live.client->transport().sendRaw(QStringLiteral("<message><body>unclosed</message>"));
        QTRY_VERIFY_WITH_TIMEOUT(live.ended(), 15000);
        QVERIFY2(live.states.contains(QStringLiteral("killed")), qPrintable(live.states.join(' ')));
        QVERIFY(!live.client->transport().connection().hasNative());
        QVERIFY(!live.client->transport().hasParser());

        // The same client connects again.
        live.negotiated = false;
        live.client->connect();
        QTRY_VERIFY_WITH_TIMEOUT(live.negotiated, 15000);
        live.client->disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(live.states.last(), QStringLiteral("disconnected"), 10000);
    }

    void sorvoToolConnect()
    {
        QProcess tool;
        tool.start(QStringLiteral(VARNEL_BINARY_DIR "/bin/sorvo-tool"),
                   {QStringLiteral("connect"), QStringLiteral("--url"), server_.webSocketUrl(true).toString(),
                    QStringLiteral("--domain"), server_.domain(), QStringLiteral("--ca"), server_.caCertificatePath()});
        QVERIFY(tool.waitForFinished(30000));
        const QStringList lines =
            QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(tool.exitCode(), 0);
        const QStringList expected{"state connecting", "recv <open", "recv <stream:features", "recv <close",
                                   "state disconnected"};
        int at = 0;
        for (const QString &line : lines) {
            if (at < expected.size() && line.startsWith(expected.at(at)))
                ++at;
        }
        QVERIFY2(at == expected.size(), qPrintable(lines.join('\n')));
        QVERIFY(lines.last().startsWith(QStringLiteral("state disconnected")));
    }
};

QTEST_GUILESS_MAIN(TestClientServer)
#include "test_client_server.moc"
