// The client object against a throwaway Prosody over the real libsorvo_transport: the stream
// opens over ws and wss and the features arrive, a certificate from the wrong CA is refused, a
// clean disconnect, a server that ends the stream, and a pushed notification of a personal
// eventing node whose payload the library does not know reaching the message listeners.
#include "sorvo/client/sorvo.h"
#include "sorvo/log/log_capture.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "support/server_available.h"
#include "support/test_paths.h"
#include "support/wait.h"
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

    LiveClient(const QUrl &url, const QString &domain, const QString &caFile = QString(),
               const QString &user = QStringLiteral("alice"))
    {
        ConnectionConfiguration connection;
        connection.host = url.host();
        connection.port = quint16(url.port());
        connection.secure = url.scheme() == u"wss";
        connection.caFile = caFile;
        client =
            std::make_unique<Sorvo>(connection, QString(), user + QLatin1Char('@') + domain + QStringLiteral("/test"),
                                    Log::create(), QStringLiteral("secret"));
        client->addEventHandler(kStateEvent, [this](const TransportState &state) { states.append(toString(state)); });
        client->addEventHandler(kConnectionFailureEvent, [this](const QString &text) { failures.append(text); });
        client->addEventHandler(kStreamNegotiatedEvent, [this] { negotiated = true; });
    }

    bool ended() const
    {
        return states.contains(QStringLiteral("disconnected")) || states.contains(QStringLiteral("killed"));
    }

    // Sends the IQ text and gives its reply ("result" or "error") as text.
    QString ask(const QString &iq)
    {
        auto request = std::make_shared<IQ>(IQ::fromString(iq));
        const std::shared_ptr<IQ> reply =
            varnel::test::await(client->transport().sendIQ(request, std::chrono::seconds(10)));
        return reply ? reply->toXML().toString() : QString();
    }
};

const QString kDevicesNode = QStringLiteral("urn:varnel:e2e:devices:0");

// A device list as the encryption layer publishes it: a payload the library has no class for.
QString publishDevices(const QString &owner, int version)
{
    return QStringLiteral("<iq type='set' id='pub%2' to='%1'><pubsub xmlns='http://jabber.org/protocol/pubsub'>"
                          "<publish node='%3'><item id='current'><devices xmlns='urn:varnel:e2e:0' version='%2'>"
                          "<device rid='7'/></devices></item></publish>"
                          "<publish-options><x xmlns='jabber:x:data' type='submit'>"
                          "<field var='FORM_TYPE' type='hidden'><value>"
                          "http://jabber.org/protocol/pubsub#publish-options</value></field>"
                          "<field var='pubsub#access_model'><value>open</value></field></x></publish-options>"
                          "</pubsub></iq>")
        .arg(owner)
        .arg(version)
        .arg(kDevicesNode);
}

} // namespace

class TestClientServer : public QObject {
    Q_OBJECT

    TestServer server_;
    QTemporaryDir otherDir_;
    CertificateFiles otherCa_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        QVERIFY2(server_.start({.accounts = {{QStringLiteral("alice"), QStringLiteral("secret"), QString()},
                                             {QStringLiteral("bob"), QStringLiteral("secret"), QString()}}}),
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

    // Bob follows Alice's device-list node; her next list reaches his client as a message that
    // still holds the notification (the service reads the list from it).
    void pushedNotificationOfAnUnknownPayloadIsAMessage()
    {
        // Declared before the clients, so a late push during their tear-down finds it alive.
        QStringList pushed; // the version of each device list that reached Bob's message listeners
        LiveClient alice(server_.webSocketUrl(false), server_.domain());
        LiveClient bob(server_.webSocketUrl(false), server_.domain(), QString(), QStringLiteral("bob"));
        const QString aliceJid = QStringLiteral("alice@") + server_.domain();
        bob.client->addEventHandler(kMessageEvent, [&](const std::shared_ptr<Message> &message) {
            const XmlElement stanza = message->toXML();
            const XmlElement *items = stanza.selectFirst(u"event/items");
            const XmlElement *devices = stanza.selectFirst(u"event/items/item/devices");
            if (message->from && message->from->full() == aliceJid && items && devices &&
                items->attributeValue(u"node") == kDevicesNode)
                pushed.append(devices->attributeValue(u"version"));
        });
        alice.client->connect();
        bob.client->connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.negotiated && bob.negotiated, 15000);
        // Available, so that what is sent to his bare JID reaches this resource.
        bob.client->send(std::make_shared<Presence>());

        const QString first = alice.ask(publishDevices(aliceJid, 1));
        QVERIFY2(first.contains(QStringLiteral("type=\"result\"")), qPrintable(first));
        const QString subscribed =
            bob.ask(QStringLiteral("<iq type='set' id='sub1' to='%1'><pubsub xmlns='http://jabber.org/protocol/pubsub'>"
                                   "<subscribe node='%2' jid='bob@%3'/></pubsub></iq>")
                        .arg(aliceJid, kDevicesNode, server_.domain()));
        QVERIFY2(subscribed.contains(QStringLiteral("subscription=\"subscribed\"")), qPrintable(subscribed));
        const QString second = alice.ask(publishDevices(aliceJid, 2));
        QVERIFY2(second.contains(QStringLiteral("type=\"result\"")), qPrintable(second));

        QTRY_VERIFY2_WITH_TIMEOUT(pushed.contains(QStringLiteral("2")), qPrintable(pushed.join(' ')), 10000);
        alice.client->disconnect();
        bob.client->disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ended() && bob.ended(), 10000);
    }

    void sorvoToolConnect()
    {
        QProcess tool;
        tool.start(varnel::test::binaryPath(u"/bin/sorvo-tool"),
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
