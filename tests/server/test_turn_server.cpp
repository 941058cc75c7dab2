/*
 * Runs coturn as a child process on loopback and speaks just enough STUN and TURN over UDP to test
 * it. start() makes a temporary directory, then picks ports, launches the server and polls it with
 * Binding requests, with new ports on each further attempt. StunWriter builds the requests,
 * exchange() sends and resends them, and readStun() parses the answers, for the readiness poll and
 * for turnAllocate() alike. turnAllocate() acts as a client: an unsigned Allocate fetches the
 * realm and nonce, and a second one is signed with them. The start steps leave their reason in
 * error_ and return false.
 */
#include "test_turn_server.h"

#include "server_process.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtEndian>

namespace varnel::test {

namespace {

constexpr int kPortAttempts = 3;
// Stands in bytes 4 to 7 of each STUN header. readStun() uses it to tell STUN from other
// datagrams, and turnAllocate() to undo the XOR on the relayed address.
constexpr quint32 kMagicCookie = 0x2112A442;

constexpr quint16 kBindingRequest = 0x0001;
constexpr quint16 kBindingSuccess = 0x0101;
// The answer types are the request type with class bits added: 0x0100 for success and 0x0110 for
// an error, so 0x0003 is answered by 0x0103 or 0x0113.
constexpr quint16 kAllocateRequest = 0x0003;
constexpr quint16 kAllocateSuccess = 0x0103;
constexpr quint16 kAllocateError = 0x0113;

constexpr quint16 kAttrUsername = 0x0006;
constexpr quint16 kAttrMessageIntegrity = 0x0008;
constexpr quint16 kAttrErrorCode = 0x0009;
constexpr quint16 kAttrRealm = 0x0014;
constexpr quint16 kAttrNonce = 0x0015;
constexpr quint16 kAttrXorRelayedAddress = 0x0016;
constexpr quint16 kAttrRequestedTransport = 0x0019;
constexpr quint8 kTransportUdp = 17;

// One STUN message being written: header first, attributes appended with their padding, the
// length field kept current.
class StunWriter {
public:
    // Writes the 20-byte header: type, length, cookie and transaction. The transaction must be 12
    // bytes long, because the length arithmetic below and the reader count on a header of 20.
    StunWriter(quint16 type, const QByteArray &transaction)
    {
        appendU16(type);
        appendU16(0);
        appendU32(kMagicCookie);
        bytes_.append(transaction);
    }

    // The size field holds the length without padding, while the message grows to a multiple of
    // four. A 5-byte value gives 4 + 5 = 9 bytes, padded to 12, with a size field of 5.
    void attribute(quint16 type, const QByteArray &value)
    {
        appendU16(type);
        appendU16(quint16(value.size()));
        bytes_.append(value);
        while (bytes_.size() % 4 != 0)
            bytes_.append('\0');
        // The length field of the message leaves out the 20-byte header but counts the padding.
        setLength(bytes_.size() - 20);
    }

    // HMAC-SHA1 over everything before it, with the length already counting it.
    void messageIntegrity(const QByteArray &key)
    {
        // The 24 bytes are the attribute's own 4-byte header and the 20-byte SHA-1 result. With 60
        // bytes written the length is set to 64 before hashing, and attribute() then arrives at
        // the same 64 (84 - 20). This must be the last attribute added, as later ones would change
        // the signed length.
        setLength(bytes_.size() - 20 + 24);
        const QByteArray mac = QMessageAuthenticationCode::hash(bytes_, key, QCryptographicHash::Sha1);
        attribute(kAttrMessageIntegrity, mac);
    }

    const QByteArray &bytes() const { return bytes_; }

private:
    void appendU16(quint16 value)
    {
        char raw[2];
        qToBigEndian(value, raw);
        bytes_.append(raw, 2);
    }
    void appendU32(quint32 value)
    {
        char raw[4];
        qToBigEndian(value, raw);
        bytes_.append(raw, 4);
    }
    void setLength(qsizetype length) { qToBigEndian(quint16(length), bytes_.data() + 2); }

    QByteArray bytes_;
};

struct StunMessage {
    quint16 type = 0;
    QByteArray transaction;
    QList<QPair<quint16, QByteArray>> attributes;

