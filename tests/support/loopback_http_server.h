#pragma once
// A small HTTP/1.1 server on loopback for the tests that talk HTTP: it reads each whole request
// (head, and body by Content-Length; one request per connection, then it closes), keeps the
// requests and every connection's bytes as they came, serves registered pages by path, and can
// hold a page's answer until the test releases it. A path without a page gets 404, or no answer
// at all when asked (a server that never answers keeps a fetch or an upload in flight). An
// endless page sends its body over and over, without a length, until the client goes.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

namespace varnel::test {

class LoopbackHttpServer : public QObject {
public:
    struct Page {
        int status = 200;
        QByteArray contentType = "text/html";
        QByteArray body;
        bool held = false;     // answered only by release(), or never
        QByteArray location{}; // a Location header, for redirects
        bool endless = false;  // the body repeated until the client closes, no Content-Length
    };
    enum class Unknown { notFound, unanswered };
    struct Request {
        QByteArray method;
        QString path;
        QByteArray contentType;
        QByteArray userAgent;
        QByteArray body;
    };

    explicit LoopbackHttpServer(Unknown unknown = Unknown::notFound,
                                const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
        : unknown_(unknown)
    {
        server_.listen(address, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                const qsizetype index = received_.size();
                received_.append(QByteArray());
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, index] { onReadyRead(socket, index); });
            }
        });
    }

    bool isListening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    // http://ADDRESS:PORT + path (127.0.0.1 unless another address was given)
    QString url(const QString &path) const
    {
        return QStringLiteral("http://%1:%2%3").arg(server_.serverAddress().toString()).arg(port()).arg(path);
    }

    void setPage(const QString &path, Page page) { pages_.insert(path, std::move(page)); }
    // Answers the held requests of the path (and later ones at once).
    void release(const QString &path)
    {
        pages_[path].held = false;
        const auto held = std::exchange(held_, {});
        for (const auto &[socket, heldPath] : held) {
            if (heldPath != path)
                held_.append({socket, heldPath});
            else if (socket)
                answer(socket, path);
        }
    }

    // The whole requests, in the order they were complete.
    const QList<Request> &requests() const { return requests_; }
    // Their paths, in order.
    QList<QString> paths() const
    {
        QList<QString> out;
        for (const Request &request : requests_)
            out.append(request.path);
        return out;
    }
    int requests(const QString &path) const { return int(paths().count(path)); }
    int totalRequests() const { return int(requests_.size()); }
    // The User-Agent of the last request that named one.
    QByteArray lastUserAgent() const
    {
        for (qsizetype i = requests_.size() - 1; i >= 0; --i) {
            if (!requests_.at(i).userAgent.isEmpty())
                return requests_.at(i).userAgent;
        }
        return {};
    }
    int connections() const { return int(received_.size()); }
    // Bytes of endless bodies handed to the connections so far.
    qint64 endlessBytes() const { return endlessBytes_; }
    // What came on the connection at `index`, as it came.
    QByteArray received(int index) const { return received_.value(index); }
    // The request on the connection at `index` holds its headers and a body of `size` bytes.
    bool received(int index, qint64 size) const
    {
        if (index >= received_.size())
            return false;
        const qsizetype end = received_.at(index).indexOf("\r\n\r\n");
        return end >= 0 && received_.at(index).size() - (end + 4) >= size;
    }

private:
    void onReadyRead(QTcpSocket *socket, qsizetype index)
    {
        QByteArray &bytes = received_[index];
        const bool complete = socket->property("complete").toBool();
        bytes += socket->readAll();
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
        if (headEnd < 0 || complete)
            return;
        Request request;
        qsizetype length = 0;
        const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = QString::fromLatin1(first.value(1));
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "content-type")
                request.contentType = value;
            else if (name == "user-agent")
                request.userAgent = value;
        }
        if (bytes.size() < headEnd + 4 + length)
            return;
        request.body = bytes.mid(headEnd + 4, length);
        socket->setProperty("complete", true);
        requests_.append(request);
        const auto found = pages_.constFind(request.path);
        if (found == pages_.constEnd() ? unknown_ == Unknown::unanswered : found->held) {
            held_.append({QPointer<QTcpSocket>(socket), request.path});
            return;
        }
        answer(socket, request.path);
    }

    void answer(QTcpSocket *socket, const QString &path)
    {
        const auto found = pages_.constFind(path);
        const Page page = found == pages_.constEnd() ? Page{404, "text/plain", "not here"} : *found;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(page.status) + " Answer\r\n";
        if (page.endless) {
            response += "Content-Type: " + page.contentType + "\r\nConnection: close\r\n\r\n";
            socket->write(response);
            // The next piece goes once the last one left, so the client's pace sets the flow.
            const QByteArray piece = page.body;
            const auto more = [this, socket, piece] {
                if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0) {
                    socket->write(piece);
                    endlessBytes_ += piece.size();
                }
            };
            connect(socket, &QTcpSocket::bytesWritten, this, more);
            more();
            return;
        }
        if (!page.contentType.isEmpty())
            response += "Content-Type: " + page.contentType + "\r\n";
        response += "Content-Length: " + QByteArray::number(page.body.size()) + "\r\n";
        if (!page.location.isEmpty())
            response += "Location: " + page.location + "\r\n";
        response += "Connection: close\r\n\r\n";
        socket->write(response + page.body);
        socket->disconnectFromHost();
    }

    Unknown unknown_;
    QTcpServer server_;
    QHash<QString, Page> pages_;
    QList<std::pair<QPointer<QTcpSocket>, QString>> held_;
    QList<Request> requests_;
    QList<QByteArray> received_;
    qint64 endlessBytes_ = 0;
};

} // namespace varnel::test
