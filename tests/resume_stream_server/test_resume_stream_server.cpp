// A client's WebSocket connection breaks in the middle of a frame; it comes back on a new
// connection and resumes its stream. The frames it sends then are read from the new connection
// alone: a ping is answered. Prosody 0.12 on its own keeps reading the resumed stream through the
// dead connection's frame buffer, takes the half frame left there as the start of the next one,
// and closes the stream as not well formed; mod_varnel_resume_stream makes it read afresh.
//
// The client here writes its frames by hand over plain TCP, so that it can stop in the middle of
// one: the library's transport never does that on purpose.

#include "support/server_available.h"
#include "test_server.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <optional>

#include <sys/socket.h>

using namespace varnel::test;

namespace {

constexpr int kWait = 10000;

// Writes a line to the file named by "resume_test_hibernated_file" when a session hibernates.
const QByteArray kHibernationModule = R"(
local path = module:get_option_string("resume_test_hibernated_file");
module:hook("smacks-hibernation-start", function(event)
    local file = io.open(path, "a");
    if file then
        file:write(tostring(event.origin.full_jid), "\n");
        file:close();
    end
end);
)";

// One WebSocket connection to the server's HTTP port, framed by hand (RFC 6455: client frames
// masked, one XMPP element per text frame as RFC 7395 has it).
class RawWebSocket {
public:
    bool open(quint16 port)
    {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        if (!socket_.waitForConnected(kWait))
            return false;
        socket_.write("GET /xmpp-websocket HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: xmpp\r\n\r\n");
        while (!buffer_.contains("\r\n\r\n")) {
            if (!socket_.waitForReadyRead(kWait))
                return false;
            buffer_ += socket_.readAll();
        }
        const qsizetype end = buffer_.indexOf("\r\n\r\n") + 4;
        const bool upgraded = buffer_.startsWith("HTTP/1.1 101");
        buffer_.remove(0, end);
        return upgraded;
    }

    static QByteArray frame(const QByteArray &payload)
    {
        QByteArray out;
        out.append(char(0x81)); // FIN, text
        if (payload.size() < 126) {
            out.append(char(0x80 | payload.size()));
        } else {
            out.append(char(0x80 | 126));
            out.append(char((payload.size() >> 8) & 0xff));
            out.append(char(payload.size() & 0xff));
        }
        const quint32 mask = QRandomGenerator::global()->generate();
        const char key[4] = {char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask)};
        out.append(key, 4);
        for (qsizetype i = 0; i < payload.size(); ++i)
            out.append(char(payload.at(i) ^ key[i % 4]));
        return out;
    }

    void send(const QByteArray &element) { write(frame(element)); }
    void write(const QByteArray &bytes)
    {
        socket_.write(bytes);
        socket_.flush();
    }

    // The next text frame the server sends; empty when the connection ends or nothing comes.
    QByteArray next()
    {
        for (;;) {
            if (const std::optional<QByteArray> text = takeFrame())
                return *text;
            if (closed_)
                return {};
            if (socket_.bytesAvailable() > 0) {
                buffer_ += socket_.readAll();
                continue;
            }
            if (socket_.state() != QAbstractSocket::ConnectedState || !socket_.waitForReadyRead(kWait)) {
                buffer_ += socket_.readAll();
                if (const std::optional<QByteArray> text = takeFrame())
                    return *text;
                return {};
            }
        }
    }

    // The next frame that contains the text; empty when none comes.
    QByteArray nextContaining(const QByteArray &text)
    {
        for (QByteArray got = next(); !got.isEmpty(); got = next()) {
            seen_.append(got);
            if (got.contains(text))
                return got;
        }
        return {};
    }

    // Ends the connection as a broken network does: a FIN behind whatever was written.
    void breakOff()
    {
        socket_.flush();
        ::shutdown(int(socket_.socketDescriptor()), SHUT_WR);
        socket_.waitForDisconnected(kWait);
        socket_.abort();
    }

    // The server closed the WebSocket or the connection.
    bool ended() const { return closed_ || socket_.state() != QAbstractSocket::ConnectedState; }
    QList<QByteArray> seen() const { return seen_; }