    // Returns the first attribute of that type. An attribute that is present but empty gives an
    // empty array, which callers can tell from an absent one.
    std::optional<QByteArray> attribute(quint16 wanted) const
    {
        for (const auto &[type, value] : attributes) {
            if (type == wanted)
                return value;
        }
        return std::nullopt;
    }
};

// Gives nothing for input that is too short, lacks the cookie or claims more bytes than arrived,
// so the offsets read here stay inside the datagram.
std::optional<StunMessage> readStun(const QByteArray &bytes)
{
    if (bytes.size() < 20 || qFromBigEndian<quint32>(bytes.constData() + 4) != kMagicCookie)
        return std::nullopt;
    StunMessage message;
    message.type = qFromBigEndian<quint16>(bytes.constData());
    const qsizetype length = qFromBigEndian<quint16>(bytes.constData() + 2);
    // Bytes beyond the stated length are tolerated and ignored; a stated length beyond the
    // datagram is not.
    if (20 + length > bytes.size())
        return std::nullopt;
    message.transaction = bytes.mid(8, 12);
    qsizetype at = 20;
    while (at + 4 <= 20 + length) {
        const quint16 type = qFromBigEndian<quint16>(bytes.constData() + at);
        const quint16 size = qFromBigEndian<quint16>(bytes.constData() + at + 2);
        if (at + 4 + size > 20 + length)
            return std::nullopt;
        message.attributes.append({type, bytes.mid(at + 4, size)});
        // Steps over the value and its padding: a size of 5 moves on by 4 + 8 = 12. If the last
        // value lacks its padding, the position passes the end and the loop simply stops.
        at += 4 + ((size + 3) / 4) * 4;
    }
    return message;
}

QByteArray newTransaction()
{
    QByteArray id(12, '\0');
    for (char &byte : id)
        byte = char(QRandomGenerator::global()->bounded(256));
    return id;
}

// Sends the request until an answer with its transaction arrives or the time is up.
std::optional<StunMessage> exchange(QUdpSocket &socket, const QHostAddress &address, quint16 port,
                                    const QByteArray &request, const QElapsedTimer &elapsed,
                                    std::chrono::milliseconds timeout)
{
    // Resends use the same request and so the same transaction, which means that a late answer to
    // an earlier copy still counts.
    const QByteArray transaction = request.mid(8, 12);
    // The clock belongs to the caller and the timeout counts from when it was started, not from
    // this call. Several exchanges can therefore share one time limit; once it has passed, nothing
    // is sent.
    while (elapsed.elapsed() < timeout.count()) {
        socket.writeDatagram(request, address, port);
        // A lost datagram is sent again after a short wait for the answer.
        const int wait = int(std::min<qint64>(200, timeout.count() - elapsed.elapsed()));
        // The time left can have dropped to zero or below since the loop condition, and Qt takes
        // -1 as waiting without limit, so at least 1 ms is passed.
        if (!socket.waitForReadyRead(std::max(wait, 1)))
            continue;
        // Drains all that has arrived, because an answer to an older request may lie ahead of the
        // wanted one; datagrams that do not match are dropped.
        while (socket.hasPendingDatagrams()) {
            QByteArray datagram(int(socket.pendingDatagramSize()), '\0');
            socket.readDatagram(datagram.data(), datagram.size());
            const std::optional<StunMessage> answer = readStun(datagram);
            if (answer && answer->transaction == transaction)
                return answer;
        }
    }
    return std::nullopt;
}

} // namespace

// The password is the Base64 form of HMAC-SHA1 over "EXPIRY:NAME", keyed with the shared secret.
// The server can recompute it from the user name alone, and changing either the time or the name
// breaks it.
TurnRestCredentials turnRestCredentials(const QString &secret, const QString &name, qint64 expiryUnixSeconds)
{
    TurnRestCredentials credentials;
    credentials.username = QString::number(expiryUnixSeconds) + QLatin1Char(':') + name;
    credentials.password = QString::fromLatin1(
        QMessageAuthenticationCode::hash(credentials.username.toUtf8(), secret.toUtf8(), QCryptographicHash::Sha1)
            .toBase64());
    return credentials;
}

bool TestTurnServer::isAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("turnserver")).isEmpty();
}

TestTurnServer::TestTurnServer() = default;

