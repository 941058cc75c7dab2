#include "chaos_proxy.h"

#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace varnel::test {

struct ChaosProxy::Link {
    int number = 0;
    QTcpSocket *client = nullptr;
    QTcpSocket *upstream = nullptr;
    QByteArray waiting; // from the client before the upstream connection opened
    bool upstreamOpen = false;
    qint64 clientBytes = 0;
    qint64 serverBytes = 0;
    int chunks = 0;
    int cutAtChunk = 0;          // a handshake cut at this relayed chunk (0: none)
    bool cutAtNextChunk = false; // a timed cut that waits for data to cut through
    CutKind plannedKind = CutKind::reset;
    QTimer *life = nullptr;
    bool clientGone = false;
    bool upstreamGone = false;
    bool dead = false; // forgotten; freed once the current event is done
};

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void resetOnClose(QTcpSocket *socket)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0)
        return;
    const linger off{1, 0};
    ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &off, sizeof off);
}

void finOnClose(QTcpSocket *socket)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0)
        return;
    // What the peer still sends is read and dropped, so the close that follows is a plain FIN.
    socket->readAll();
    ::shutdown(int(fd), SHUT_WR);
}

} // namespace

ChaosProxy::ChaosProxy(quint16 upstreamPort, QHostAddress upstreamHost, QObject *parent)
    : QObject(parent), upstreamPort_(upstreamPort), upstreamHost_(std::move(upstreamHost))
{
}

ChaosProxy::~ChaosProxy()
{
    // The sockets and timers are children of the proxy and go with it; nothing of theirs may reach
    // a link on the way.
    for (auto &link : links_) {
        if (link->dead)
            continue; // already cut loose
        for (QTcpSocket *socket : {link->client, link->upstream}) {
            socket->disconnect(this);
            socket->abort();
        }
        if (link->life)
            link->life->disconnect(this);
    }
}

bool ChaosProxy::listen()
{
    if (!upstreamHost_.isLoopback()) {
        error_ = QStringLiteral("upstream is not a loopback address: ") + upstreamHost_.toString();
        return false;
    }
    server_ = std::make_unique<QTcpServer>();
    if (!server_->listen(QHostAddress::LocalHost, 0)) {
        error_ = server_->errorString();
        return false;
    }
    connect(server_.get(), &QTcpServer::newConnection, this, &ChaosProxy::onNewConnection);
    startedAt_ = nowMs();
    return true;
}

quint16 ChaosProxy::port() const
{
    return server_ ? server_->serverPort() : 0;
}

qint64 ChaosProxy::elapsedMs() const
{
    return nowMs() - startedAt_;
}

void ChaosProxy::startCutting(const Rules &rules)
{
    rules_ = rules;
    random_.seed(rules.seed);
    cutting_ = true;
    cuttingSince_ = nowMs();
    ownCuts_ = 0;
    handshakeCutsInARow_ = 0;
    lastTimedCut_ = -1;
    for (auto &link : links_)
        planCut(*link);
}

void ChaosProxy::stopCutting()
{
    cutting_ = false;
    for (auto &link : links_) {
        // A forgotten link stays listed until a queued call drops it; its timer may be freed by then.
        if (link->dead)
            continue;
        link->cutAtChunk = 0;
        link->cutAtNextChunk = false;
        if (link->life)
            link->life->stop();
    }
}

bool ChaosProxy::cutting() const
{
    return mayCut();
}

bool ChaosProxy::mayCut() const
{
    return cutting_ && ownCuts_ < rules_.maxCuts &&
           nowMs() - cuttingSince_ < std::chrono::milliseconds(rules_.window).count();
}

int ChaosProxy::openConnections() const
{
    return int(std::count_if(links_.cbegin(), links_.cend(),
                             [](const auto &link) { return !link->dead && !link->clientGone && !link->upstreamGone; }));
}

ChaosProxy::CutKind ChaosProxy::randomKind()
{
    return random_.generateDouble() < rules_.resetShare ? CutKind::reset : CutKind::fin;
}

