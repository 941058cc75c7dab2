/*
 * Runs one WebSocket connection on the handle's network thread, from opening to a single final
 * outcome. Calls posted by the C interface and signals from the socket and two timers all arrive
 * on that thread, so the members need no lock; only the event queue is shared with the caller. The
 * phase goes from idle through connecting, open and closing to done, may skip steps, and never
 * goes back. Each ending sets done before it reports, which makes later signals harmless, and then
 * passes through enterDone, where a pending shutdown lets the thread finish.
 */
#include "transport_worker.h"

#include "sorvo_transport.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QWebSocketHandshakeOptions>

namespace sorvotransport {

namespace {

const QString kXmppSubprotocol = QStringLiteral("xmpp");

// An HTTP refusal of the upgrade also arrives as ConnectionRefusedError and would map to
// CONNECT_FAILED here; onSocketError tells the two apart.
int32_t classify(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return SORVO_TRANSPORT_ERROR_HOST_NOT_FOUND;
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::SocketResourceError:
    case QAbstractSocket::UnsupportedSocketOperationError:
    case QAbstractSocket::TemporaryError:
        return SORVO_TRANSPORT_ERROR_CONNECT_FAILED;
    case QAbstractSocket::SocketTimeoutError:
        return SORVO_TRANSPORT_ERROR_TIMEOUT;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return SORVO_TRANSPORT_ERROR_TLS;
    case QAbstractSocket::RemoteHostClosedError:
        return SORVO_TRANSPORT_ERROR_CONNECTION_LOST;
    default:
        return SORVO_TRANSPORT_ERROR_OTHER;
    }
}

} // namespace

// With plainWs set, host localhost, port 0 and no path, this gives port 80 and /xmpp-websocket
// under the ws scheme.
QUrl Settings::url() const
{
    QUrl url;
    url.setScheme(plainWs ? QStringLiteral("ws") : QStringLiteral("wss"));
    url.setHost(host);
    url.setPort(port != 0 ? port : (plainWs ? 80 : 443));
    url.setPath(path.isEmpty() ? QStringLiteral("/xmpp-websocket") : path);
    return url;
}

TransportWorker::TransportWorker(Settings settings, std::shared_ptr<EventQueue> queue)
    : settings_(std::move(settings)), queue_(std::move(queue)), connectTimer_(this), closeTimer_(this)
{
    connectTimer_.setSingleShot(true);
    closeTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, &TransportWorker::onConnectTimeout);
    // The server did not finish the close handshake in time. That still counts as closed, not as
    // an error. abort() may already report through onDisconnected, in which case the second
    // reportClosed does nothing.
    connect(&closeTimer_, &QTimer::timeout, this, [this] {
        if (socket_)
            socket_->abort();
        reportClosed();
    });
}

TransportWorker::~TransportWorker()
{
    if (socket_) {
        // Signals are cut first, as abort() can emit disconnected and would call into an object
        // being destroyed.
        socket_->disconnect(this);
        socket_->abort();
    }
}

void TransportWorker::open()
{
    if (phase_ != Phase::idle)
        return;
    phase_ = Phase::connecting;

    socket_ = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::VersionLatest);
    // Both limits are equal, so a message of the full size may come in one frame, while one split
    // over many frames is still bounded.
    socket_->setMaxAllowedIncomingMessageSize(settings_.maxMessageBytes);
    socket_->setMaxAllowedIncomingFrameSize(settings_.maxMessageBytes);
    connect(socket_.get(), &QWebSocket::connected, this, &TransportWorker::onConnected);
    connect(socket_.get(), &QWebSocket::disconnected, this, &TransportWorker::onDisconnected);
    connect(socket_.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &TransportWorker::onSocketError);
    connect(socket_.get(), &QWebSocket::sslErrors, this, &TransportWorker::onSslErrors);
    connect(socket_.get(), &QWebSocket::textMessageReceived, this, &TransportWorker::onTextMessage);
    // Tells a close with a handshake from a bare loss of the connection when onDisconnected has to
    // choose.
    connect(socket_.get(), &QWebSocket::aboutToClose, this, [this] { closeHandshakeSeen_ = true; });
    // Bytes go out only once TCP (and TLS) are up: a failure after that is the HTTP upgrade's.
    connect(socket_.get(), &QWebSocket::bytesWritten, this, [this] { upgradeSent_ = true; });

    const QUrl url = settings_.url();
    if (!settings_.plainWs) {
        // Verification stays on: the default peer-verify mode for a client checks the chain and
        // the host name. Tests only add trust, never remove checks.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        // Adds to the system's certificates and does not replace them.
        if (!settings_.extraCaCertificates.isEmpty())
            tls.addCaCertificates(settings_.extraCaCertificates);
        socket_->setSslConfiguration(tls);
    } else {
        // Plain ws:// is limited to loopback hosts, where a proxy has nothing to do.
        socket_->setProxy(QNetworkProxy::NoProxy);
    }

    QWebSocketHandshakeOptions options;
    options.setSubprotocols({kXmppSubprotocol});
    // One timer spans DNS, TCP, TLS and the HTTP upgrade; onConnected or enterDone stops it.
    connectTimer_.start(kConnectTimeoutMs);
    socket_->open(QNetworkRequest(url), options);
}

