// libsorvo_transport on its own, without a server: settings it refuses with a clear reason,
// statuses of calls out of order, failures reported as events, teardown that never blocks, the
// wake descriptor, and a process that has no QCoreApplication.
#include "native_session.h"
#include "support/manual_clock.h"
#include "support/test_paths.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <poll.h>

using namespace sorvo;

namespace {

// Leaving the port argument out makes the system pick a free one. The number is read while the
// probe still listens, because a server that has stopped listening reports port 0.
quint16 closedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // closed again when probe goes
}

// A loopback WebSocket server whose behaviour each test scripts.
struct LocalServer {
    // Plain ws without TLS, which is why config() has to set plainWs.
    QWebSocketServer server{QStringLiteral("local"), QWebSocketServer::NonSecureMode};
    // Filled from the newConnection signal, so it stays empty until the event loop has run. A test
    // waits for it to be non-empty before it calls first().
    QList<QWebSocket *> clients;

    // Starts listening at once, so config() can read the chosen port straight after construction.
    // The lambda captures this, so the object has to stay where it was built.
    explicit LocalServer(const QStringList &subprotocols)
    {
        // The list decides how the handshake ends: tests offer "xmpp" for a connection that opens
        // and "chat" for one that the library turns down.
        server.setSupportedSubprotocols(subprotocols);
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            // Drains the whole queue, since several clients may be pending by the time the signal
            // is handled; nextPendingConnection returns null when none is left.
            while (QWebSocket *client = server.nextPendingConnection())
                clients.append(client);
        });
    }

    // The destructor body runs before the members are destroyed, so the sockets go while the
    // server still exists.
    ~LocalServer() { qDeleteAll(clients); } // nextPendingConnection hands them over

    NativeTransportConfig config() const
    {
        NativeTransportConfig config;
        config.host = QStringLiteral("localhost");
        config.port = server.serverPort();
        config.plainWs = true;
        return config;
    }
};

// The raw function table, for tests that poll a handle themselves instead of letting the session
// collect the events. It relies on initTestCase having loaded the library.
const TransportApi &api()
{
    return TransportLibrary::system().ensureBindings();
}

// Whether the descriptor is readable now (a zero timeout: it never waits).
bool readable(int fd)
{
    pollfd watched{fd, POLLIN, 0};
    // poll also returns 1 for an error or a hang-up on the descriptor, so the POLLIN bit is
    // checked as well; otherwise a broken descriptor would count as readable.
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN);
}

} // namespace

