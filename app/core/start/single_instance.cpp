#include "varnel/core/start/single_instance.h"

#include "varnel/core/start/startup_arguments.h"

#include "sorvo/async/guard.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

namespace varnel {

namespace {

// Long enough for a loaded machine; the other side is a local process that accepts in its kernel
// backlog, not in its event loop.
constexpr int kConnectMs = 2000;
constexpr int kWriteMs = 2000;
// A Unix socket path holds about a hundred bytes: long profile names go in as a digest.
constexpr qsizetype kMaxProfileInName = 32;
constexpr char kLinkKey[] = "link";

} // namespace

QString SingleInstance::serverNameFor(const QString &profile)
{
    QString name = QStringLiteral("varnel-invite");
    if (!profile.isEmpty()) {
        name += QLatin1Char('-');
        // A name that is no valid profile never reaches here from start-up; it too goes in as a
        // digest, so it cannot name a path elsewhere.
        name += profile.size() <= kMaxProfileInName && isValidInstanceProfile(profile)
                    ? profile
                    : QString::fromLatin1(
                          QCryptographicHash::hash(profile.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    }
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? name : runtime + QLatin1Char('/') + name;
}

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent), serverName_(std::move(serverName))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::tryHandOff(const QString &link)
{
    QLocalSocket socket;
    socket.connectToServer(serverName_, QIODevice::WriteOnly);
    if (!socket.waitForConnected(kConnectMs))
        return false;
    QJsonObject message;
    message.insert(QLatin1String(kLinkKey), link);
    QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact);
    line.append('\n');
    socket.write(line);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kWriteMs))
            return false;
    }
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    if (isListening())
        return true;
    error_.clear();
    // No socket options: with them Qt binds elsewhere and renames the socket into place, which
    // would take the name from a running program. The runtime directory is the user's own.
    auto *server = new QLocalServer(this);
    bool listening = server->listen(serverName_);
    if (!listening && server->serverError() == QAbstractSocket::AddressInUseError) {
        // Either a running program or the socket file of one that crashed: only the first answers.
        QLocalSocket probe;
        probe.connectToServer(serverName_);
        if (probe.waitForConnected(kConnectMs)) {
            probe.abort();
            error_ = QStringLiteral("Another Varnel is already running for this profile");
            delete server;
            return false;
        }
        QLocalServer::removeServer(serverName_);
        listening = server->listen(serverName_);
    }
    if (!listening) {
        error_ = server->errorString();
        delete server;
        return false;
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

bool SingleInstance::isListening() const
{
    return server_ && server_->isListening();
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A short message may be complete before the connection is even announced.
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    const sorvo::OwnerGuard guard(this);
    const sorvo::OwnerGuard socketGuard(socket);
    while (guard && socketGuard && socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxMessageBytes + 1);
        const QJsonValue link = QJsonDocument::fromJson(line).object().value(QLatin1String(kLinkKey));
        // A line cut at the limit has no newline: too long, and so is the rest of it.
        if (!line.endsWith('\n') || !link.isString()) {
            drop(socket);
            return;
        }
        // Either signal may end this object or close the socket: both are checked again above.
        emit activationRequested();
        if (guard && !link.toString().isEmpty())
            emit inviteReceived(link.toString());
    }
    if (guard && socketGuard && socket->bytesAvailable() > kMaxMessageBytes)
        drop(socket);
}

void SingleInstance::drop(QLocalSocket *socket)
{
    socket->abort();
    socket->deleteLater();
}

} // namespace varnel
