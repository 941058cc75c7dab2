/*
 * Collects the bytes of each connection in a buffer of its own until a whole request is there,
 * then records it and answers with whatever response is set at that moment. setResponse()
 * therefore affects requests completed after it, even on connections already open. Everything runs
 * on signals, so the test must let the event loop turn before requests() shows anything new. The
 * port is chosen by the system, so clients have to take the address from url().
 */
#pragma once
// A loopback stand-in for the server's invite endpoint: reads one whole HTTP request (head and
// body by Content-Length), keeps what arrived, and answers with the canned response of the
// moment, or not at all.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace varnel::test {

class InviteEndpoint : public QObject {
    Q_OBJECT

public:
    struct Response {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        bool silent = false; // never answers, keeps the connection open
    };

    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray contentType;
        QByteArray body;
    };

    InviteEndpoint()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so all of them
            // are taken.
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/varnel-invite/register").arg(port())); }
    quint16 port() const { return server_.serverPort(); }
    void setResponse(Response response) { response_ = std::move(response); }
    const QList<Request> &requests() const { return requests_; }

private:
    void onReadyRead(QTcpSocket *socket)
    {
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        Request request;
        qsizetype length = 0;
        // Splitting at LF leaves a CR on each line, which trimmed() removes. value() gives an
        // empty text where a part is missing.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "content-type")
                request.contentType = value;
        }
        // Runs again on each readyRead, parsing the head anew. With a blank line at offset 100 and
        // a length of 20, it waits for 124 bytes.
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        // Ends the life of what the buffer reference points to, so the body is copied out first.
        buffers_.remove(socket);
        requests_.append(request);
        if (response_.silent)
            return;
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(response_.status) + " Canned\r\n";
        if (!response_.contentType.isEmpty())
            answer += "Content-Type: " + response_.contentType + "\r\n";
        answer += "Content-Length: " + QByteArray::number(response_.body.size()) + "\r\nConnection: close\r\n\r\n";
        socket->write(answer + response_.body);
        // Closes only after the pending answer has been written.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    Response response_;
    QHash<QTcpSocket *, QByteArray> buffers_;
    QList<Request> requests_;
};

} // namespace varnel::test
