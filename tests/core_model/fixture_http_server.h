#pragma once
// A small HTTP/1.1 server on loopback for the link-preview tests: serves registered pages by
// path, counts the requests per path, remembers the User-Agent, and can hold a page's answer
// until the test releases it (to keep a fetch in flight). One request per connection.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace varnel::test {

class FixtureHttpServer : public QObject {
    Q_OBJECT

public:
    struct Page {
        int status = 200;
        QByteArray contentType = "text/html";
        QByteArray body;
        bool held = false;     // answered only by release()
        QByteArray location{}; // a Location header, for redirects
    };

    FixtureHttpServer();

    quint16 port() const { return server_.serverPort(); }
    // http://127.0.0.1:PORT + path
    QString url(const QString &path) const;

    void setPage(const QString &path, Page page) { pages_.insert(path, std::move(page)); }
    int requests(const QString &path) const { return counts_.value(path); }
    int totalRequests() const;
    QByteArray lastUserAgent() const { return lastUserAgent_; }
    // Answers the held requests of the path (and later ones at once).
    void release(const QString &path);

private:
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QString &path);

    QTcpServer server_;
    QHash<QString, Page> pages_;
    QHash<QString, int> counts_;
    QList<std::pair<QPointer<QTcpSocket>, QString>> held_;
    QByteArray lastUserAgent_;
};

} // namespace varnel::test