TestTurnServer::~TestTurnServer()
{
    stop();
}

bool TestTurnServer::isRunning() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

qint64 TestTurnServer::pid() const
{
    return process_ ? process_->processId() : 0;
}

QString TestTurnServer::uri() const
{
    return QStringLiteral("turn:%1:%2?transport=udp").arg(host()).arg(port_);
}

QString TestTurnServer::directory() const
{
    return dir_ ? dir_->path() : QString();
}

QString TestTurnServer::logPath() const
{
    return dir_ ? dir_->filePath(QStringLiteral("turnserver.log")) : QString();
}

// Before the first start() the path is empty, the open fails and the result is an empty array.
QByteArray TestTurnServer::log() const
{
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns false in each case so that callers can report, stop the child and leave in one
// statement.
bool TestTurnServer::fail(const QString &error)
{
    error_ = error;
    stop();
    return false;
}

bool TestTurnServer::start(const TestTurnServerOptions &options)
{
    // An earlier server has to be gone before dir_ is replaced below, since that removes the
    // directory it works in.
    stop();
    options_ = options;
    error_.clear();
    if (!isAvailable())
        return fail(QStringLiteral("turnserver is not installed (scripts/setup installs coturn)"));
    // Filled in once, ahead of the attempts, so that each launch uses the same secret.
    if (options_.secret.isEmpty())
        options_.secret = QString::fromLatin1(QByteArray::number(QRandomGenerator::global()->generate64(), 16));
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/varnel-coturn-XXXXXX"));
    if (!dir_->isValid())
        return fail(QStringLiteral("cannot create a temporary directory: ") + dir_->errorString());
    if (qEnvironmentVariableIsSet("VARNEL_KEEP_SERVER_DIR"))
        dir_->setAutoRemove(false);
    // A port picked at run time can be taken by someone else before coturn binds it.
    for (int attempt = 1; attempt <= kPortAttempts; ++attempt) {
        // Failures here are final and have already gone through fail(); only a server that was
        // launched but never became ready is worth another attempt with new ports.
        if (!choosePorts() || !launch())
            return false;
        if (waitReady())
            return true;
        // waitReady() sets error_ but leaves the child alone, so it is stopped here before new
        // ports are chosen, and the reason is carried across for the caller.
        const QString error = error_;
        stop();
        error_ = error;
        if (attempt == kPortAttempts)
            return false;
    }
    return false;
}

bool TestTurnServer::choosePorts()
{
    // The listening port must be free for both UDP and TCP; the relay range starts at a free UDP
    // port (coturn skips a taken one inside the range).
    for (int tries = 0; tries < 20; ++tries) {
        // The sockets hold their ports only while the candidates are compared. They close when the
        // function returns, so that coturn can bind the ports.
        QUdpSocket udp;
        if (!udp.bind(QHostAddress::LocalHost, 0))
            return fail(QStringLiteral("no free loopback UDP port: ") + udp.errorString());
        QTcpServer tcp;
        // The number was free for UDP but is taken for TCP, so another one is tried.
        if (!tcp.listen(QHostAddress::LocalHost, udp.localPort()))
            continue;
        QUdpSocket relay;
        if (!relay.bind(QHostAddress::LocalHost, 0))
            return fail(QStringLiteral("no free loopback UDP port: ") + relay.errorString());
        const int range = std::max(options_.relayPorts, 2);
        // Keeps the end of the range within 16 bits, so the cast below cannot wrap.
        if (relay.localPort() + range > 65535)
            continue;
        port_ = udp.localPort();
        minRelayPort_ = relay.localPort();
        // The maximum is inclusive: a first port of 40000 with a range of 10 ends at 40009.
        maxRelayPort_ = quint16(relay.localPort() + range - 1);
        if (port_ >= minRelayPort_ && port_ <= maxRelayPort_)
            continue;
        return true;
    }
    return fail(QStringLiteral("no free loopback ports for coturn"));
}

bool TestTurnServer::launch()
{
    const QDir base(dir_->path());
    // The directory is shared by the attempts, so an old log would otherwise show up in the error
    // text of the next one.
    QFile::remove(logPath());
    process_ = std::make_unique<QProcess>();
    process_->setWorkingDirectory(dir_->path());
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // Has to come before start(), as it prepares how the child will be launched; when it refuses,
    // no process has been started.
    if (!tieToThisProcess(*process_))
        return fail(QStringLiteral("turnserver is started from the main thread only: it must end with the test"));
    // The secret goes on the command line of a child of this test only; it is a test's throwaway.
    const QStringList arguments{
        QStringLiteral("-n"),
        QStringLiteral("--listening-ip=127.0.0.1"),
        QStringLiteral("--relay-ip=127.0.0.1"),
        QStringLiteral("--listening-port=%1").arg(port_),
        QStringLiteral("--min-port=%1").arg(minRelayPort_),
        QStringLiteral("--max-port=%1").arg(maxRelayPort_),
        QStringLiteral("--use-auth-secret"),
        QStringLiteral("--static-auth-secret=") + options_.secret,
        QStringLiteral("--realm=") + options_.realm,
        QStringLiteral("--no-tls"),
        QStringLiteral("--no-dtls"),
        QStringLiteral("--no-cli"),
        QStringLiteral("--allow-loopback-peers"),
        QStringLiteral("--userdb=") + base.filePath(QStringLiteral("turndb")),
        QStringLiteral("--pidfile=") + base.filePath(QStringLiteral("turnserver.pid")),
        QStringLiteral("--log-file=") + logPath(),
        QStringLiteral("--simple-log"),
        QStringLiteral("--no-stdout-log"),
    };
    // Started directly (no shell): its pid is the server's.
    process_->start(QStringLiteral("turnserver"), arguments);
    // This only says that the program was executed. Whether it serves is found out by waitReady().
    if (!process_->waitForStarted(10000))
        return fail(QStringLiteral("turnserver did not start: ") + process_->errorString());
    return true;
}

bool TestTurnServer::waitReady()
{
    QElapsedTimer elapsed;
    elapsed.start();
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::LocalHost, 0)) {
        error_ = QStringLiteral("no loopback UDP socket: ") + socket.errorString();
        return false;
    }
    while (elapsed.elapsed() < options_.startTimeout.count()) {
        if (process_->state() == QProcess::NotRunning) {
            error_ = QStringLiteral("turnserver exited during start: %1\n%2")
                         .arg(QString::fromUtf8(process_->readAll()), QString::fromUtf8(log()));
            return false;
        }
        // A new transaction each round keeps a late answer to an earlier probe from being taken
        // for this one.
        StunWriter binding(kBindingRequest, newTransaction());
        // exchange() measures against the same running clock, so its limit is the present reading
        // plus 200 ms: at 1000 ms it gives up at 1200. That brings control back often enough to
        // check the process again.
        const std::optional<StunMessage> answer = exchange(socket, QHostAddress::LocalHost, port_, binding.bytes(),
                                                           elapsed, std::chrono::milliseconds(elapsed.elapsed() + 200));
        if (answer && answer->type == kBindingSuccess)
            return true;
    }
    error_ = QStringLiteral("turnserver did not answer STUN after %1 ms; log:\n%2")
                 .arg(options_.startTimeout.count())
                 .arg(QString::fromUtf8(log()));
    return false;
}

