#pragma once
// A loopback HTTP server for the media tests: serves fixed bytes per path (404 for any other),
// counts requests, sends a redirect where one is set, and can hold requests unanswered, cut a body
// short or answer with another status.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace varnel::test {

class MediaHttpServer : public QObject {
    Q_OBJECT

public:
    enum class Mode {
        serve, // 200 with the whole body
        stall, // read the request and answer nothing until release()
        cut,   // 200 announcing the whole length, then half the body and a closed connection
        status // the set status with a short body
    };

    MediaHttpServer();

    // "http://127.0.0.1:<port>" and the path.
    QString url(const QString &path) const;
    void setBody(const QString &path, const QByteArray &body) { bodies_.insert(path, body); }
    // A 302 from `path` to `location` (in every mode but stall).
    void setRedirect(const QString &path, const QString &location) { redirects_.insert(path, location); }
    void setMode(Mode mode) { mode_ = mode; }
    void setStatus(int status) { status_ = status; }

    int requests() const { return int(paths_.size()); }
    QStringList paths() const { return paths_; }
    int stalled() const { return int(stalled_.size()); }
    // Answers the held requests in the current mode.
    void release();

private:
    struct Pending {
        QPointer<QTcpSocket> socket;
        QString path;
    };

    void onConnection();
    void onReadable(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QString &path);

    QTcpServer server_;
    QHash<QTcpSocket *, QByteArray> buffers_;
    QHash<QString, QByteArray> bodies_;
    QHash<QString, QString> redirects_;
    QList<Pending> stalled_;
    QStringList paths_;
    Mode mode_ = Mode::serve;
    int status_ = 404;
};

} // namespace varnel::test
