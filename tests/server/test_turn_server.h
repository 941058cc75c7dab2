#pragma once
// A throwaway coturn for integration tests, the TURN twin of TestServer: everything lives in one
// temporary directory (user database, log, pid file), it listens on 127.0.0.1 only, on a port
// chosen at start, relays from a loopback port range chosen at start, and takes REST-style
// credentials for a shared secret (user "expiry:name", password base64(HMAC-SHA1(secret, user))).
// The server is a child process found ready by answering a STUN binding request (no sleeps) and
// stopped by its process id.
//
//   varnel::test::TestTurnServer turn;
//   QVERIFY2(turn.start({.secret = "s3cret"}), qPrintable(turn.errorString()));
//   ... hand turn.uri() and the secret to the XMPP server's TURN credential module ...
//   const auto allocation = varnel::test::turnAllocate(turn.host(), turn.port(), user, password);
//
// A call test that lets WebRTC gather candidates runs in a network namespace with only loopback
// (varnel_add_test(... LOOPBACK_NETNS)); insideLoopbackNetns() tells a test whether it does.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

class QProcess;

namespace varnel::test {

struct TestTurnServerOptions {
    QString secret; // the shared secret; empty: a random one
    QString realm = QStringLiteral("localhost");
    int relayPorts = 64; // size of the relay port range
    std::chrono::milliseconds startTimeout{20000};
};

// REST-style TURN credentials for a shared secret.
struct TurnRestCredentials {
    QString username; // "expiry:name", expiry in Unix seconds
    QString password; // base64(HMAC-SHA1(secret, username))
};
TurnRestCredentials turnRestCredentials(const QString &secret, const QString &name, qint64 expiryUnixSeconds);

class TestTurnServer {
public:
    // turnserver is on PATH (scripts/setup installs coturn).
    static bool isAvailable();

    TestTurnServer();
    ~TestTurnServer();
    TestTurnServer(const TestTurnServer &) = delete;
    TestTurnServer &operator=(const TestTurnServer &) = delete;

    // Starts the server and waits until it answers STUN. False (with errorString) when anything
    // fails; the server is stopped then.
    bool start(const TestTurnServerOptions &options = {});
    // SIGTERM to the server's pid, SIGKILL after 5 s, and reaped. Safe to call twice.
    void stop();

    bool isRunning() const;
    QString errorString() const { return error_; }
    qint64 pid() const;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return port_; }
    // "turn:127.0.0.1:PORT?transport=udp"
    QString uri() const;
    const QString &secret() const { return options_.secret; }
    const QString &realm() const { return options_.realm; }
    quint16 minRelayPort() const { return minRelayPort_; }
    quint16 maxRelayPort() const { return maxRelayPort_; }

    QString directory() const;
    QString logPath() const;
    QByteArray log() const;

private:
    bool choosePorts();
    bool launch();
    bool waitReady();
    bool fail(const QString &error);

    TestTurnServerOptions options_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    quint16 minRelayPort_ = 0;
    quint16 maxRelayPort_ = 0;
    QString error_;
};

// One TURN Allocate over UDP with the long-term credential mechanism: the unauthenticated
// request, the server's 401 with realm and nonce, the signed request. A small client of its own,
// so a test sees exactly what the server answered.
struct TurnAllocation {
    bool allocated = false;
    int errorCode = 0;           // the final error response's code (401, 403, ...), 0 on success
    QString errorReason;         // its reason phrase, or what went wrong on the client side
    QHostAddress relayedAddress; // XOR-RELAYED-ADDRESS of a success
    quint16 relayedPort = 0;
};
TurnAllocation turnAllocate(const QString &host, quint16 port, const QString &username, const QString &password,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// True inside the network namespace that tests/server/in-loopback-netns.sh makes.
bool insideLoopbackNetns();
// Why a test that needs that namespace cannot have it here (for QSKIP), empty inside it.
QString loopbackNetnsUnavailableReason();

} // namespace varnel::test