int ChaosProxy::bounded(int low, int high)
{
    return high <= low ? low : low + int(random_.bounded(quint32(high - low + 1)));
}

int ChaosProxy::cutNow(CutKind kind, const QString &reason)
{
    int count = 0;
    // cut() may forget links; walk a copy of the pointers.
    std::vector<Link *> open;
    for (auto &link : links_) {
        if (!link->dead && !link->clientGone && !link->upstreamGone)
            open.push_back(link.get());
    }
    for (Link *link : open) {
        cut(*link, kind, reason);
        ++count;
    }
    return count;
}

void ChaosProxy::onNewConnection()
{
    while (QTcpSocket *client = server_->nextPendingConnection()) {
        if (!client->peerAddress().isLoopback()) {
            client->abort();
            client->deleteLater();
            continue;
        }
        client->setParent(this);
        auto owned = std::make_unique<Link>();
        Link *link = owned.get();
        link->number = ++accepted_;
        link->client = client;
        link->upstream = new QTcpSocket(this);
        links_.push_back(std::move(owned));

        connect(client, &QTcpSocket::readyRead, this, [this, link] { relay(*link, true); });
        connect(link->upstream, &QTcpSocket::readyRead, this, [this, link] { relay(*link, false); });
        connect(link->upstream, &QTcpSocket::connected, this, [link] {
            link->upstreamOpen = true;
            if (!link->waiting.isEmpty())
                link->upstream->write(std::exchange(link->waiting, {}));
        });
        connect(client, &QTcpSocket::disconnected, this, [this, link] {
            link->clientGone = true;
            closeLink(*link);
        });
        connect(link->upstream, &QTcpSocket::disconnected, this, [this, link] {
            link->upstreamGone = true;
            closeLink(*link);
        });
        connect(client, &QTcpSocket::errorOccurred, this, [this, link](QAbstractSocket::SocketError) {
            link->clientGone = true;
            closeLink(*link);
        });
        connect(link->upstream, &QTcpSocket::errorOccurred, this, [this, link](QAbstractSocket::SocketError) {
            link->upstreamGone = true;
            closeLink(*link);
        });
        link->upstream->connectToHost(upstreamHost_, upstreamPort_);
        planCut(*link);
        emit connectionAccepted(link->number);
        // Data that came with the connection.
        if (client->bytesAvailable() > 0)
            relay(*link, true);
    }
}

void ChaosProxy::planCut(Link &link)
{
    if (!mayCut() || link.dead || link.clientGone || link.upstreamGone)
        return;
    link.plannedKind = randomKind();
    // The draw comes first, so that a seed's cuts stay where they were until one is owed.
    if (link.chunks == 0 && handshakeCutsInARow_ < rules_.maxHandshakeCutsInARow &&
        (random_.generateDouble() < rules_.handshakeShare || handshakeCutOwed())) {
        ++handshakeCutsInARow_;
        link.cutAtChunk = bounded(1, rules_.handshakeChunksMax);
        return;
    }
    if (link.chunks == 0)
        handshakeCutsInARow_ = 0;
    if (!link.life) {
        link.life = new QTimer(this);
        link.life->setSingleShot(true);
        connect(link.life, &QTimer::timeout, this, [this, &link] {
            if (!mayCut())
                return;
            const qint64 since = lastTimedCut_ < 0 ? std::numeric_limits<qint64>::max() : nowMs() - lastTimedCut_;
            const qint64 gap = std::chrono::milliseconds(rules_.minGap).count();
            if (since < gap) {
                link.life->start(int(gap - since));
                return;
            }
            lastTimedCut_ = nowMs();
            // Half of the timed cuts go through the middle of the next chunk in either direction.
            if (random_.generateDouble() < 0.5) {
                link.cutAtNextChunk = true;
                link.life->start(500); // an idle connection is cut anyway
                return;
            }
            ++ownCuts_;
            cut(link, link.plannedKind, QStringLiteral("timed"));
        });
    }
    link.life->start(bounded(int(rules_.minLife.count()), int(rules_.maxLife.count())));
}

