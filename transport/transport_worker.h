#pragma once
// One WebSocket connection, living on its handle's network thread. Every method runs on that
// thread (the C functions reach it through queued calls); results go into the EventQueue.

#include "event_queue.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWebSocket>

#include <memory>

namespace sorvotransport {

struct Settings {
    QString host;
    quint16 port = 0; // 0: the scheme's default
    quint64 maxMessageBytes = 0;
    int closeTimeoutMs = 0;
    bool plainWs = false;
    QString path;
    QList<QSslCertificate> extraCaCertificates; // a test server's CA, from the handle's settings

    QUrl url() const;
};

class TransportWorker : public QObject {
    Q_OBJECT
public:
    // Gives up on a connection that is not open after this long.
    static constexpr int kConnectTimeoutMs = 20000;
    // Frames sent before the WebSocket opened wait, up to this many bytes.
    static constexpr qsizetype kMaxPendingBytes = 16 * 1024 * 1024;

    TransportWorker(Settings settings, std::shared_ptr<EventQueue> queue);
    ~TransportWorker() override;

    void open();
    void sendText(const QString &text);
    // Close handshake, bounded by the close timeout; reports the closed state.
    void close();
    // close(), then finished() once the connection is gone.
    void shutdown();
    // A WebSocket ping on an open connection; nothing otherwise.
    void ping();
    void dropConnection();

signals:
    void finished();

private:
    enum class Phase { idle, connecting, open, closing, done };

    void onConnected();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onSslErrors(const QList<QSslError> &errors);
    void onTextMessage(const QString &message);
    void onConnectTimeout();

    // The terminal events; only the first one of a connection is reported.
    void failConnect(int32_t code, const QString &message);
    void reportClosed();
    void reportLost(int32_t code, const QString &message);
    void enterDone();

    Settings settings_;
    std::shared_ptr<EventQueue> queue_;
    std::unique_ptr<QWebSocket> socket_;
    QTimer connectTimer_;
    QTimer closeTimer_;
    Phase phase_ = Phase::idle;
    QStringList pending_;
    qsizetype pendingBytes_ = 0;
    QStringList sslErrors_;
    bool closeHandshakeSeen_ = false;
    bool upgradeSent_ = false;
    bool shuttingDown_ = false;
};

} // namespace sorvotransport
