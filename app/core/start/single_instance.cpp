#include "varnel/core/start/single_instance.h"

#include "varnel/core/start/data_dir.h"
#include "varnel/core/start/startup_arguments.h"

#include "sorvo/async/guard.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace varnel {

namespace {

// Long enough for a loaded machine; the other side is a local process that accepts in its kernel
// backlog, not in its event loop.
constexpr int kConnectMs = 2000;
constexpr int kWriteMs = 2000;
// A Unix socket path holds about a hundred bytes: long profile names go in as a digest.
constexpr qsizetype kMaxProfileInName = 32;
constexpr char kLinkKey[] = "link";
// How often a launch asks again while another process holds the profile without answering.
constexpr unsigned long kClaimRetryMs = 50;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A folder of this user's that nobody else may enter.
bool isPrivateFolder(const QString &folder)
{
    struct stat st {};
    return ::stat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// The process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(const QLocalSocket &socket)
{
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::geteuid();
}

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
    // Qt gives no runtime folder when the one it would use is another user's; a bare name would
    // then go in the shared temporary folder, where another user could listen on it. The private
    // folder instead sits right in the program's cache: a socket's path holds about a hundred
    // bytes, too few to go down a profile's cache folder too.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        folder = cache + QStringLiteral("/run");
        if (cache.isEmpty() || !ensurePrivateDirectory(folder, QFileInfo(cache).absolutePath()))
            return QString();
    }
    return folder + QLatin1Char('/') + name;
}

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent), serverName_(std::move(serverName))
{
}

SingleInstance::~SingleInstance()
{
    // The socket goes before the profile is let go, so a launch that takes it finds no listener.
    delete server_;
    server_ = nullptr;
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

SingleInstance::Claim SingleInstance::claim(const QString &link, int waitMs, const std::function<void()> &waiting)
{
    const QDeadlineTimer deadline(waitMs);
    for (bool waited = false;; waited = true) {
        if (tryHandOff(link))
            return Claim::HandedOver;
        if (foreignPeer_)
            return Claim::Failed;
        if (listen())
            return Claim::First;
        if (!heldElsewhere_)
            return Claim::Failed;
        if (deadline.hasExpired()) {
            error_ = QStringLiteral("Another Varnel holds this profile and does not answer");
            return Claim::Failed;
        }
        // The holder is between taking the profile and listening, or is ending.
        if (!waited && waiting)
            waiting();
        QThread::msleep(kClaimRetryMs);
    }
}

bool SingleInstance::inPrivateFolder()
{
    if (serverName_.isEmpty() || !QDir::isAbsolutePath(serverName_)) {
        error_ = QStringLiteral("No private folder for the instance socket");
        return false;
    }
    const QString folder = QFileInfo(serverName_).absolutePath();
    if (isPrivateFolder(folder))
        return true;
    error_ = QStringLiteral("The folder of the instance socket is not private to this user: ") + folder;
    return false;
}

bool SingleInstance::takeProfile()
{
    if (lockFd_ >= 0)
        return true;
    // The lock file stays: removing it would let two launches lock two different files.
    const QByteArray path = QFile::encodeName(serverName_ + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = QStringLiteral("Cannot lock the profile: ") + systemError(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        heldElsewhere_ = error == EWOULDBLOCK;
        error_ = heldElsewhere_ ? QStringLiteral("Another Varnel is already running for this profile")
                                : QStringLiteral("Cannot lock the profile: ") + systemError(error);
        return false;
    }
    lockFd_ = fd;
    return true;
}

bool SingleInstance::tryHandOff(const QString &link)
{
    foreignPeer_ = false;
    if (!inPrivateFolder())
        return false;
    QLocalSocket socket;
    socket.connectToServer(serverName_, QIODevice::WriteOnly);
    if (!socket.waitForConnected(kConnectMs))
        return false;
    if (!peerIsThisUser(socket)) {
        socket.abort();
        foreignPeer_ = true;
        error_ = QStringLiteral("The instance socket is another user's: ") + serverName_;
        return false;
    }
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
    heldElsewhere_ = false;
    if (!inPrivateFolder() || !takeProfile())
        return false;
    // No socket options: with them Qt binds elsewhere and renames the socket into place, which
    // would take the name from a running program. The runtime directory is the user's own.
    auto *server = new QLocalServer(this);
    bool listening = server->listen(serverName_);
    if (!listening && server->serverError() == QAbstractSocket::AddressInUseError) {
        // The socket file of a program that crashed, or a running one of a build that takes no
        // lock: only the second answers.
        QLocalSocket probe;
        probe.connectToServer(serverName_);
        if (probe.waitForConnected(kConnectMs)) {
            probe.abort();
            error_ = QStringLiteral("Another Varnel is already running for this profile");
            delete server;
            ::close(std::exchange(lockFd_, -1));
            return false;
        }
        QLocalServer::removeServer(serverName_);
        listening = server->listen(serverName_);
    }
    if (!listening) {
        error_ = server->errorString();
        delete server;
        ::close(std::exchange(lockFd_, -1));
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
        // Only this user's launches may hand links over.
        if (!peerIsThisUser(*socket)) {
            drop(socket);
            continue;
        }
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