bool ChaosProxy::handshakeCutOwed() const
{
    if (!rules_.handshakeCutOwed || cuts_.isEmpty())
        return false;
    return std::none_of(cuts_.cbegin(), cuts_.cend(), [](const Cut &cut) { return cut.reason == u"handshake"; });
}

void ChaosProxy::relay(Link &link, bool fromClient)
{
    QTcpSocket *from = fromClient ? link.client : link.upstream;
    QTcpSocket *to = fromClient ? link.upstream : link.client;
    const QByteArray chunk = from->readAll();
    if (chunk.isEmpty())
        return;
    ++link.chunks;
    const bool handshakeCut = link.cutAtChunk > 0 && link.chunks >= link.cutAtChunk && mayCut();
    if (handshakeCut || (link.cutAtNextChunk && mayCut())) {
        ++ownCuts_;
        const qint64 partial = chunk.size() > 1 ? bounded(0, int(chunk.size()) - 1) : 0;
        cut(link, link.plannedKind, handshakeCut ? QStringLiteral("handshake") : QStringLiteral("timed"), partial,
            fromClient, chunk);
        return;
    }
    (fromClient ? link.clientBytes : link.serverBytes) += chunk.size();
    if (fromClient && !link.upstreamOpen)
        link.waiting.append(chunk);
    else
        to->write(chunk);
}

void ChaosProxy::cut(Link &link, CutKind kind, const QString &reason, qint64 partialBytes, bool fromClient,
                     const QByteArray &chunk)
{
    if (link.dead || (link.clientGone && link.upstreamGone))
        return;
    if (partialBytes > 0) {
        QTcpSocket *to = fromClient ? link.upstream : link.client;
        (fromClient ? link.clientBytes : link.serverBytes) += partialBytes;
        if (fromClient && !link.upstreamOpen) {
            link.waiting.append(chunk.left(partialBytes));
        } else {
            to->write(chunk.left(partialBytes));
            to->flush();
        }
    }
    Cut record;
    record.connection = link.number;
    record.kind = kind;
    record.reason = reason;
    record.clientBytes = link.clientBytes;
    record.serverBytes = link.serverBytes;
    record.atMs = elapsedMs();
    cuts_.append(record);
    link.cutAtChunk = 0;
    link.cutAtNextChunk = false;
    if (link.life)
        link.life->stop();
    for (QTcpSocket *socket : {link.client, link.upstream}) {
        socket->disconnect(this);
        if (kind == CutKind::reset)
            resetOnClose(socket);
        else
            finOnClose(socket);
        socket->abort();
    }
    link.clientGone = true;
    link.upstreamGone = true;
    emit connectionCut(record);
    forget(&link);
}

void ChaosProxy::closeLink(Link &link)
{
    if (link.dead)
        return;
    // One side ended by itself: the other gets what is on its way, then an orderly close.
    if (link.clientGone && !link.upstreamGone) {
        link.upstream->disconnectFromHost();
    } else if (link.upstreamGone && !link.clientGone) {
        if (!link.upstreamOpen)
            link.client->abort();
        else
            link.client->disconnectFromHost();
    }
    if (link.clientGone && link.upstreamGone)
        forget(&link);
}

void ChaosProxy::forget(Link *link)
{
    if (link->dead)
        return;
    link->dead = true;
    for (QTcpSocket *socket : {link->client, link->upstream}) {
        socket->disconnect(this);
        socket->deleteLater();
    }
    if (link->life) {
        link->life->disconnect(this);
        link->life->stop();
        // A deferred delete can run before the queued call below (the test waits send them at
        // the end of every turn): nothing may reach the timer through the link after this.
        std::exchange(link->life, nullptr)->deleteLater();
    }
    // The link may still be on the stack of the signal that ended it.
    QMetaObject::invokeMethod(
        this,
        [this, link] {
            const auto it =
                std::find_if(links_.begin(), links_.end(), [link](const auto &owned) { return owned.get() == link; });
            if (it != links_.end())
                links_.erase(it);
        },
        Qt::QueuedConnection);
}

} // namespace varnel::test
