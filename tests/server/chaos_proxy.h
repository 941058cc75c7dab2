#pragma once
// A TCP proxy on loopback that cuts its connections on purpose, to put a client's reconnects and
// resumptions under fire. It listens on 127.0.0.1 (a port chosen at start) and relays every
// connection to one upstream port on 127.0.0.1, byte for byte: TLS passes through untouched, so
// the client still checks the server's certificate.
//
// A cut ends both halves of a connection at once, either with a reset (SO_LINGER 0, then abort:
// an RST, as a crashed peer or a dropped route looks) or with a FIN (shutdown, as a peer that went
// away cleanly in the middle of its stream). Its own rules, seeded, choose for each new connection
// whether it is cut during its handshake (after a few chunks, the last one forwarded only in part)
// or at a random moment of its life; the owner may cut every open connection at once (right after a
// resumption, say). Cutting is bounded by a count and a time window; after either the proxy only
// relays. Everything runs on the thread that owns the proxy.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace varnel::test {

class ChaosProxy : public QObject {
    Q_OBJECT

public:
    enum class CutKind { reset, fin };

    struct Rules {
        quint32 seed = 1;
        int maxCuts = 0;                         // 0: the proxy never cuts on its own
        std::chrono::milliseconds window{60000}; // no cut of its own later than this after start
        double handshakeShare = 0.2;             // connections cut within their first chunks
        int handshakeChunksMax = 10;             // ... after 1 to this many relayed chunks
        int maxHandshakeCutsInARow = 1;          // each one costs the client a longer back-off
        // While none of the proxy's cuts was in a handshake, every reconnect after a cut is cut in
        // its handshake (within the budget and the row limit), so any seed has at least one.
        bool handshakeCutOwed = false;
        double resetShare = 0.5;                 // resets among the cuts; FINs the rest
        std::chrono::milliseconds minLife{1500}; // a connection past its handshake lives this long
        std::chrono::milliseconds maxLife{7000}; // ... up to this
        std::chrono::milliseconds minGap{2500};  // between two timed cuts of the proxy
    };

    struct Cut {
        int connection = 0; // the proxy's number of the connection, from 1
        CutKind kind = CutKind::reset;
        QString reason; // "handshake", "timed", or the owner's
        qint64 clientBytes = 0;
        qint64 serverBytes = 0;
        qint64 atMs = 0; // since the proxy started listening
    };

    // Only a loopback upstream is accepted; listen() fails otherwise.
    explicit ChaosProxy(quint16 upstreamPort, QHostAddress upstreamHost = QHostAddress::LocalHost,
                        QObject *parent = nullptr);
    ~ChaosProxy() override;

    bool listen();
    quint16 port() const;
    QString errorString() const { return error_; }

    // The proxy's own cuts start counting their window now.
    void startCutting(const Rules &rules);
    // From now on it only relays (the owner's cutNow still cuts).
    void stopCutting();
    bool cutting() const;

    // Cuts every open connection now; the number cut. Counted against neither budget.
    int cutNow(CutKind kind, const QString &reason);
    // A cut of the chosen kind, drawn from the proxy's seeded generator.
    CutKind randomKind();
    // A number from the proxy's seeded generator, in [low, high].
    int bounded(int low, int high);

    const QList<Cut> &cuts() const { return cuts_; }
    int ownCuts() const { return ownCuts_; }
    int accepted() const { return accepted_; }
    int openConnections() const;
    qint64 elapsedMs() const;

signals:
    void connectionCut(const varnel::test::ChaosProxy::Cut &cut);
    void connectionAccepted(int connection);

private:
    struct Link;

    void onNewConnection();
    void relay(Link &link, bool fromClient);
    void planCut(Link &link);
    void cut(Link &link, CutKind kind, const QString &reason, qint64 partialBytes = -1, bool fromClient = true,
             const QByteArray &chunk = {});
    void closeLink(Link &link);
    void forget(Link *link);
    bool mayCut() const;
    bool handshakeCutOwed() const;

    quint16 upstreamPort_;
    QHostAddress upstreamHost_;
    std::unique_ptr<QTcpServer> server_;
    std::vector<std::unique_ptr<Link>> links_;
    QRandomGenerator random_;
    Rules rules_;
    bool cutting_ = false;
    qint64 startedAt_ = 0;
    qint64 cuttingSince_ = 0;
    qint64 lastTimedCut_ = -1;
    int ownCuts_ = 0;
    int handshakeCutsInARow_ = 0;
    int accepted_ = 0;
    QList<Cut> cuts_;
    QString error_;
};

} // namespace varnel::test
