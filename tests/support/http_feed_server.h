/*
 * Collects the bytes of each connection until a request head is whole, then looks its path up
 * among ready-made responses and writes the match back. The lookup happens when the request
 * arrives, so a test must call answer() before then. After an answer the server closes the
 * connection.
 */
#pragma once
// A feed on loopback for the update checks: answers each path with its canned response, records
// the paths asked for, and leaves a path without a response unanswered.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <map>

namespace varnel::test {

class FeedServer : public QObject {
public:
    FeedServer()
    {
        // No port is given, so the system picks a free one, which url() reads back.
        QVERIFY(server_.listen(QHostAddress::LocalHost));
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    void answer(const QByteArray &path, const QByteArray &body, const QByteArray &status = "200 OK")
    {
        responses_[path] = "HTTP/1.1 " + status +
                           "\r\nContent-Type: application/xml\r\nContent-Length: " + QByteArray::number(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
    }
    const QList<QByteArray> &requests() const { return requests_; }

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        // A head may arrive in several pieces, so nothing is parsed before its closing blank line.
        if (!buffer.contains("\r\n\r\n"))
            return;
        // "GET /feed.xml HTTP/1.1" splits into "GET", "/feed.xml" and the rest; value(1) yields an
        // empty path when there is no space.
        const QByteArray path = buffer.split(' ').value(1);
        requests_.append(path);
        const auto found = responses_.find(path);
        if (found == responses_.end())
            return;
        socket->write(found->second);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    std::map<QByteArray, QByteArray> responses_;
    std::map<QTcpSocket *, QByteArray> buffers_;
    QList<QByteArray> requests_;
};

} // namespace varnel::test