// Most tests follow one path: build a config, open a NativeSession, wait until a condition over
// its recorded events holds, then compare states, error and text. The scripted server lives in the
// same thread as the test, so its side moves only while a wait lets Qt handle events. Conditions
// often accept an error as well as the hoped-for state, so that a wrong outcome fails at a
// comparison with a description rather than by running out of time.
class TestTransportNative : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt Test runs no test function once initTestCase has failed, so a missing library gives
        // this one message instead of a failure in each test.
        QVERIFY2(TransportLibrary::system().load(), "libsorvo_transport.so next to the test executable's ../lib");
    }

    // Each row breaks one rule and keeps the other settings acceptable, so the reason can only
    // come from that rule. An empty server name or CA file means the setting is left alone.
    void settingsAreRefusedWithAReason_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("plainWs");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<QString>("reason");
        QTest::newRow("plain ws to a remote host")
            << "chat.example.org"
            << ""
            << "/xmpp-websocket" << true << QString()
            << "Plain ws:// is only allowed to a loopback host, not chat.example.org";
        QTest::newRow("no host") << ""
                                 << ""
                                 << "/xmpp-websocket" << false << QString() << "No server host given";
        QTest::newRow("relative path") << "localhost"
                                       << ""
                                       << "xmpp-websocket" << false << QString()
                                       << "WebSocket path must begin with /: xmpp-websocket";
        QTest::newRow("certificate name other than host")
            << "localhost"
            << "chat.example.org"
            << "/xmpp-websocket" << false << QString() << "Server name chat.example.org differs from host localhost";
        QTest::newRow("extra CA file missing")
            << "localhost"
            << ""
            << "/xmpp-websocket" << false << "/nonexistent/ca.pem"
            << "Extra CA file holds no readable PEM certificate: /nonexistent/ca.pem";
    }

    // Creating the handle succeeds even with bad settings; the refusal comes from connect() as a
    // return status, with the reason in lastError(). No server is needed, because the call is
    // refused before any event has to arrive.
    void settingsAreRefusedWithAReason()
    {
        QFETCH(QString, host);
        QFETCH(QString, serverName);
        QFETCH(QString, path);
        QFETCH(bool, plainWs);
        QFETCH(QString, caFile);
        QFETCH(QString, reason);
        NativeTransportConfig config;
        // Assigned only when the row names a file, so that "not set" and "set to an empty name"
        // stay different cases.
        if (!caFile.isEmpty())
            config.extraCaFile = caFile;
        config.host = host;
        if (!serverName.isEmpty())
            config.serverName = serverName;
        config.path = path;
        config.plainWs = plainWs;
        NativeSession session;
        session.native = SorvoTransportNative::create(TransportLibrary::system(), config, &session.port);
        QVERIFY(session.native);
        QCOMPARE(session.native->connect(), SORVO_TRANSPORT_E_CONFIG);
        // Only the beginning is compared, which leaves room for further detail after the reason.
        QVERIFY2(session.native->lastError().startsWith(reason), qPrintable(session.native->lastError()));
    }

    // Walks one handle through its life: before connect, after connect, after disconnect. Every
    // status is the direct return value of a call, with no wait in between, so the outcome does
    // not depend on how far the network has got.
    void callsOutOfOrderAreRefused()
    {
        NativeTransportConfig config;
        config.host = QStringLiteral("127.0.0.1");
        config.port = closedLoopbackPort();
        config.plainWs = true;
        NativeSession session;
        session.native = SorvoTransportNative::create(TransportLibrary::system(), config, &session.port);
        SorvoTransport *handle = session.native->handle();
        // Polling a handle that was never connected is allowed: it reports no event and leaves no
        // error text behind.
        QCOMPARE(api().poll(handle), 0);
        QCOMPARE(session.native->lastError(), QString());
        QCOMPARE(session.native->send("<presence/>"), SORVO_TRANSPORT_E_STATE);
        QCOMPARE(session.native->connect(), 0);
        // The first connect has only started the attempt, yet a second one is already refused.
        QCOMPARE(session.native->connect(), SORVO_TRANSPORT_E_STATE);
        // The byte 0xff occurs nowhere in valid UTF-8. The state check passes here because connect
        // was called, so the status is about the encoding and not about the order of calls.
        QCOMPARE(session.native->send(QByteArray("<a>\xff</a>")), SORVO_TRANSPORT_E_UTF8);
        QCOMPARE(session.native->lastError(), QStringLiteral("send: the frame is not valid UTF-8"));
        session.native->disconnect();
        // disconnect() counts from the moment it returns: the next send is refused although no
        // event has been handled since.
        QCOMPARE(session.native->send("<presence/>"), SORVO_TRANSPORT_E_STATE);
    }

    // open() succeeds although nothing listens on the port, because connecting only starts there.
    // The failure follows as an event, which is why the test has to wait for it.
    void refusedConnectionIsAnEvent()
    {
        NativeTransportConfig config;
        config.host = QStringLiteral("localhost");
        config.port = closedLoopbackPort();
        config.plainWs = true;
        NativeSession session;
        QVERIFY(session.open(config));
        QVERIFY2(session.waitFor([&] { return session.firstError(); }), qPrintable(session.describe()));
        QCOMPARE(session.firstError()->code, SORVO_TRANSPORT_ERROR_CONNECT_FAILED);
        QVERIFY(!session.firstError()->text.isEmpty());
        // Compares the whole list, so an extra state, such as a closed one after the failure,
        // would fail the test too.
        QCOMPARE(session.states(),
                 (QList<int>{SORVO_TRANSPORT_STATE_CONNECTING, SORVO_TRANSPORT_STATE_CONNECTION_FAILURE}));
    }

    void teardownNeverWaitsForTheNetwork()
    {
        // A listener that never answers: the WebSocket handshake hangs until torn down.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // Even rounds destroy the handle directly and odd rounds disconnect first, which gives 20
        // of each. A teardown that waited for the server would stall here, as the listener never
        // replies.
        for (int i = 0; i < 40; ++i) {
            NativeTransportConfig config;
            config.host = QStringLiteral("127.0.0.1");
            config.port = silent.serverPort();
            config.plainWs = true;
            // No event port is passed, so destroying a handle has to work without anyone receiving
            // its events.
            auto native = SorvoTransportNative::create(TransportLibrary::system(), config, nullptr);
            QCOMPARE(native->connect(), 0);
            // The socket never opens, so this frame is still waiting to go out when the handle is
            // torn down.
            native->send("<open/>");
            if (i % 2)
                native->disconnect();
            native->destroy();
        }
    }

    // The server is reachable and speaks WebSocket but offers only "chat". The library must treat
    // that as a failed handshake and never report the connected state.
    void serverWithoutXmppSubprotocolIsRefused()
    {
        LocalServer local({QStringLiteral("chat")});
        NativeSession session;
        QVERIFY(session.open(local.config()));
        QVERIFY2(session.waitFor([&] { return session.firstError(); }), qPrintable(session.describe()));
        QCOMPARE(session.firstError()->code, SORVO_TRANSPORT_ERROR_HANDSHAKE);
        QCOMPARE(session.firstError()->text,
                 QStringLiteral("WebSocket handshake: the server did not accept the \"xmpp\" subprotocol"));
        QCOMPARE(session.states(),
                 (QList<int>{SORVO_TRANSPORT_STATE_CONNECTING, SORVO_TRANSPORT_STATE_CONNECTION_FAILURE}));
    }

    // Each row expects either a state or an error code and sets the other to -1, so the test also
    // proves that the other kind of ending did not happen.
    void endsOfAnOpenConnection_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("state");     // -1: none expected
        QTest::addColumn<int>("errorCode"); // -1: none expected
        QTest::newRow("server closes normally") << "close" << int(SORVO_TRANSPORT_STATE_CLOSED) << -1;
        QTest::newRow("server closes with an error code")
            << "close-error" << -1 << int(SORVO_TRANSPORT_ERROR_CONNECTION_LOST);
        QTest::newRow("server vanishes") << "abort" << -1 << int(SORVO_TRANSPORT_ERROR_CONNECTION_LOST);
        QTest::newRow("message above the size limit") << "oversize" << -1 << int(SORVO_TRANSPORT_ERROR_PROTOCOL);
    }

    // One connection is opened the same way for every row, then the server side ends it in the way
    // the row names. Only a normal close may show up as the closed state; the other endings must
    // surface as errors.
    void endsOfAnOpenConnection()
    {
        QFETCH(QString, how);
        QFETCH(int, state);
        QFETCH(int, errorCode);
        LocalServer local({QStringLiteral("xmpp")});
        NativeTransportConfig config = local.config();
        // One MiB is 1048576 bytes. The oversize row sends 1048577 letters of one byte each, so it
        // exceeds the limit by a single byte.
        config.maxMessageMib = 1;
        NativeSession session;
        QVERIFY(session.open(config));
        // The two sides learn of the opening at different moments, so both are awaited; first() on
        // an empty list would be invalid.
        QVERIFY(session.waitFor(
            [&] { return session.hasState(SORVO_TRANSPORT_STATE_CONNECTED) && !local.clients.isEmpty(); }));
        QWebSocket *client = local.clients.first();
        if (how == QLatin1String("close"))
            client->close(QWebSocketProtocol::CloseCodeNormal);
        else if (how == QLatin1String("close-error"))
            client->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("go away"));
        else if (how == QLatin1String("abort"))
            client->abort();
        else
            client->sendTextMessage(QString(1024 * 1024 + 1, QLatin1Char('x')));
        QVERIFY2(
            session.waitFor([&] { return session.hasState(SORVO_TRANSPORT_STATE_CLOSED) || session.firstError(); }),
            qPrintable(session.describe()));
        // With state at -1 the right side is false, so the closed state must be absent. With the
        // closed state expected, both sides must be true.
        QCOMPARE(session.hasState(SORVO_TRANSPORT_STATE_CLOSED), state == SORVO_TRANSPORT_STATE_CLOSED);
        // No error is mapped to -1, the same value the data rows use for "none expected".
        QCOMPARE(session.firstError() ? session.firstError()->code : -1, errorCode);
        // The oversize message must not be handed over, not even in part.
        QVERIFY(session.received().isEmpty());
    }

    void closingSideSeesACloseFrameOnlyOnDisconnect_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<bool>("closeFrame");
        QTest::newRow("disconnect: close handshake") << false << true;
        QTest::newRow("test drop: the connection just vanishes") << true << false;
    }

    // Watches the connection from the server's end, where a close handshake and a vanished peer
    // look different: only a received close frame makes the socket announce that it is closing.
    void closingSideSeesACloseFrameOnlyOnDisconnect()
    {
        QFETCH(bool, drop);
        QFETCH(bool, closeFrame);
        LocalServer local({QStringLiteral("xmpp")});
        NativeSession session;
        QVERIFY(session.open(local.config()));
        QVERIFY(session.waitFor(
            [&] { return session.hasState(SORVO_TRANSPORT_STATE_CONNECTED) && !local.clients.isEmpty(); }));
        QWebSocket *client = local.clients.first();
        bool gone = false;
        bool closing = false; // the server side answers a close frame, which it announces
        // Both handlers are attached before the connection is ended, so neither signal can be
        // missed.
        QObject::connect(client, &QWebSocket::disconnected, [&] { gone = true; });
        QObject::connect(client, &QWebSocket::aboutToClose, [&] { closing = true; });
        if (drop) {
            QVERIFY(session.native->testDropConnection());
            // The drop is also reported to the side that caused it, as a lost connection.
            QVERIFY(session.waitFor([&] { return session.firstError(); }));
            QCOMPARE(session.firstError()->code, SORVO_TRANSPORT_ERROR_CONNECTION_LOST);
        } else {
            session.native->disconnect();
        }
        // aboutToClose comes before disconnected, so closing has its final value once gone is set.
        QVERIFY(session.waitFor([&] { return gone; }));
        QCOMPARE(closing, closeFrame);
    }

    void textFramesArriveInOrderAndBinaryOnesAreIgnored()
    {
        LocalServer local({QStringLiteral("xmpp")});
        NativeSession session;
        QVERIFY(session.open(local.config()));
        // Waiting for the server's end is enough: the library takes frames as soon as connect has
        // returned, even if its own connected event is still to come.
        QVERIFY(session.waitFor([&] { return !local.clients.isEmpty(); }));
        QWebSocket *client = local.clients.first();
        QStringList echoed;
        QObject::connect(client, &QWebSocket::textMessageReceived, [&](const QString &text) { echoed.append(text); });
        client->sendTextMessage(QStringLiteral("<a/>"));
        // Sent between the two text frames, so if it were handed over it would show up in the
        // middle of the received text.
        client->sendBinaryMessage("<binary/>");
        client->sendTextMessage(QStringLiteral("<b>ü 🛰</b>"));
        session.native->send(QStringLiteral("<c>ж</c>").toUtf8());
        session.native->send("<d/>");
        // The first text frame gives 4 characters. Even with the 9 of the binary frame added, that
        // makes 13, so 14 is reached only once the second text frame is in.
        QVERIFY(session.waitFor([&] { return session.received().size() >= 14 && echoed.size() == 2; }));
        QCOMPARE(session.received(), QStringLiteral("<a/><b>ü 🛰</b>"));
        QCOMPARE(echoed, (QStringList{QStringLiteral("<c>ж</c>"), QStringLiteral("<d/>")}));
    }

    // Readable exactly while an event waits: raised by the first event on an empty queue, lowered
    // when the last one is cleared, before any poll has found the queue empty.
    void theWakeDescriptorIsReadableWhileAnEventWaits()
    {
        LocalServer local({QStringLiteral("xmpp")});
        NativeSession session;
        // Created without open(), so that this test alone polls and clears the events.
        session.native = SorvoTransportNative::create(TransportLibrary::system(), local.config(), &session.port);
        QVERIFY(session.native);
        SorvoTransport *handle = session.native->handle();
        // The entry is a function pointer in the table, so it is checked before it is called.
        QVERIFY(api().wakeFd);
        const int fd = api().wakeFd(handle);
        QVERIFY(fd >= 0);
        QVERIFY(!readable(fd));
        QCOMPARE(session.native->connect(), 0);
        bool connected = false;
        // Takes exactly one event per round and clears it. If the descriptor stayed up after the
        // last event was cleared, the next round would poll nothing and fail.
        while (!connected) {
            QVERIFY(session.waitFor([&] { return readable(fd); }));
            const int kind = api().poll(handle);
            QVERIFY2(kind != SORVO_TRANSPORT_EVENT_NONE, "readable with nothing queued");
            // The state belongs to the polled event, so it is read before pollClear drops that
            // event.
            connected =
                kind == SORVO_TRANSPORT_EVENT_STATE && api().getPolledState(handle) == SORVO_TRANSPORT_STATE_CONNECTED;
            api().pollClear(handle);
        }
        // The client may report connected before the server has handed its socket over, and the
        // socket is needed for sending below.
        QVERIFY(session.waitFor([&] { return !local.clients.isEmpty(); }));
        QVERIFY2(!readable(fd), "the last event was cleared");

        local.clients.first()->sendTextMessage(QStringLiteral("<a/>"));
        local.clients.first()->sendTextMessage(QStringLiteral("<b/>"));
        QVERIFY(session.waitFor([&] { return readable(fd); }));
        QCOMPARE(api().poll(handle), SORVO_TRANSPORT_EVENT_STANZA);
        api().pollClear(handle);
        // <b/> may still be on its way; once it is queued the descriptor stays up until it is taken.
        QVERIFY(session.waitFor([&] { return api().poll(handle) == SORVO_TRANSPORT_EVENT_STANZA; }));
        // The stanza has been polled but not cleared, and still counts as waiting: clearing is
        // what lowers the descriptor, not polling.
        QVERIFY(readable(fd));
        api().pollClear(handle);
        QVERIFY(!readable(fd));
    }

    // The pump's timer never fires here: what arrives on a quiet connection is handed over as
    // soon as the library queues it, not at the next idle tick.
    void aQuietConnectionHandsEventsOverAtOnce()
    {
        LocalServer local({QStringLiteral("xmpp")});
        // Nothing in this test advances this clock, so anything driven by a timer on it stays
        // still.
        varnel::test::ManualClock stopped;
        NativeSession session;
        QVERIFY(session.open(local.config(), &stopped));
        QVERIFY2(session.waitFor(
                     [&] { return !local.clients.isEmpty() && session.hasState(SORVO_TRANSPORT_STATE_CONNECTED); }),
                 qPrintable(session.describe()));
        // Each frame is awaited before the next is sent, so both have to wake an idle connection;
        // sent together, the second could ride along with the first.
        for (const QString &frame : {QStringLiteral("<a/>"), QStringLiteral("<b/>")}) {
            // The received text only grows, so progress is measured against the length before
            // sending: from 0 to 4, then from 4 to 8.
            const qsizetype before = session.received().size();
            local.clients.first()->sendTextMessage(frame);
            QVERIFY2(session.waitFor([&] { return session.received().size() > before; }),
                     qPrintable(session.describe()));
        }
        QCOMPARE(session.received(), QStringLiteral("<a/><b/>"));
    }

    void worksWithoutQCoreApplication_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("IPv4 loopback") << "127.0.0.1";
        QTest::newRow("IPv6 loopback") << "::1";
    }

    // This test program has a QCoreApplication of its own, so the check needs a separate process.
    // Without a DOMAIN argument the probe exits with 0 only after it has polled an error event.
    void worksWithoutQCoreApplication()
    {
        QFETCH(QString, host);
        QProcess probe;
        // Qt prints its warnings to stderr; merging the channels brings them into the output that
        // is searched for QEventLoop below.
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(
            varnel::test::binaryPath(u"/bin/transport_probe"),
            {host, QString::number(closedLoopbackPort()), QStringLiteral("/xmpp-websocket"), QStringLiteral("1")});
        // The probe stops polling after 20 seconds by itself, so 30 leaves it time to end with its
        // own exit code.
        QVERIFY(probe.waitForFinished(30000));
        const QString output = QString::fromUtf8(probe.readAll());
        QCOMPARE(probe.exitCode(), 0);
        // The probe prints bare numbers: connecting, connection failure, then the connect-failed
        // error. The error's wording is left open.
        QVERIFY2(output.startsWith(QStringLiteral("state 1\nstate 5\nerror 2 ")), qPrintable(output));
        QVERIFY2(!output.contains(QStringLiteral("QEventLoop")), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestTransportNative)
#include "test_transport_native.moc"