// Also reached when no process was ever created, from the first start() and from the destructor.
void TestTurnServer::stop()
{
    stopServerProcess(process_);
}

TurnAllocation turnAllocate(const QString &host, quint16 port, const QString &username, const QString &password,
                            std::chrono::milliseconds timeout)
{
    TurnAllocation result;
    // Only numeric addresses work, since QHostAddress does not resolve names; a host name ends in
    // the error below.
    const QHostAddress address(host);
    QUdpSocket socket;
    if (address.isNull() ||
        !socket.bind(address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(QHostAddress::AnyIPv6)
                                                                         : QHostAddress(QHostAddress::AnyIPv4),
                     0)) {
        result.errorReason = QStringLiteral("no UDP socket for ") + host;
        return result;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    QByteArray transport(4, '\0');
    // The attribute value is four bytes: the protocol number comes first and the other three stay
    // zero.
    transport[0] = char(kTransportUdp);

    StunWriter first(kAllocateRequest, newTransaction());
    first.attribute(kAttrRequestedTransport, transport);
    // Sent without credentials on purpose, to get the realm and nonce that the signature needs.
    // Its time counts against the same timeout as the signed request.
    const std::optional<StunMessage> challenge = exchange(socket, address, port, first.bytes(), elapsed, timeout);
    if (!challenge) {
        result.errorReason = QStringLiteral("no answer to the first Allocate");
        return result;
    }
    const std::optional<QByteArray> realm = challenge->attribute(kAttrRealm);
    const std::optional<QByteArray> nonce = challenge->attribute(kAttrNonce);
    // A success at this point is also treated as a failure, because the server would then have
    // allocated without asking who the client is.
    if (challenge->type != kAllocateError || !realm || !nonce) {
        result.errorReason = QStringLiteral("the first Allocate was not challenged with a realm and nonce");
        return result;
    }

    StunWriter signed_(kAllocateRequest, newTransaction());
    signed_.attribute(kAttrRequestedTransport, transport);
    signed_.attribute(kAttrUsername, username.toUtf8());
    signed_.attribute(kAttrRealm, *realm);
    signed_.attribute(kAttrNonce, *nonce);
    // The long-term key is MD5 over "user:realm:password". The user name itself contains a colon
    // after the expiry, and it goes in unchanged.
    const QByteArray key =
        QCryptographicHash::hash(username.toUtf8() + ':' + *realm + ':' + password.toUtf8(), QCryptographicHash::Md5);
    // Comes after all other attributes, because the signature covers only what stands before it.
    signed_.messageIntegrity(key);
    const std::optional<StunMessage> answer = exchange(socket, address, port, signed_.bytes(), elapsed, timeout);
    if (!answer) {
        result.errorReason = QStringLiteral("no answer to the signed Allocate");
        return result;
    }
    if (answer->type == kAllocateError) {
        const QByteArray error = answer->attribute(kAttrErrorCode).value_or(QByteArray());
        if (error.size() >= 4) {
            // The hundreds digit is in the low three bits of the third byte and the rest in the
            // fourth: 4 and 1 give 4 * 100 + 1 = 401. The reason text follows from byte 4.
            result.errorCode = (quint8(error[2]) & 0x07) * 100 + quint8(error[3]);
            result.errorReason = QString::fromUtf8(error.mid(4));
        } else {
            result.errorReason = QStringLiteral("an error answer without a code");
        }
        return result;
    }
    const std::optional<QByteArray> relayed = answer->attribute(kAttrXorRelayedAddress);
    // An IPv4 value needs 8 bytes: one unused, the family (0x01), two for the port and four for
    // the address. Checking the size first keeps the reads below in bounds.
    if (answer->type != kAllocateSuccess || !relayed || relayed->size() < 8 || quint8(relayed->at(1)) != 0x01) {
        result.errorReason = QStringLiteral("a success answer without an IPv4 relayed address");
        return result;
    }
    result.allocated = true;
    // The port is XORed with the upper half of the cookie, 0x2112: 0xBD52 on the wire gives
    // 0x9C40, port 40000.
    result.relayedPort = qFromBigEndian<quint16>(relayed->constData() + 2) ^ quint16(kMagicCookie >> 16);
    // The address is XORed with the whole cookie: 0x5E12A443 on the wire gives 0x7F000001, which
    // is 127.0.0.1.
    result.relayedAddress = QHostAddress(qFromBigEndian<quint32>(relayed->constData() + 4) ^ kMagicCookie);
    return result;
}

// Relies on the environment alone and accepts only the exact value "1"; the network itself is not
// examined.
bool insideLoopbackNetns()
{
    return qEnvironmentVariable("VARNEL_LOOPBACK_NETNS") == QLatin1String("1");
}

// An empty result means that the tests can run; anything else is meant as the text of a skip.
// Being inside the namespace wins over a recorded reason.
QString loopbackNetnsUnavailableReason()
{
    if (insideLoopbackNetns())
        return QString();
    const QString reason = qEnvironmentVariable("VARNEL_LOOPBACK_NETNS_UNAVAILABLE");
    return reason.isEmpty()
               ? QStringLiteral("needs a network namespace with only loopback: run it through "
                                "tests/server/in-loopback-netns.sh (ctest does)")
               : QStringLiteral("needs a network namespace with only loopback, which this machine refuses: ") + reason;
}

} // namespace varnel::test
