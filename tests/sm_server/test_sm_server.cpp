// Stream management against a throwaway Prosody over the real libsorvo_transport. Alice enables
// stream management and sends chat messages to Bob, some of them around an abrupt drop of the TCP
// connection (no close element, no WebSocket close frame). Alice reconnects: a live session is
// resumed and Bob gets every message exactly once, in order; an expired session (one-second
// hibernation on the server) falls back to bind and enable, and the unacknowledged messages are
// handed back. The stream-management file holds one state row per account.
#include "sorvo/client/sorvo.h"
#include "sorvo/log/log_capture.h"
#include "sorvo/sm/sm_session.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "support/server_available.h"
#include "support/test_paths.h"
#include "test_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace sorvo;
using namespace varnel::test;

namespace {

const QString kPassword = QStringLiteral("s3cret pass");

// Writes the full JID of every session the server destroys (a session that hibernated too long
// ends this way) to the file named by the global option "sm_test_unbound_file".
const QByteArray kUnbindModule = R"(
local path = module:get_option_string("sm_test_unbound_file");
module:hook("resource-unbind", function(event)
    local file = io.open(path, "a");
    if file then
        file:write(tostring(event.session.full_jid), "\n");
        file:close();
    end
end);
)";

struct Peer {
    std::unique_ptr<QTemporaryDir> data = std::make_unique<QTemporaryDir>();
    std::unique_ptr<Sorvo> client;
    QStringList states;
    QStringList failures;
    bool negotiated = false;
    QStringList received; // "id body" of each chat message, in arrival order
    QStringList enabledIds;
    QList<quint32> resumedHs;
    QList<QList<std::shared_ptr<Message>>> handedBack;

    // `kept`: the data directory an earlier run of this account left, as after a restart.
    Peer(const QUrl &url, const QString &jid, bool streamManagement, std::unique_ptr<QTemporaryDir> kept = nullptr)
    {
        if (kept)
            data = std::move(kept);
        ConnectionConfiguration connection;
        connection.host = url.host();
        connection.port = quint16(url.port());
        connection.secure = url.scheme() == u"wss";
        connection.path = url.path();
        client = std::make_unique<Sorvo>(connection, data->path(), jid, Log::create(), kPassword);
        if (streamManagement)
            client->useStreamManagement();
        client->addEventHandler(kStateEvent, [this](const TransportState &state) { states.append(toString(state)); });
        client->addEventHandler(kConnectionFailureEvent, [this](const QString &text) { failures.append(text); });
        client->addEventHandler(kStreamNegotiatedEvent, [this] { negotiated = true; });
        client->addEventHandler(kMessageEvent, [this](const std::shared_ptr<Message> &message) {
            if (message && message->body && message->type.value_or(QString()) == u"chat")
                received.append(message->id.value_or(QString()) + QLatin1Char(' ') + *message->body);
        });
        client->addEventHandler(kSmEnabledEvent, [this](const QString &id) { enabledIds.append(id); });
        client->addEventHandler(kSmResumedEvent, [this](const quint32 &h) { resumedHs.append(h); });
        client->addEventHandler(kUnackedMessagesEvent, [this](const QList<std::shared_ptr<Message>> &messages) {
            handedBack.append(messages);
        });
    }

    ~Peer()
    {
        if (client && client->transport().connection().hasNative())
            client->transport().disconnect(false);
    }

    bool ended() const { return !states.isEmpty() && (states.last() == u"disconnected" || states.last() == u"killed"); }

    StreamManagementSession &sm() { return *client->streamManagement(); }
    qsizetype unacked() { return sm().store().unackedCount().value_or(0); }
    QString report() const { return states.join(' ') + QStringLiteral(" | ") + failures.join(' '); }

    void send(const QString &to, int n)
    {
        auto message = std::make_shared<Message>();
        message->id = QStringLiteral("m%1").arg(n);
        message->type = QStringLiteral("chat");
        message->to = JabberID(to);
        message->body = QStringLiteral("body %1").arg(n);
        client->send(message);
    }