void TransportWorker::sendText(const QString &text)
{
    switch (phase_) {
    case Phase::idle:
    case Phase::connecting:
        // A dropped frame raises no event, because the send call that brought it has already
        // returned OK. The last error is its only trace.
        if (pendingBytes_ + text.size() > kMaxPendingBytes) {
            queue_->setLastError("send: too much data waiting for the connection; frame dropped");
            return;
        }
        pendingBytes_ += text.size();
        pending_.append(text);
        return;
    case Phase::open:
        socket_->sendTextMessage(text);
        return;
    case Phase::closing:
    case Phase::done:
        queue_->setLastError("send: the connection is closed; frame dropped");
        return;
    }
}

void TransportWorker::close()
{
    switch (phase_) {
    case Phase::idle:
        // Nothing was started, so no event is pushed. An open() that came later would be ignored.
        phase_ = Phase::done;
        enterDone();
        return;
    case Phase::connecting:
        // Without this, abort() could reach onDisconnected while still connecting and report a
        // failure for an end the caller asked for.
        socket_->disconnect(this);
        socket_->abort();
        phase_ = Phase::done;
        // DISCONNECTED and not CLOSED, since the connection was never open.
        queue_->pushState(SORVO_TRANSPORT_STATE_DISCONNECTED);
        enterDone();
        return;
    case Phase::open:
        // Set before the socket closes, so that the disconnected signal is read as the end of our
        // own close.
        phase_ = Phase::closing;
        closeTimer_.start(settings_.closeTimeoutMs);
        socket_->close(QWebSocketProtocol::CloseCodeNormal);
        return;
    // A second close neither restarts the timer nor reports anything again.
    case Phase::closing:
    case Phase::done:
        return;
    }
}

void TransportWorker::shutdown()
{
    // Must be set before close(), which can reach enterDone within the same call.
    shuttingDown_ = true;
    if (phase_ == Phase::done) {
        // enterDone ran earlier, without the flag, and will not run again; the thread would never
        // end without this signal.
        emit finished();
        return;
    }
    close(); // reaches enterDone, now or when the close handshake ends
}

void TransportWorker::ping()
{
    if (phase_ == Phase::open)
        socket_->ping();
}

void TransportWorker::dropConnection()
{
    if (phase_ != Phase::open)
        return;
    // abort() resets the TCP connection without a close frame: to the server the client vanished.
    socket_->disconnect(this);
    socket_->abort();
    reportLost(SORVO_TRANSPORT_ERROR_CONNECTION_LOST, QStringLiteral("Connection dropped (test hook)"));
}

void TransportWorker::onConnected()
{
    if (phase_ != Phase::connecting)
        return;
    connectTimer_.stop();
    // RFC 7395: a server that does not echo the subprotocol does not speak XMPP framing.
    if (socket_->subprotocol() != kXmppSubprotocol) {
        // The connection timer is already stopped here, and failConnect aborts the socket, so the
        // waiting frames are discarded unsent.
        failConnect(SORVO_TRANSPORT_ERROR_HANDSHAKE,
                    QStringLiteral("WebSocket handshake: the server did not accept the \"xmpp\" subprotocol"));
        return;
    }
    phase_ = Phase::open;
    queue_->setResolvedHost(settings_.host.toUtf8());
    // Over TLS the caller sees TLS_SUCCESS, then CONNECTED; over plain ws only CONNECTED.
    if (!settings_.plainWs)
        queue_->pushState(SORVO_TRANSPORT_STATE_TLS_SUCCESS);
    queue_->pushState(SORVO_TRANSPORT_STATE_CONNECTED);
    // The list is moved out first, because an ending triggered while sending would clear pending_
    // under the loop. Later sendText calls run on this same thread after the loop, so the order
    // holds.
    const QStringList pending = std::exchange(pending_, {});
    pendingBytes_ = 0;
    for (const QString &frame : pending)
        socket_->sendTextMessage(frame);
}