private:
    // A whole frame off the buffer: its text, or an empty text for a control frame; none while
    // the frame is incomplete. A close frame marks the connection closed.
    std::optional<QByteArray> takeFrame()
    {
        for (;;) {
            if (buffer_.size() < 2)
                return std::nullopt;
            const quint8 opcode = quint8(buffer_.at(0)) & 0x0f;
            qsizetype length = quint8(buffer_.at(1)) & 0x7f;
            qsizetype header = 2;
            if (length == 126) {
                if (buffer_.size() < 4)
                    return std::nullopt;
                length = (qsizetype(quint8(buffer_.at(2))) << 8) | quint8(buffer_.at(3));
                header = 4;
            }
            if (buffer_.size() < header + length)
                return std::nullopt;
            const QByteArray payload = buffer_.mid(header, length);
            buffer_.remove(0, header + length);
            if (opcode == 0x8) {
                closed_ = true;
                return std::nullopt;
            }
            if (opcode == 0x1)
                return payload;
        }
    }

    QTcpSocket socket_;
    QByteArray buffer_;
    QList<QByteArray> seen_;
    bool closed_ = false;
};

const QByteArray kOpen = R"(<open xmlns="urn:ietf:params:xml:ns:xmpp-framing" to="localhost" version="1.0"/>)";

// Up to the authenticated stream's features; false when any step fails.
bool authenticate(RawWebSocket &ws, quint16 port)
{
    if (!ws.open(port))
        return false;
    ws.send(kOpen);
    if (ws.nextContaining("mechanisms").isEmpty())
        return false;
    const QByteArray plain = QByteArray("\0ada\0secret-ada", 15).toBase64();
    ws.send("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" + plain + "</auth>");
    if (ws.nextContaining("<success").isEmpty())
        return false;
    ws.send(kOpen);
    return !ws.nextContaining("urn:xmpp:sm:3").isEmpty();
}

} // namespace

class TestResumeStreamServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { VARNEL_SKIP_WITHOUT_PROSODY(); }

    void framesAfterResumptionAreReadAfresh_data()
    {
        QTest::addColumn<bool>("module");
        QTest::addColumn<bool>("answered");
        QTest::newRow("with mod_varnel_resume_stream") << true << true;
        // Prosody's own fault, kept in view: once it reads afresh by itself the module can go.
        QTest::newRow("Prosody 0.12 alone") << false << false;
    }

    void framesAfterResumptionAreReadAfresh()
    {
        QFETCH(bool, module);
        QFETCH(bool, answered);
        TestServer server;
        TestServerOptions options;
        options.accounts = {{QStringLiteral("ada"), QStringLiteral("secret-ada"), QString()}};
        options.testModules.insert(QStringLiteral("resume_test_hibernation"), kHibernationModule);
        options.extraModules.append(QStringLiteral("resume_test_hibernation"));
        if (module)
            options.extraModules.append(QStringLiteral("varnel_resume_stream"));
        QTemporaryDir marks;
        const QString hibernated = QDir(marks.path()).filePath(QStringLiteral("hibernated"));
        options.globalSettings.append(QStringLiteral("resume_test_hibernated_file = \"%1\"").arg(hibernated));
        QVERIFY2(server.start(options), qPrintable(server.errorString()));

        RawWebSocket first;
        QVERIFY(authenticate(first, server.httpPort()));
        first.send("<iq xmlns='jabber:client' type='set' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                   "<resource>raw</resource></bind></iq>");
        QVERIFY(!first.nextContaining("xmpp-bind").isEmpty());
        first.send("<enable xmlns='urn:xmpp:sm:3' resume='true'/>");
        const QByteArray enabled = first.nextContaining("<enabled");
        const QRegularExpressionMatch id =
            QRegularExpression(QStringLiteral("id=['\"]([^'\"]+)['\"]")).match(QString::fromUtf8(enabled));
        QVERIFY2(id.hasMatch(), enabled.constData());

        // Half a frame, then the connection is gone.
        const QByteArray ping = RawWebSocket::frame("<iq xmlns='jabber:client' type='get' id='lost' to='localhost'>"
                                                    "<ping xmlns='urn:xmpp:ping'/></iq>");
        first.write(ping.left(ping.size() / 2));
        first.breakOff();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(hibernated), kWait);

        RawWebSocket second;
        QVERIFY(authenticate(second, server.httpPort()));
        second.send("<resume xmlns='urn:xmpp:sm:3' h='0' previd='" + id.captured(1).toUtf8() + "'/>");
        QVERIFY2(!second.nextContaining("<resumed").isEmpty(), second.seen().join('\n').constData());
        second.send(
            "<iq xmlns='jabber:client' type='get' id='after' to='localhost'><ping xmlns='urn:xmpp:ping'/></iq>");
        const QByteArray reply = second.nextContaining("after");
        QVERIFY2((!reply.isEmpty() && reply.contains("result")) == answered, second.seen().join('\n').constData());
        // Without the module the server did not just stay silent: it ended the stream.
        QCOMPARE(second.ended(), !answered);
        server.stop();
    }
};

QTEST_GUILESS_MAIN(TestResumeStreamServer)
#include "test_resume_stream_server.moc"