    void drop() { QVERIFY(client->transport().connection().native()->testDropConnection()); }
    // The end of the connection as the library reports it when the dropped connection's error
    // arrives, here in the current turn (an event already handled makes this a no-op).
    void endNow() { client->transport().emitEvent(kStateEvent, TransportState::disconnected); }
};

QStringList expectedBodies(int from, int to)
{
    QStringList out;
    for (int n = from; n <= to; ++n)
        out.append(QStringLiteral("m%1 body %1").arg(n));
    return out;
}

// The rows of s_m_state_entries as "jid sm_id", read from the one database file in dir.
QStringList stateRows(const QString &dir, QString *error)
{
    const QStringList files = QDir(dir).entryList({QStringLiteral("*.db")}, QDir::Files);
    if (files.size() != 1) {
        *error = QStringLiteral("expected one database file, found: ") + files.join(' ');
        return {};
    }
    sqlite3 *db = nullptr;
    const QByteArray path = QDir(dir).filePath(files.first()).toUtf8();
    QStringList rows;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return {};
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT jid, sm_id FROM s_m_state_entries ORDER BY jid", -1, &statement, nullptr) !=
        SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            rows.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))) +
                        QLatin1Char(' ') +
                        QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 1))));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

} // namespace

class TestSMServer : public QObject {
    Q_OBJECT

    TestServer server_;      // hibernating sessions wait the default time
    TestServer shortServer_; // one second of hibernation
    QTemporaryDir markers_;

    QString alice(const TestServer &server) const { return QStringLiteral("alice@") + server.domain(); }
    QString bob(const TestServer &server) const { return QStringLiteral("bob@") + server.domain(); }

    // Bob online and available, so that chat messages to his bare JID reach him at once.
    void bringOnline(Peer &peer)
    {
        peer.client->connect();
        QTRY_VERIFY2_WITH_TIMEOUT(peer.negotiated, qPrintable(peer.report()), 15000);
        peer.client->send(std::make_shared<Presence>());
    }

    static QStringList unbound(const QString &file)
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    struct ToolRun {
        int exitCode = -1;
        QStringList lines;
        QString errors;
    };

    QProcess *startTool(const QStringList &arguments)
    {
        auto *tool = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SORVO_PASSWORD"), kPassword);
        tool->setProcessEnvironment(env);
        tool->start(varnel::test::binaryPath(u"/bin/sorvo-tool"),
                    QStringList{QStringLiteral("login"), QStringLiteral("--url"), server_.webSocketUrl(true).toString(),
                                QStringLiteral("--ca"), server_.caCertificatePath()} +
                        arguments);
        return tool;
    }

    static ToolRun finish(QProcess *tool, int timeoutMs = 30000)
    {
        ToolRun run;
        if (!tool->waitForFinished(timeoutMs))
            tool->kill();
        tool->waitForFinished();
        run.exitCode = tool->exitStatus() == QProcess::NormalExit ? tool->exitCode() : -1;
        run.lines = QString::fromUtf8(tool->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        run.errors = QString::fromUtf8(tool->readAllStandardError());
        tool->deleteLater();
        return run;
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        QVERIFY(markers_.isValid());
        TestServerOptions options;
        options.accounts = {{QStringLiteral("alice"), kPassword, QString()},
                            {QStringLiteral("bob"), kPassword, QString()},
                            {QStringLiteral("carol"), kPassword, QString()},
                            {QStringLiteral("dave"), kPassword, QString()}};
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));