void TransportWorker::onDisconnected()
{
    switch (phase_) {
    case Phase::connecting: {
        QString reason = socket_->errorString();
        failConnect(classify(socket_->error()),
                    reason.isEmpty() ? QStringLiteral("Connection closed during the WebSocket handshake") : reason);
        return;
    }
    case Phase::open:
        // Codes 1000 and 1001 are an orderly end. Any other code is a loss: 1011 with reason busy
        // reads "Connection closed with code 1011: busy", and 1009, too much data, is reported as
        // a protocol error.
        if (closeHandshakeSeen_ && (socket_->closeCode() == QWebSocketProtocol::CloseCodeNormal ||
                                    socket_->closeCode() == QWebSocketProtocol::CloseCodeGoingAway)) {
            reportClosed();
        } else if (closeHandshakeSeen_) {
            QString reason = socket_->closeReason();
            reportLost(socket_->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData
                           ? SORVO_TRANSPORT_ERROR_PROTOCOL
                           : SORVO_TRANSPORT_ERROR_CONNECTION_LOST,
                       QStringLiteral("Connection closed with code %1%2")
                           .arg(int(socket_->closeCode()))
                           .arg(reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
        } else {
            reportLost(SORVO_TRANSPORT_ERROR_CONNECTION_LOST,
                       QStringLiteral("Connection lost: ") + socket_->errorString());
        }
        return;
    // We asked for this end, so the server's code and a missing close frame make no difference.
    case Phase::closing:
        reportClosed();
        return;
    case Phase::idle:
    case Phase::done:
        return;
    }
}

void TransportWorker::onSocketError(QAbstractSocket::SocketError error)
{
    if (phase_ == Phase::connecting) {
        QString message = socket_->errorString();
        int32_t code = classify(error);
        // The texts gathered by onSslErrors say more than the socket's general message; two of
        // them are joined as "first; second".
        if (error == QAbstractSocket::SslHandshakeFailedError && !sslErrors_.isEmpty()) {
            message = QStringLiteral("TLS handshake failed: ") + sslErrors_.join(QStringLiteral("; "));
        } else if (error == QAbstractSocket::HostNotFoundError) {
            message = QStringLiteral("Host not found: ") + settings_.host;
        } else if (upgradeSent_ && error == QAbstractSocket::ConnectionRefusedError) {
            // Qt words these "QWebSocketPrivate::processHandshake: Unhandled http status code: 404 (Not Found)."
            code = SORVO_TRANSPORT_ERROR_HANDSHAKE;
            // Drops everything up to the first colon and space. The example above becomes
            // "Unhandled http status code: 404 (Not Found).", with later colons kept.
            message = QStringLiteral("WebSocket handshake refused: ") + message.section(QStringLiteral(": "), 1);
        }
        failConnect(code, message);
    }
    // Once open, the disconnected signal that follows decides between closed and lost.
}

void TransportWorker::onSslErrors(const QList<QSslError> &errors)
{
    // Never ignored: the handshake fails and onSocketError reports these texts.
    for (const QSslError &error : errors)
        sslErrors_.append(error.errorString());
}

void TransportWorker::onTextMessage(const QString &message)
{
    // Frames that were on their way before the server answered our close are still delivered.
    if (phase_ != Phase::open && phase_ != Phase::closing)
        return;
    // A refused frame would leave a gap the caller cannot see, so the whole connection ends
    // instead.
    if (!queue_->pushStanza(message.toUtf8())) {
        socket_->disconnect(this);
        socket_->abort();
        reportLost(SORVO_TRANSPORT_ERROR_PROTOCOL,
                   QStringLiteral("Receive queue overflow: received frames are not being polled"));
    }
}

void TransportWorker::onConnectTimeout()
{
    if (phase_ != Phase::connecting)
        return;
    failConnect(SORVO_TRANSPORT_ERROR_TIMEOUT,
                QStringLiteral("Connection to %1 timed out").arg(settings_.url().toString()));
}

// The common end of an attempt that never opened. The phase is set before abort(), so a signal
// raised by it finds nothing left to do.
void TransportWorker::failConnect(int32_t code, const QString &message)
{
    if (phase_ == Phase::done)
        return;
    phase_ = Phase::done;
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
    // Stored before the events, so a caller woken by them already finds the text. The state event
    // comes first, then the error with its code.
    queue_->setLastError(message.toUtf8());
    queue_->pushState(SORVO_TRANSPORT_STATE_CONNECTION_FAILURE);
    queue_->pushError(code, message.toUtf8());
    enterDone();
}

void TransportWorker::reportClosed()
{
    if (phase_ == Phase::done)
        return;
    phase_ = Phase::done;
    queue_->pushState(SORVO_TRANSPORT_STATE_CLOSED);
    enterDone();
}

// Ends an open or closing connection with an error event alone; no CLOSED state is pushed beside
// it.
void TransportWorker::reportLost(int32_t code, const QString &message)
{
    if (phase_ == Phase::done)
        return;
    phase_ = Phase::done;
    queue_->setLastError(message.toUtf8());
    queue_->pushError(code, message.toUtf8());
    enterDone();
}

// The last step of each ending, with done already set. The socket is kept until the worker is
// deleted, because this often runs inside one of its signals.
void TransportWorker::enterDone()
{
    connectTimer_.stop();
    closeTimer_.stop();
    pending_.clear();
    pendingBytes_ = 0;
    if (shuttingDown_)
        emit finished();
}

} // namespace sorvotransport
