/*
 * Collects each connection's bytes until the blank line that ends the request head, logs the path,
 * then answers at once or parks the request. release() sends parked requests through the same
 * answer(), so the mode, bodies and redirects set by then decide the reply. All of it runs on Qt
 * signals, so the test must keep an event loop turning to be served.
 */
#include "core_media/media_http_server.h"

#include <QHostAddress>

namespace varnel::test {

MediaHttpServer::MediaHttpServer()
{
    // Port 0 lets the system pick a free port, which url() reads back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &MediaHttpServer::onConnection);
}

QString MediaHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
}

void MediaHttpServer::onConnection()
{
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        // Moved from server_ to this: children are deleted in the QObject base destructor, after
        // the connections to this are cut, so the destroyed handler below cannot reach a buffers_
        // that is already gone.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { buffers_.remove(socket); });
    }
}

void MediaHttpServer::onReadable(QTcpSocket *socket)
{
    QByteArray &buffer = buffers_[socket];
    buffer += socket->readAll();
    // A head can arrive in pieces; until its end is found the bytes wait in buffers_ for the next
    // readyRead.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // "GET /path HTTP/1.1": one request per connection is all the client sends here.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    buffer.remove(0, end + 4);
    const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine.at(1)) : QString();
    paths_.append(path);
    if (mode_ == Mode::stall) {
        stalled_.append({socket, path});
        return;
    }
    answer(socket, path);
}

void MediaHttpServer::answer(QTcpSocket *socket, const QString &path)
{
    const QByteArray body = bodies_.value(path);
    QByteArray head;
    QByteArray sent = body;
    // A redirect wins over both the mode and a body set for the same path.
    if (redirects_.contains(path)) {
        sent = "moved";
        head = "HTTP/1.1 302 Found\r\nLocation: " + redirects_.value(path).toUtf8() +
               "\r\nContent-Length: " + QByteArray::number(sent.size()) + "\r\n";
    } else if (mode_ == Mode::status || !bodies_.contains(path)) {
        sent = "no media here";
        // An unknown path gives 404 even when setStatus() chose another code.
        const int status = bodies_.contains(path) ? status_ : 404;
        head = "HTTP/1.1 " + QByteArray::number(status) +
               " Status\r\nContent-Length: " + QByteArray::number(sent.size()) + "\r\n";
    } else {
        head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        // With a 10-byte body, the head announces 10 and 5 are sent.
        if (mode_ == Mode::cut)
            sent = body.left(body.size() / 2);
    }
    head += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    socket->write(head + sent);
    // Closes once the bytes are out; for a cut body the announced length is never reached.
    socket->disconnectFromHost();
}

void MediaHttpServer::release()
{
    // The list is emptied before answering, so a second release() answers nobody twice.
    const QList<Pending> held = std::exchange(stalled_, {});
    for (const Pending &pending : held) {
        if (pending.socket)
            answer(pending.socket, pending.path);
    }
}

} // namespace varnel::test
