/*
 * Answers HTTP requests on loopback from a table of registered pages, driven by the Qt event loop.
 * Incoming bytes gather in a property of their socket until the request head is complete; the
 * request is then counted and either answered and closed, or parked in held_. A parked request
 * waits until release() is called with its path.
 */
#include "core_model/fixture_http_server.h"

#include <QHostAddress>

namespace varnel::test {

FixtureHttpServer::FixtureHttpServer()
{
    // Port 0 lets the system pick a free port, which url() reads back through port().
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString FixtureHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

int FixtureHttpServer::totalRequests() const
{
    int total = 0;
    for (int count : counts_)
        total += count;
    return total;
}

void FixtureHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    if (headEnd < 0 || socket->property("seen").toBool())
        return;
    // Bytes arriving after the head would find the blank line again and count the request twice.
    socket->setProperty("seen", true);
    const QList<QByteArray> lines = request.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QString path = QString::fromLatin1(requestLine.value(1));
    for (const QByteArray &line : lines)
        if (line.toLower().startsWith("user-agent:"))
            lastUserAgent_ = line.mid(11).trimmed();
    counts_[path] += 1;
    if (pages_.value(path).held) {
        // The socket deletes itself on disconnect, so QPointer turns null if the client gives up
        // before release().
        held_.append({QPointer<QTcpSocket>(socket), path});
        return;
    }
    answer(socket, path);
}

void FixtureHttpServer::answer(QTcpSocket *socket, const QString &path)
{
    const auto found = pages_.constFind(path);
    const Page page = found == pages_.constEnd() ? Page{404, "text/plain", "not here"} : *found;
    QByteArray response = "HTTP/1.1 " + QByteArray::number(page.status) + " Fixture\r\n";
    response += "Content-Type: " + page.contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(page.body.size()) + "\r\n";
    if (!page.location.isEmpty())
        response += "Location: " + page.location + "\r\n";
    response += "Connection: close\r\n\r\n";
    socket->write(response + page.body);
    socket->disconnectFromHost();
}

void FixtureHttpServer::release(const QString &path)
{
    pages_[path].held = false;
    // The list is emptied before the loop, so entries of other paths can be appended again without
    // changing the list being walked.
    const auto held = std::exchange(held_, {});
    for (const auto &[socket, heldPath] : held) {
        if (heldPath != path)
            held_.append({socket, heldPath});
        else if (socket)
            answer(socket, path);
    }
}

} // namespace varnel::test