        options.smacksHibernationTime = 1;
        options.testModules.insert(QStringLiteral("sm_test_unbind"), kUnbindModule);
        options.extraModules.append(QStringLiteral("sm_test_unbind"));
        options.globalSettings.append(
            QStringLiteral("sm_test_unbound_file = \"%1\"").arg(markers_.filePath(QStringLiteral("unbound"))));
        QVERIFY2(shortServer_.start(options), qPrintable(shortServer_.errorString()));
    }

    void resumeAfterAnAbruptDropDeliversEveryMessageOnce()
    {
        LogCapture capture;
        Peer b(server_.webSocketUrl(false), bob(server_) + QStringLiteral("/listen"), false);
        bringOnline(b);
        Peer a(server_.webSocketUrl(false), alice(server_) + QStringLiteral("/phone"), true);
        a.client->connect();
        QTRY_VERIFY2_WITH_TIMEOUT(!a.enabledIds.isEmpty(), qPrintable(a.report()), 15000);
        QVERIFY(a.sm().isActive());
        // A stream with stream management answers the WebSocket ping as well.
        QVERIFY(a.client->transport().connection().ping());

        for (int n = 1; n <= 4; ++n)
            a.send(bob(server_), n);
        QTRY_COMPARE_WITH_TIMEOUT(b.received.size(), 4, 10000);

        // Written out but perhaps not yet at the server when the connection goes.
        for (int n = 5; n <= 6; ++n)
            a.send(bob(server_), n);
        QCoreApplication::processEvents();
        // Sent in the same turn as the drop: written to a connection that is gone.
        for (int n = 7; n <= 9; ++n)
            a.send(bob(server_), n);
        a.drop();
        QCoreApplication::processEvents();
        // Sent in the very turn in which the library learns that the connection ended.
        for (int n = 10; n <= 11; ++n)
            a.send(bob(server_), n);
        a.endNow();
        QTRY_VERIFY2_WITH_TIMEOUT(a.ended(), qPrintable(a.report()), 10000);
        QVERIFY(!a.sm().isActive());
        QVERIFY(!a.client->transport().connection().ping());
        QVERIFY2(a.unacked() >= 3, qPrintable(QString::number(a.unacked())));
        // Sent while disconnected: held for the next session.
        a.send(bob(server_), 12);

        const QString firstId = a.enabledIds.first();
        a.negotiated = false;
        a.client->connect();
        QTRY_VERIFY2_WITH_TIMEOUT(!a.resumedHs.isEmpty(), qPrintable(a.report()), 15000);
        QCOMPARE(a.enabledIds.size(), 1);
        QVERIFY(a.handedBack.isEmpty());
        QVERIFY(a.sm().isActive());
        QCOMPARE(a.sm().state()->id, std::optional<QString>(firstId));

        // Everything acknowledged, then one more: anything sent twice would arrive before it.
        QTRY_VERIFY_WITH_TIMEOUT(a.unacked() == 0, 10000);
        a.send(bob(server_), 13);
        QTRY_VERIFY_WITH_TIMEOUT(b.received.contains(QStringLiteral("m13 body 13")), 10000);
        QCOMPARE(b.received, expectedBodies(1, 13));
        QTRY_VERIFY_WITH_TIMEOUT(a.unacked() == 0, 10000);

        QString error;
        const QStringList rows = stateRows(a.data->path(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(rows, QStringList{alice(server_) + QLatin1Char(' ') + firstId});

        a.client->disconnect();
        b.client->disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(a.ended() && b.ended(), 10000);
    }

    void expiredSessionFallsBackAndHandsTheMessagesBack()
    {
        LogCapture capture;
        const QString unboundFile = markers_.filePath(QStringLiteral("unbound"));
        Peer b(shortServer_.webSocketUrl(false), bob(shortServer_) + QStringLiteral("/listen"), false);
        bringOnline(b);
        Peer a(shortServer_.webSocketUrl(false), alice(shortServer_) + QStringLiteral("/phone"), true);
        a.client->connect();
        QTRY_VERIFY2_WITH_TIMEOUT(!a.enabledIds.isEmpty(), qPrintable(a.report()), 15000);
        const QString boundJid = a.client->session()->boundJid->full();

        for (int n = 1; n <= 3; ++n)
            a.send(bob(shortServer_), n);
        QTRY_COMPARE_WITH_TIMEOUT(b.received.size(), 3, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(a.unacked() == 0, 10000);

        for (int n = 4; n <= 5; ++n)
            a.send(bob(shortServer_), n);
        a.drop();
        QCoreApplication::processEvents();
        a.send(bob(shortServer_), 6);
        a.endNow();
        QTRY_VERIFY2_WITH_TIMEOUT(a.ended(), qPrintable(a.report()), 10000);
        QCOMPARE(a.unacked(), 3);
        // The server's own hibernation timer ends the session; nothing here waits a fixed time.
        QTRY_VERIFY_WITH_TIMEOUT(unbound(unboundFile).contains(boundJid), 10000);

        a.client->connect();
        QTRY_VERIFY2_WITH_TIMEOUT(a.enabledIds.size() == 2, qPrintable(a.report()), 15000);
        QVERIFY(a.resumedHs.isEmpty());
        QVERIFY(a.enabledIds.at(1) != a.enabledIds.at(0));
        QVERIFY(a.sm().isActive());
        QVERIFY(!capture.hookTexts()
                     .filter(QStringLiteral("Stream resumption failed, enabling stream management..."))
                     .isEmpty());

        QCOMPARE(a.handedBack.size(), 1);
        QStringList handed;
        for (const auto &message : a.handedBack.first())
            handed.append(message->id.value_or(QString()) + QLatin1Char(' ') + message->body.value_or(QString()));
        QCOMPARE(handed, expectedBodies(4, 6));
        QCOMPARE(a.unacked(), 0);
        // The handed-back messages never reached Bob; the library does not send them by itself.
        QCOMPARE(b.received, expectedBodies(1, 3));

        QString error;
        const QStringList rows = stateRows(a.data->path(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(rows, QStringList{alice(shortServer_) + QLatin1Char(' ') + a.enabledIds.at(1)});

        a.client->disconnect();
        b.client->disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(a.ended() && b.ended(), 10000);
    }

    // Bob's client handles a burst of messages while the server asks for his count now and then,
    // then the connection drops and the process ends without a goodbye. The next run resumes
    // from the stored state: nothing the server sent is lost and nothing comes twice, up to a
    // last message sent after the resumption.
    void restartAfterAnInboundBurstResumesWithoutLossOrRepeats()
    {
        LogCapture capture;
        Peer a(server_.webSocketUrl(false), alice(server_) + QStringLiteral("/burst"), false);
        bringOnline(a);
        auto b = std::make_unique<Peer>(server_.webSocketUrl(false), bob(server_) + QStringLiteral("/away"), true);
        bringOnline(*b);
        QTRY_VERIFY2_WITH_TIMEOUT(!b->enabledIds.isEmpty(), qPrintable(b->report()), 15000);
        const int burst = 300;
        for (int n = 1; n <= burst; ++n)
            a.send(bob(server_), n);
        QTRY_COMPARE_WITH_TIMEOUT(b->received.size(), burst, 20000);
        QStringList received = b->received;
        b->drop();
        b->endNow();
        QTRY_VERIFY2_WITH_TIMEOUT(b->ended(), qPrintable(b->report()), 10000);
        // Gone without a goodbye: the server keeps the session for a resumption.
        QVERIFY(!b->client->transport().connection().hasNative());
        std::unique_ptr<QTemporaryDir> kept = std::move(b->data);
        b.reset();

        Peer again(server_.webSocketUrl(false), bob(server_) + QStringLiteral("/away"), true, std::move(kept));
        again.client->connect();
        QTRY_VERIFY2_WITH_TIMEOUT(!again.resumedHs.isEmpty() || !again.enabledIds.isEmpty(), qPrintable(again.report()),
                                  15000);
        QVERIFY2(again.enabledIds.isEmpty(), "the stream was not resumed");
        a.send(bob(server_), burst + 1);
        QTRY_VERIFY_WITH_TIMEOUT(again.received.contains(QStringLiteral("m%1 body %1").arg(burst + 1)), 10000);
        received += again.received;
        QCOMPARE(received, expectedBodies(1, burst + 1));

        a.client->disconnect();
        again.client->disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(a.ended() && again.ended(), 10000);
    }

    void sorvoToolResumesAfterALostConnection()
    {
        const QString carol = QStringLiteral("carol@") + server_.domain();
        const QString dave = QStringLiteral("dave@") + server_.domain();
        QProcess *listener =
            startTool({QStringLiteral("--jid"), dave, QStringLiteral("--listen"), QStringLiteral("60")});
        QString heard;
        const auto hear = [&](const QString &text) {
            QElapsedTimer timer;
            timer.start();
            while (!heard.contains(text) && timer.elapsed() < 20000) {
                listener->waitForReadyRead(200);
                heard += QString::fromUtf8(listener->readAllStandardOutput());
            }
            return heard.contains(text);
        };
        QVERIFY2(hear(QStringLiteral("listening")), qPrintable(heard));

        QTemporaryDir data;
        // Dropped right after sending and reconnected by the tool itself: resumed, and the
        // message the server never got is sent again.
        const ToolRun first = finish(
            startTool({QStringLiteral("--jid"), carol, QStringLiteral("--sm"), QStringLiteral("--data"), data.path(),
                       QStringLiteral("--reconnect"), QStringLiteral("--test-drop"), QStringLiteral("--send"), dave,
                       QStringLiteral("first text"), QStringLiteral("--listen"), QStringLiteral("1")}));
        QVERIFY2(first.exitCode == 0, qPrintable(first.lines.join('\n') + '\n' + first.errors));
        const QStringList enabled = first.lines.filter(QRegularExpression(QStringLiteral("^sm enabled \\S+$")));
        QCOMPARE(enabled.size(), 1);
        const int lost = first.lines.indexOf(QStringLiteral("connection lost"));
        QVERIFY2(lost > first.lines.indexOf(enabled.first()), qPrintable(first.lines.join('\n')));
        const QStringList resumed = first.lines.filter(QRegularExpression(QStringLiteral("^sm resumed \\d+$")));
        QCOMPARE(resumed.size(), 1);
        QVERIFY(first.lines.indexOf(resumed.first()) > lost);

        // Dropped without --reconnect: the next run of the tool resumes from the stored state and
        // sends the message again from the store on disk.
        const ToolRun dropped = finish(
            startTool({QStringLiteral("--jid"), carol, QStringLiteral("--sm"), QStringLiteral("--data"), data.path(),
                       QStringLiteral("--test-drop"), QStringLiteral("--send"), dave, QStringLiteral("second text")}));
        QCOMPARE(dropped.exitCode, 1);
        const QStringList secondEnabled = dropped.lines.filter(QRegularExpression(QStringLiteral("^sm enabled \\S+$")));
        QCOMPARE(secondEnabled.size(), 1);
        const ToolRun later =
            finish(startTool({QStringLiteral("--jid"), carol, QStringLiteral("--sm"), QStringLiteral("--data"),
                              data.path(), QStringLiteral("--listen"), QStringLiteral("1")}));
        QVERIFY2(later.exitCode == 0, qPrintable(later.lines.join('\n') + '\n' + later.errors));
        QVERIFY2(!later.lines.filter(QRegularExpression(QStringLiteral("^sm resumed \\d+$"))).isEmpty(),
                 qPrintable(later.lines.join('\n')));

        // A last message marks the end: each text arrived exactly once before it.
        const ToolRun marker = finish(
            startTool({QStringLiteral("--jid"), carol, QStringLiteral("--send"), dave, QStringLiteral("marker")}));
        QCOMPARE(marker.exitCode, 0);
        QVERIFY2(hear(QStringLiteral("marker")), qPrintable(heard));
        listener->kill();
        finish(listener);
        const QStringList messages =
            heard.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^message ")));
        QCOMPARE(messages.filter(QStringLiteral(" first text")).size(), 1);
        QCOMPARE(messages.filter(QStringLiteral(" second text")).size(), 1);
        QCOMPARE(messages.size(), 3);

        QString error;
        const QStringList rows = stateRows(data.path(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(rows, QStringList{carol + QLatin1Char(' ') + secondEnabled.first().mid(11)});
    }
};

QTEST_GUILESS_MAIN(TestSMServer)
#include "test_sm_server.moc"
