/*
 * Reads, writes, deletes and lists text secrets kept by the desktop's Secret Service, over the
 * D-Bus session bus. Each public function packs its arguments into a Request for bounded(), which
 * sets deliver() against the time limit; deliver() runs perform(), which obtains the shared
 * session and dispatches through runWith(). SessionKeeper opens that session after BusGate has
 * seen the bus answer, and keeps it until the service forgets it. Expected failures travel as
 * SecretOutcome values inside the step results rather than as exceptions. The shared state sits in
 * statics without locks, so calls have to come from one thread.
 */
#include "varnel/platform/secret_service.h"

#include "sorvo/async/completion.h"
#include "sorvo/log/log.h"
#include "varnel/platform/secret_prompt.h"
#include "varnel/platform/secret_transfer.h"

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

#include <memory>
#include <optional>

namespace varnel {

namespace {

using Status = SecretOutcome::Status;

// The Secret Service's struct for a value on the bus: (session, parameters, value, content type).
struct WireSecret {
    QDBusObjectPath session;
    // The initialisation vector when the session has a key; empty when the value travels in the
    // clear.
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

} // namespace
} // namespace varnel

// The metatype has to be declared at global scope and before registerTypes() uses it, which is why
// the namespaces are closed above and opened again below.
Q_DECLARE_METATYPE(varnel::WireSecret)

namespace varnel {

namespace {

// The field order is the wire format: path, two byte arrays and a string give the D-Bus signature
// (oayays). Changing the order here, or in the reader below, breaks the exchange with the service.
QDBusArgument &operator<<(QDBusArgument &argument, const WireSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, WireSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

using Attributes = QMap<QString, QString>;

// Names used inside coroutines (GCC 12 cannot expand QStringLiteral there).
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kGet = QStringLiteral("Get");
const QString kAttributesName = QStringLiteral("Attributes");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kDhAlgorithm = QStringLiteral("dh-ietf1024-sha256-aes128-cbc-pkcs7");
const QString kPlainAlgorithm = QStringLiteral("plain");
// D-Bus has no empty object path, so the service answers "/" to say that there is no prompt or no
// collection. The code below treats "/" and an empty path alike.
const QString kNoPath = QStringLiteral("/");
const QString kDefaultAlias = QStringLiteral("default");
const QString kDefaultLabel = QStringLiteral("Default keyring");
const QString kLabelProperty = QStringLiteral("org.freedesktop.Secret.Item.Label");
const QString kAttributesProperty = QStringLiteral("org.freedesktop.Secret.Item.Attributes");
const QString kCollectionLabelProperty = QStringLiteral("org.freedesktop.Secret.Collection.Label");
const QString kTextPlain = QStringLiteral("text/plain");
const QString kSchemaAttribute = QStringLiteral("xdg:schema");
const QString kSchema = QStringLiteral("org.qt.keychain");
const QString kServerAttribute = QStringLiteral("server");
const QString kUserAttribute = QStringLiteral("user");
const QString kTypeAttribute = QStringLiteral("type");
const QString kPlaintextType = QStringLiteral("plaintext");
const QString kBase64Type = QStringLiteral("base64");
const QString kTimedOut = QStringLiteral("timed out");
const QString kNoBus = QStringLiteral("no session bus");
const QString kNoSecretService = QStringLiteral("no Secret Service");
const QString kNotFound = QStringLiteral("Entry not found");
const QString kDismissed = QStringLiteral("the prompt was dismissed");
const QString kStillLocked = QStringLiteral("the collection stays locked");
const QString kNoCollection = QStringLiteral("no default collection");
const QString kBadSession = QStringLiteral("the session's key could not be agreed");
const QString kBadSecret = QStringLiteral("the value could not be decrypted");
// The placeholder takes the name of the method whose reply had too few arguments.
const QString kBadReply = QStringLiteral("unexpected reply to %1");
const QString kEntriesLeft = QStringLiteral("%1 of %2 entries left: ");
const QString kPlainWarning =
    QStringLiteral("[SecretService] the Secret Service refused encrypted transfer (%1): values cross the session bus "
                   "in the clear");
const QString kErrorNotSupported = QStringLiteral("org.freedesktop.DBus.Error.NotSupported");
const QString kErrorServiceUnknown = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
const QString kErrorNameHasNoOwner = QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
// A prefix with its final dot, matched with startsWith(), so that it covers the whole family of
// errors for a service that could not be started.
const QString kErrorSpawn = QStringLiteral("org.freedesktop.DBus.Error.Spawn.");
const QString kErrorDisconnected = QStringLiteral("org.freedesktop.DBus.Error.Disconnected");
const QString kErrorNoSession = QStringLiteral("org.freedesktop.Secret.Error.NoSession");
const QString kErrorUnknownObject = QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
const QString kErrorNoSuchObject = QStringLiteral("org.freedesktop.Secret.Error.NoSuchObject");
const QString kOpenSession = QStringLiteral("OpenSession");
const QString kSearchItems = QStringLiteral("SearchItems");
const QString kUnlock = QStringLiteral("Unlock");
const QString kGetSecret = QStringLiteral("GetSecret");
const QString kReadAlias = QStringLiteral("ReadAlias");
const QString kCreateCollection = QStringLiteral("CreateCollection");
const QString kCreateItem = QStringLiteral("CreateItem");
const QString kDelete = QStringLiteral("Delete");
const QString kPrompt = QStringLiteral("Prompt");
const QString kCompleted = QStringLiteral("Completed");

// Qt D-Bus cannot marshal these types until they are registered. The static initialiser does it on
// the first call, and later calls cost nothing; perform() calls this before it sends anything.
void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<WireSecret>();
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    Q_UNUSED(registered);
}

SecretOutcome outcomeOf(Status status, const QString &error)
{
    SecretOutcome outcome;
    outcome.status = status;
    outcome.error = error;
    return outcome;
}

// ---- the session bus, seen to answer before Qt D-Bus connects ---------------------------------

// The local socket the session bus listens on, when the address names one.
struct BusSocket {
    QString name;
    bool abstract = false;
};

// Finds the socket for BusGate to probe. None means that no unix socket could be worked out from
// the environment, which the gate takes as permission to let Qt D-Bus try, not as a dead bus.
std::optional<BusSocket> sessionBusSocket()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        // libdbus's own default on a systemd machine.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return std::nullopt;
        // With XDG_RUNTIME_DIR set to /run/user/1000 this gives /run/user/1000/bus.
        return BusSocket{QFile::decodeName(runtime) + QStringLiteral("/bus"), false};
    }
    // The variable may hold several addresses separated by ";", each a transport, a colon and
    // key=value pairs separated by ",". The first unix entry with a usable key wins:
    // "tcp:host=a;unix:path=/tmp/b,guid=12" gives the path /tmp/b.
    for (const QByteArray &entry : address.split(';')) {
        const qsizetype colon = entry.indexOf(':');
        if (colon < 0 || entry.left(colon) != "unix")
            continue;
        for (const QByteArray &pair : entry.mid(colon + 1).split(',')) {
            const qsizetype equals = pair.indexOf('=');
            if (equals < 0)
                continue;
            const QByteArray key = pair.left(equals);
            // Values in a bus address are percent-encoded, so "%20" has to become a space before
            // the bytes are read as a file name.
            const QString value = QFile::decodeName(QByteArray::fromPercentEncoding(pair.mid(equals + 1)));
            if (key == "path")
                return BusSocket{value, false};
            if (key == "abstract")
                return BusSocket{value, true};
        }
    }
    return std::nullopt;
}

// Qt D-Bus connects to the session bus on its own thread but makes the caller wait for it, with
// libdbus's 25-second limit on the handshake. A bus that accepts and never answers would hold the
// interface that long, so the bus is first asked, on a socket of ours, to start the handshake.
class BusGate {
public:
    static BusGate &instance()
    {
        static BusGate gate;
        return gate;
    }

    // Completes with whether the bus answered; a bus that never answers never completes it.
    std::shared_ptr<sorvo::Completion<bool>> answered()
    {
        // Once the bus has answered, this stays true for the life of the process: finish() is the
        // one place that writes it, and it gets past its guard only while a probe is open.
        if (alive_) {
            auto done = std::make_shared<sorvo::Completion<bool>>(sorvo::Resumption::Inline);
            done->complete(true);
            return done;
        }
        // Callers that arrive during a probe share it, so there is at most one probing socket at a
        // time.
        if (probing_)
            return probing_;
        probing_ = std::make_shared<sorvo::Completion<bool>>();
        // This copy is what gets returned, because finish() clears probing_ and can run before
        // this function ends: directly just below, or through a connection error reported from
        // within connectToServer().
        std::shared_ptr<sorvo::Completion<bool>> probing = probing_;
        const std::optional<BusSocket> where = sessionBusSocket();
        if (!where) {
            // Another transport: Qt D-Bus is left to try it.
            finish(nullptr, true);
            return probing;
        }
        auto *socket = new QLocalSocket;
        socket_ = socket;
        if (where->abstract)
            socket->setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        // The handlers are attached before connectToServer(), since a local socket may connect or
        // fail during that very call.
        QObject::connect(socket, &QLocalSocket::connected, socket, [socket] {
            // The D-Bus handshake starts with a NUL byte, hence the explicit length of 15: one NUL
            // and the 14 characters of "AUTH EXTERNAL ". The user id follows as the hex of its
            // decimal digits, so uid 1000 is sent as 31303030.
            socket->write(QByteArray("\0AUTH EXTERNAL ", 15) + QByteArray::number(uint(getuid())).toHex() + "\r\n");
        });
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            // One complete line is enough, whatever it says: the probe asks whether the bus
            // responds, not whether it accepts the login. Qt D-Bus does its own handshake later on
            // its own connection.
            if (socket->canReadLine())
                finish(socket, true);
        });
        QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [this, socket] { finish(socket, false); });
        socket->connectToServer(where->name);
        return probing;
    }

private:
    // Ends the probe and tells its waiters. A null socket stands for the case without a probe,
    // where socket_ is null too and the guard lets the call through.
    void finish(QLocalSocket *socket, bool live)
    {
        if (socket != socket_)
            return;
        if (socket) {
            // Cleared and disconnected before abort(), so that no signal from closing the socket
            // can report a second result. Deletion is deferred because this can run inside one of
            // the socket's own signal handlers.
            socket_ = nullptr;
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            socket->abort();
            socket->deleteLater();
        }
        alive_ = live;
        // A bus that was not there is looked for again by the next call.
        std::shared_ptr<sorvo::Completion<bool>> probing = std::exchange(probing_, nullptr);
        // Completed last, when the members are already in their final state, so a waiter that asks
        // the gate again sees either a live bus or a free slot for a new probe.
        probing->complete(live);
    }

    bool alive_ = false;
    // Set exactly while a probe is running; null before the first one and after each result.
    std::shared_ptr<sorvo::Completion<bool>> probing_;
    QLocalSocket *socket_ = nullptr;
};

// ---- calls -------------------------------------------------------------------------------------

QDBusMessage method(const QString &path, const QString &interface, const QString &name)
{
    return QDBusMessage::createMethodCall(kSecrets, path, interface, name);
}

// Sends one call without blocking. An error reply comes back as an ordinary message, so callers
// have to check it with isError() or replyHas() before they read its arguments.
QCoro::Task<QDBusMessage> send(QDBusMessage message)
{
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message);
    const QDBusMessage reply = co_await pending;
    co_return reply;
}

bool isError(const QDBusMessage &reply)
{
    // Anything other than a method return counts as an error, including the invalid message that a
    // call without a usable connection may yield.
    return reply.type() != QDBusMessage::ReplyMessage;
}

// Tells a service that is absent, cannot be started or is cut off from one that answered with a
// refusal. failureOf() turns the first into "unavailable" and the second into "failed".
bool serviceMissing(const QDBusMessage &reply)
{
    const QString name = reply.errorName();
    return name == kErrorServiceUnknown || name == kErrorNameHasNoOwner || name == kErrorDisconnected ||
           name.startsWith(kErrorSpawn);
}

// The service forgot our session (it restarted): open another and try once more.
bool sessionLost(const QDBusMessage &reply)
{
    // An unknown service is on both lists: perform() tries again in case the service is
    // restarting, and if the second attempt fails too, the caller gets "unavailable" from
    // failureOf().
    const QString name = reply.errorName();
    return name == kErrorNoSession || name == kErrorServiceUnknown || name == kErrorUnknownObject;
}

SecretOutcome failureOf(const QDBusMessage &reply)
{
    if (serviceMissing(reply))
        return outcomeOf(Status::unavailable, kNoSecretService);
    // The error name stands in when the service sends no message, so the caller gets some text to
    // show or log.
    return outcomeOf(Status::failed, reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
}

// Qt hands over a nested value either still marshalled, as a QDBusArgument, or already converted
// to the registered list type, so both forms are read. A value of another type gives an empty
// list.
QList<QDBusObjectPath> pathsOf(const QVariant &value)
{
    QList<QDBusObjectPath> paths;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> paths;
    else
        paths = value.value<QList<QDBusObjectPath>>();
    return paths;
}

QString pathOf(const QVariant &value)
{
    return value.value<QDBusObjectPath>().path();
}

// The check to make before arguments().at(): it holds only for a successful reply with at least
// that many arguments. It does not look at their types.
bool replyHas(const QDBusMessage &reply, int arguments)
{
    return !isError(reply) && reply.arguments().size() >= arguments;
}

// ---- the session -------------------------------------------------------------------------------

struct Session {
    QString path;
    QByteArray key; // empty: values travel in the clear
};

// Either session is set or failure says why not; callers test session.
struct SessionOutcome {
    SecretOutcome failure;
    std::optional<Session> session;
};

QDBusMessage openSessionMessage(const QString &algorithm, const QVariant &input)
{
    QDBusMessage message = method(kServicePath, kServiceInterface, kOpenSession);
    message << algorithm << QVariant::fromValue(QDBusVariant(input));
    return message;
}

// Asks for an encrypted session first. The plain algorithm is tried only when the service answers
// NotSupported, so no other failure, such as a malformed reply or a key that cannot be agreed, can
// lead to values being sent in the clear.
QCoro::Task<SessionOutcome> openSession()
{
    SessionOutcome outcome;
    auto keys = std::make_shared<SecretTransferKeys>();
    QDBusMessage request = openSessionMessage(kDhAlgorithm, QVariant(keys->publicValue()));
    QCoro::Task<QDBusMessage> sending = send(request);
    QDBusMessage reply = co_await std::move(sending);
    if (replyHas(reply, 2)) {
        // The first argument is the service's public value, wrapped in a variant; the second is
        // the path of the new session. Both sides derive the same key from their own private part
        // and the other's public one.
        const QByteArray peer = reply.arguments().at(0).value<QDBusVariant>().variant().toByteArray();
        const std::optional<QByteArray> key = keys->agree(peer);
        if (!key) {
            outcome.failure = outcomeOf(Status::failed, kBadSession);
            co_return outcome;
        }
        Session session;
        session.path = pathOf(reply.arguments().at(1));
        session.key = *key;
        outcome.session = std::move(session);
        co_return outcome;
    }
    if (!isError(reply) || reply.errorName() != kErrorNotSupported) {
        outcome.failure = isError(reply) ? failureOf(reply) : outcomeOf(Status::failed, kBadReply.arg(kOpenSession));
        co_return outcome;
    }
    sorvo::Log::warning(kPlainWarning.arg(reply.errorMessage()));
    // The plain algorithm has no key exchange, and an empty string fills the input argument that
    // OpenSession still requires.
    QDBusMessage plainRequest = openSessionMessage(kPlainAlgorithm, QVariant(QString()));
    QCoro::Task<QDBusMessage> sendingPlain = send(plainRequest);
    reply = co_await std::move(sendingPlain);
    if (!replyHas(reply, 2)) {
        outcome.failure = isError(reply) ? failureOf(reply) : outcomeOf(Status::failed, kBadReply.arg(kOpenSession));
        co_return outcome;
    }
    // The key is left empty, which is the mark that wireSecret() and plainOf() go by to pass bytes
    // through unchanged.
    Session plain;
    plain.path = pathOf(reply.arguments().at(1));
    outcome.session = std::move(plain);
    co_return outcome;
}

// One session per process, shared by every call; opened by the first call that needs it.
class SessionKeeper {
public:
    static SessionKeeper &instance()
    {
        static SessionKeeper keeper;
        return keeper;
    }

    std::shared_ptr<sorvo::Completion<SessionOutcome>> session()
    {
        // This covers a session that is open as well as one still being opened, so requests made
        // at the same time wait for one OpenSession exchange instead of starting their own.
        if (opening_)
            return opening_;
        // A failure found at once forgets the session before start() returns.
        auto opening = std::make_shared<sorvo::Completion<SessionOutcome>>();
        opening_ = opening;
        // The task is not kept: a QCoro task starts running at the call and carries on after its
        // Task object is gone. The completion passed in is how its result gets out.
        start(opening);
        return opening;
    }

    // Forgets a session the service no longer knows (or one that failed to open).
    void forget(const std::shared_ptr<sorvo::Completion<SessionOutcome>> &which)
    {
        // The comparison protects a newer session. If two requests lose the same session, the
        // first forgets it and may already have opened another when the second arrives with the
        // old one; that second call then changes nothing.
        if (opening_ == which)
            opening_.reset();
    }

private:
    QCoro::Task<> start(std::shared_ptr<sorvo::Completion<SessionOutcome>> into)
    {
        std::shared_ptr<sorvo::Completion<bool>> answered = BusGate::instance().answered();
        sorvo::Completion<bool> &answer = *answered;
        const bool live = co_await answer;
        SessionOutcome outcome;
        // The order matters: sessionBus() makes the connection and blocks while it does so, and
        // the short circuit keeps it from being touched when the probe found no bus.
        if (!live || !QDBusConnection::sessionBus().isConnected()) {
            outcome.failure = outcomeOf(Status::unavailable, kNoBus);
        } else {
            QCoro::Task<SessionOutcome> opening = openSession();
            outcome = co_await std::move(opening);
        }
        // Forgotten before the waiters are told, so a request that comes after the failure starts
        // a new attempt instead of getting the old failure again.
        if (!outcome.session)
            forget(into);
        into->complete(std::move(outcome));
    }

    // Null when there is no session; otherwise the completion of one that is being opened or has
    // opened.
    std::shared_ptr<sorvo::Completion<SessionOutcome>> opening_;
};

// ---- values ------------------------------------------------------------------------------------

std::optional<WireSecret> wireSecret(const Session &session, const QByteArray &plain)
{
    WireSecret secret;
    secret.session = QDBusObjectPath(session.path);
    secret.contentType = kTextPlain;
    if (session.key.isEmpty()) {
        secret.value = plain;
        return secret;
    }
    std::optional<SealedSecret> sealed = sealSecret(session.key, plain);
    if (!sealed)
        return std::nullopt;
    secret.parameters = sealed->iv;
    secret.value = sealed->cipherText;
    return secret;
}

// The reverse of wireSecret(), and it has to be given the same session that was named in
// GetSecret, since the key belongs to that session. None means that decryption failed.
std::optional<QByteArray> plainOf(const Session &session, const WireSecret &secret)
{
    if (session.key.isEmpty())
        return secret.value;
    return openSecret(session.key, secret.parameters, secret.value);
}

// ---- prompts and unlocking ---------------------------------------------------------------------

struct PromptOutcome {
    SecretOutcome failure; // ok when the prompt completed without being dismissed
    QVariant result{};
};

// Shows the service's prompt (no parent window) and waits for its Completed signal; the caller's
// time limit ends the wait for a user who does not answer.
QCoro::Task<PromptOutcome> runPrompt(QString promptPath)
{
    PromptOutcome outcome;
    QPointer<SecretPromptReceiver> receiver = new SecretPromptReceiver;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kSecrets, promptPath, kPromptInterface, kCompleted, receiver.data(),
                SLOT(completed(bool, QDBusVariant)));
    QDBusMessage request = method(promptPath, kPromptInterface, kPrompt);
    // The argument is the parent window's id; an empty string means there is none.
    request << QString();
    QCoro::Task<QDBusMessage> sending = send(request);
    const QDBusMessage reply = co_await std::move(sending);
    if (isError(reply)) {
        outcome.failure = failureOf(reply);
    } else {
        // The signal may arrive while the reply to Prompt() is still awaited. Waiting for
        // finished() then would never end, because the receiver emits it once, so done is checked
        // first.
        if (!receiver->done) {
            auto completed = qCoro(receiver.data(), &SecretPromptReceiver::finished);
            co_await completed;
        }
        if (receiver->dismissed)
            outcome.failure = outcomeOf(Status::failed, kDismissed);
        else
            outcome.result = receiver->result;
    }
    // Reached after an answer and after a failed Prompt() call alike, so neither path leaves the
    // connection or the receiver behind.
    bus.disconnect(kSecrets, promptPath, kPromptInterface, kCompleted, receiver.data(),
                   SLOT(completed(bool, QDBusVariant)));
    receiver->deleteLater();
    co_return outcome;
}

struct PathsOutcome {
    SecretOutcome failure;
    QList<QDBusObjectPath> paths;
};

QDBusMessage unlockMessage(const QList<QDBusObjectPath> &objects)
{
    QDBusMessage message = method(kServicePath, kServiceInterface, kUnlock);
    message << QVariant::fromValue(objects);
    return message;
}

// Unlocks the objects (items or collections), through a prompt when the service asks for one.
QCoro::Task<PathsOutcome> unlock(QList<QDBusObjectPath> objects)
{
    PathsOutcome outcome;
    QDBusMessage request = unlockMessage(objects);
    QCoro::Task<QDBusMessage> sending = send(request);
    const QDBusMessage reply = co_await std::move(sending);
    if (!replyHas(reply, 2)) {
        outcome.failure = isError(reply) ? failureOf(reply) : outcomeOf(Status::failed, kBadReply.arg(kUnlock));
        co_return outcome;
    }
    outcome.paths = pathsOf(reply.arguments().at(0));
    const QString prompt = pathOf(reply.arguments().at(1));
    if (prompt.isEmpty() || prompt == kNoPath) {
        if (outcome.paths.isEmpty())
            outcome.failure = outcomeOf(Status::failed, kStillLocked);
        co_return outcome;
    }
    QCoro::Task<PromptOutcome> prompting = runPrompt(prompt);
    const PromptOutcome answered = co_await std::move(prompting);
    if (!answered.failure.ok()) {
        outcome.failure = answered.failure;
        co_return outcome;
    }
    // The prompt's result lists what it unlocked. With one object unlocked at once and two by the
    // prompt, the list ends up with 1 + 2 = 3 paths.
    outcome.paths += pathsOf(answered.result);
    if (outcome.paths.isEmpty())
        outcome.failure = outcomeOf(Status::failed, kStillLocked);
    co_return outcome;
}

QDBusMessage searchMessage(const Attributes &attributes)
{
    QDBusMessage message = method(kServicePath, kServiceInterface, kSearchItems);
    message << QVariant::fromValue(attributes);
    return message;
}

// The items that match, unlocked (through a prompt when some are locked).
QCoro::Task<PathsOutcome> findItems(Attributes attributes)
{
    PathsOutcome outcome;
    QDBusMessage request = searchMessage(attributes);
    QCoro::Task<QDBusMessage> sending = send(request);
    const QDBusMessage reply = co_await std::move(sending);
    if (!replyHas(reply, 2)) {
        outcome.failure = isError(reply) ? failureOf(reply) : outcomeOf(Status::failed, kBadReply.arg(kSearchItems));
        co_return outcome;
    }
    outcome.paths = pathsOf(reply.arguments().at(0));
    const QList<QDBusObjectPath> locked = pathsOf(reply.arguments().at(1));
    if (locked.isEmpty())
        co_return outcome;
    QCoro::Task<PathsOutcome> unlocking = unlock(locked);
    const PathsOutcome unlocked = co_await std::move(unlocking);
    // A failed unlock is fatal only when there is nothing else to offer. With one item open and
    // one that stays locked, the caller goes on with the open one and is not told about the other.
    if (!unlocked.failure.ok() && outcome.paths.isEmpty()) {
        outcome.failure = unlocked.failure;
        co_return outcome;
    }
    outcome.paths += unlocked.paths;
    co_return outcome;
}

// The search returns items that carry at least these attributes, so each one added narrows the
// match. An empty type is left out rather than sent, as an empty value would match only items
// whose type is empty.
Attributes itemAttributes(const QString &service, const QString &key, const QString &type)
{
    Attributes attributes;
    attributes.insert(kUserAttribute, key);
    attributes.insert(kServerAttribute, service);
    if (!type.isEmpty())
        attributes.insert(kTypeAttribute, type);
    return attributes;
}

QDBusMessage createCollectionMessage()
{
    QDBusMessage message = method(kServicePath, kServiceInterface, kCreateCollection);
    QVariantMap properties;
    // The alias sent with the label is what lets the next ReadAlias find this collection instead
    // of creating another.
    properties.insert(kCollectionLabelProperty, kDefaultLabel);
    message << properties << kDefaultAlias;
    return message;
}

// The collection behind the "default" alias, created (through a prompt) when there is none, and
// unlocked.
QCoro::Task<PathsOutcome> defaultCollection()
{
    PathsOutcome outcome;
    QDBusMessage aliasRequest = method(kServicePath, kServiceInterface, kReadAlias);
    aliasRequest << kDefaultAlias;
    QCoro::Task<QDBusMessage> reading = send(aliasRequest);
    const QDBusMessage alias = co_await std::move(reading);
    if (!replyHas(alias, 1)) {
        outcome.failure = isError(alias) ? failureOf(alias) : outcomeOf(Status::failed, kBadReply.arg(kReadAlias));
        co_return outcome;
    }
    QString collection = pathOf(alias.arguments().at(0));
    if (collection.isEmpty() || collection == kNoPath) {
        QDBusMessage createRequest = createCollectionMessage();
        QCoro::Task<QDBusMessage> creating = send(createRequest);
        const QDBusMessage created = co_await std::move(creating);
        if (!replyHas(created, 2)) {
            outcome.failure =
                isError(created) ? failureOf(created) : outcomeOf(Status::failed, kBadReply.arg(kCreateCollection));
            co_return outcome;
        }
        // Without a prompt the reply already names the collection. With one the path is "/" for
        // now, and the real path comes as the prompt's result below.
        collection = pathOf(created.arguments().at(0));
        const QString prompt = pathOf(created.arguments().at(1));
        if (prompt != kNoPath && !prompt.isEmpty()) {
            QCoro::Task<PromptOutcome> prompting = runPrompt(prompt);
            const PromptOutcome answered = co_await std::move(prompting);
            if (!answered.failure.ok()) {
                outcome.failure = answered.failure;
                co_return outcome;
            }
            collection = pathOf(answered.result);
        }
        // Catches a service that reports success but names no collection, before the path is used
        // in Unlock.
        if (collection.isEmpty() || collection == kNoPath) {
            outcome.failure = outcomeOf(Status::failed, kNoCollection);
            co_return outcome;
        }
    }
    QList<QDBusObjectPath> toUnlock;
    toUnlock.append(QDBusObjectPath(collection));
    // Done for a collection that was just created as well, so one path serves both cases and the
    // returned list holds the collection that is ready for use.
    QCoro::Task<PathsOutcome> unlocking = unlock(toUnlock);
    outcome = co_await std::move(unlocking);
    co_return outcome;
}

// ---- the operations ----------------------------------------------------------------------------

struct Request {
    // remove takes one key of a service, removeService every key of it; both run through
    // removeWith(). The key is unused by removeService and list, and the value is used by write
    // alone.
    enum class Kind { read, write, remove, removeService, list };
    Kind kind = Kind::read;
    QString service;
    QString key;
    QString value;
};

// sessionLost asks perform() for another attempt; the outcome beside it is what the caller gets if
// that was the last one.
struct StepOutcome {
    SecretOutcome outcome;
    bool sessionLost = false;
};

// Looks for an entry stored as plain text first and for a base64 one after that, so when both
// exist the plain one wins. Only the first match of a type is read, and "not found" is reported
// when neither type has one.
QCoro::Task<StepOutcome> readWith(Session session, Request request)
{
    StepOutcome step;
    QList<QString> types;
    types << kPlaintextType << kBase64Type;
    for (const QString &type : types) {
        QCoro::Task<PathsOutcome> finding = findItems(itemAttributes(request.service, request.key, type));
        const PathsOutcome found = co_await std::move(finding);
        if (!found.failure.ok()) {
            step.outcome = found.failure;
            co_return step;
        }
        if (found.paths.isEmpty())
            continue;
        QDBusMessage getRequest = method(found.paths.first().path(), kItemInterface, kGetSecret);
        // The service encrypts the value for the session named here, so this must be the session
        // whose key plainOf() uses below.
        getRequest << QVariant::fromValue(QDBusObjectPath(session.path));
        QCoro::Task<QDBusMessage> getting = send(getRequest);
        const QDBusMessage reply = co_await std::move(getting);
        if (!replyHas(reply, 1)) {
            step.sessionLost = isError(reply) && sessionLost(reply);
            step.outcome = isError(reply) ? failureOf(reply) : outcomeOf(Status::failed, kBadReply.arg(kGetSecret));
            co_return step;
        }
        WireSecret secret;
        reply.arguments().at(0).value<QDBusArgument>() >> secret;
        std::optional<QByteArray> plain = plainOf(session, secret);
        if (!plain) {
            step.outcome = outcomeOf(Status::failed, kBadSecret);
            co_return step;
        }
        // For a base64 entry the secret is itself base64 text: stored bytes "aGk=" are returned as
        // "hi".
        const QByteArray text = type == kBase64Type ? QByteArray::fromBase64(*plain) : *plain;
        step.outcome.value = QString::fromUtf8(text);
        co_return step;
    }
    step.outcome = outcomeOf(Status::notFound, kNotFound);
    co_return step;
}

QDBusMessage createItemMessage(const QString &collection, const Request &request, const WireSecret &secret)
{
    // Stored as plain text, the type that readWith() tries first, so a new value takes precedence
    // over an older base64 entry with the same key. The schema attribute is added here but not
    // used in searches, which therefore also find entries without it.
    Attributes attributes = itemAttributes(request.service, request.key, kPlaintextType);
    attributes.insert(kSchemaAttribute, kSchema);
    QVariantMap properties;
    properties.insert(kLabelProperty, request.service);
    properties.insert(kAttributesProperty, QVariant::fromValue(attributes));
    QDBusMessage message = method(collection, kCollectionInterface, kCreateItem);
    // The final true asks the service to replace an item with the same attributes. Without it each
    // write could add a duplicate, and readWith() might go on returning the old value.
    message << properties << QVariant::fromValue(secret) << true;
    return message;
}

QCoro::Task<StepOutcome> writeWith(Session session, Request request)
{
    StepOutcome step;
    QCoro::Task<PathsOutcome> finding = defaultCollection();
    // Has to come first: CreateItem is a method of the collection, which must exist and be
    // unlocked. This may take up to two prompts, one to create it and one to unlock it, all within
    // the caller's time limit.
    const PathsOutcome collection = co_await std::move(finding);
    if (!collection.failure.ok()) {
        step.outcome = collection.failure;
        co_return step;
    }
    std::optional<WireSecret> secret = wireSecret(session, request.value.toUtf8());
    if (!secret) {
        step.outcome = outcomeOf(Status::failed, kBadSession);
        co_return step;
    }
    QDBusMessage createRequest = createItemMessage(collection.paths.first().path(), request, *secret);
    QCoro::Task<QDBusMessage> creating = send(createRequest);
    const QDBusMessage reply = co_await std::move(creating);
    if (!replyHas(reply, 2)) {
        step.sessionLost = isError(reply) && sessionLost(reply);
        step.outcome = isError(reply) ? failureOf(reply) : outcomeOf(Status::failed, kBadReply.arg(kCreateItem));
        co_return step;
    }
    const QString prompt = pathOf(reply.arguments().at(1));
    if (prompt != kNoPath && !prompt.isEmpty()) {
        QCoro::Task<PromptOutcome> prompting = runPrompt(prompt);
        const PromptOutcome answered = co_await std::move(prompting);
        // The item exists only if this prompt was accepted, so a dismissed one makes the write
        // fail.
        step.outcome = answered.failure;
    }
    co_return step;
}

// Deletes every item that matches; counts those that stay.
QCoro::Task<StepOutcome> removeWith(Request request)
{
    StepOutcome step;
    // No type is given, so the plain and the base64 entries of a key go together; otherwise a
    // forgotten base64 one would show up again in the next read. Finding nothing to delete counts
    // as success.
    Attributes attributes;
    attributes.insert(kServerAttribute, request.service);
    if (request.kind == Request::Kind::remove)
        attributes.insert(kUserAttribute, request.key);
    QCoro::Task<PathsOutcome> finding = findItems(attributes);
    const PathsOutcome found = co_await std::move(finding);
    if (!found.failure.ok()) {
        step.outcome = found.failure;
        co_return step;
    }
    int left = 0;
    for (const QDBusObjectPath &item : found.paths) {
        QDBusMessage deleteRequest = method(item.path(), kItemInterface, kDelete);
        QCoro::Task<QDBusMessage> deleting = send(deleteRequest);
        const QDBusMessage reply = co_await std::move(deleting);
        // An item that is already gone is the result that was wanted, so these two errors are not
        // counted. One refusal does not stop the loop: the remaining items are still tried.
        if (isError(reply) && reply.errorName() != kErrorNoSuchObject && reply.errorName() != kErrorUnknownObject) {
            ++left;
            step.outcome.error = failureOf(reply).error;
            continue;
        }
        // A reply without a usable path, such as the "already gone" errors let through above, is
        // treated as needing no prompt.
        const QString prompt = replyHas(reply, 1) ? pathOf(reply.arguments().at(0)) : kNoPath;
        if (prompt != kNoPath && !prompt.isEmpty()) {
            QCoro::Task<PromptOutcome> prompting = runPrompt(prompt);
            const PromptOutcome answered = co_await std::move(prompting);
            if (!answered.failure.ok()) {
                ++left;
                step.outcome.error = answered.failure.error;
            }
        }
    }
    if (left > 0) {
        step.outcome.status = Status::failed;
        // Only the last error text is kept. If one of three items was refused, the message reads
        // "1 of 3 entries left: " and then that text, which is added after arg() so that a "%1"
        // inside it is not replaced.
        step.outcome.error = kEntriesLeft.arg(left).arg(found.paths.size()) + step.outcome.error;
    }
    co_return step;
}

Attributes attributesOf(const QDBusMessage &reply)
{
    Attributes attributes;
    // Properties.Get wraps its answer in a variant, which has to be opened first; the map inside
    // may still be marshalled or already converted, as in pathsOf().
    const QVariant value = reply.arguments().at(0).value<QDBusVariant>().variant();
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> attributes;
    else
        attributes = value.value<Attributes>();
    return attributes;
}

// The "user" attribute of every item of the service. An item deleted while it is read is left out.
QCoro::Task<StepOutcome> listWith(Request request)
{
    StepOutcome step;
    Attributes attributes;
    attributes.insert(kServerAttribute, request.service);
    QCoro::Task<PathsOutcome> finding = findItems(attributes);
    const PathsOutcome found = co_await std::move(finding);
    if (!found.failure.ok()) {
        step.outcome = found.failure;
        co_return step;
    }
    for (const QDBusObjectPath &item : found.paths) {
        QDBusMessage getRequest = method(item.path(), kPropertiesInterface, kGet);
        getRequest << kItemInterface << kAttributesName;
        QCoro::Task<QDBusMessage> getting = send(getRequest);
        const QDBusMessage reply = co_await std::move(getting);
        if (isError(reply) && (reply.errorName() == kErrorNoSuchObject || reply.errorName() == kErrorUnknownObject))
            continue;
        if (!replyHas(reply, 1)) {
            // Any other error ends the listing without keys, so a caller cannot take a partial
            // list for the full one.
            step.outcome = isError(reply) ? failureOf(reply) : outcomeOf(Status::failed, kBadReply.arg(kGet));
            step.outcome.keys.clear();
            co_return step;
        }
        const QString key = attributesOf(reply).value(kUserAttribute);
        // A key stored both as plain text and as base64 has two items but is listed once. Items
        // without a user attribute are passed over.
        if (!key.isEmpty() && !step.outcome.keys.contains(key))
            step.outcome.keys.append(key);
    }
    co_return step;
}

// Only reading and writing carry a secret and need the session. Listing and deleting work on items
// and attributes, although perform() opens a session for them as well.
QCoro::Task<StepOutcome> runWith(Session session, Request request)
{
    switch (request.kind) {
    case Request::Kind::read: {
        QCoro::Task<StepOutcome> reading = readWith(session, request);
        co_return co_await std::move(reading);
    }
    case Request::Kind::write: {
        QCoro::Task<StepOutcome> writing = writeWith(session, request);
        co_return co_await std::move(writing);
    }
    case Request::Kind::list: {
        QCoro::Task<StepOutcome> listing = listWith(request);
        co_return co_await std::move(listing);
    }
    case Request::Kind::remove:
    case Request::Kind::removeService:
        break;
    }
    QCoro::Task<StepOutcome> removing = removeWith(request);
    co_return co_await std::move(removing);
}

// The whole request, once more with a new session if the service forgot ours.
QCoro::Task<SecretOutcome> perform(Request request)
{
    registerTypes();
    SecretOutcome outcome;
    // Two attempts at most. Only readWith() and writeWith() can report a lost session, so listing
    // and deleting run once. A retry repeats the whole step, including the search or the
    // collection lookup, because paths from before a restart may no longer hold.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<sorvo::Completion<SessionOutcome>> opened = SessionKeeper::instance().session();
        sorvo::Completion<SessionOutcome> &opening = *opened;
        const SessionOutcome session = co_await opening;
        // A session that could not be opened ends the request at once; the second attempt is kept
        // for one that was open and got lost.
        if (!session.session)
            co_return session.failure;
        QCoro::Task<StepOutcome> running = runWith(*session.session, request);
        const StepOutcome step = co_await std::move(running);
        outcome = step.outcome;
        if (!step.sessionLost)
            break;
        // Passes the completion this attempt used, so a session that another request has opened in
        // the meantime is left alone.
        SessionKeeper::instance().forget(opened);
    }
    co_return outcome;
}

// Turns an exception into a failed outcome, so the waiter in bounded() gets its answer at once
// instead of sitting out the whole time limit. The shared pointer keeps the completion alive for a
// request that ends after its caller has been answered.
QCoro::Task<> deliver(Request request, std::shared_ptr<sorvo::Completion<SecretOutcome>> done)
{
    SecretOutcome outcome;
    try {
        QCoro::Task<SecretOutcome> performing = perform(std::move(request));
        outcome = co_await std::move(performing);
    } catch (const std::exception &error) {
        outcome = outcomeOf(Status::failed, QString::fromUtf8(error.what()));
    }
    done->complete(std::move(outcome));
}

// Runs the request to its end or the time limit, whichever comes first; a request that outlives
// the limit goes on alone and its answer is dropped.
QCoro::Task<SecretOutcome> bounded(Request request, SecretLimit limit)
{
    auto done = std::make_shared<sorvo::Completion<SecretOutcome>>();
    // The limit is set before the work starts, so it covers everything after it: the bus probe,
    // opening the session, each call and the time a user spends on prompts.
    done->expireAfter(limit.clock ? *limit.clock : sorvo::Clock::system(), limit.timeout,
                      outcomeOf(Status::timedOut, kTimedOut));
    // Started here but not awaited; the function waits on the completion instead, which either the
    // request or the time limit can fill.
    QCoro::Task<> delivering = deliver(std::move(request), done);
    sorvo::Completion<SecretOutcome> &finished = *done;
    const SecretOutcome outcome = co_await finished;
    co_return outcome;
}

} // namespace

// Like the functions below, this is not a coroutine itself: it moves its arguments into the
// Request, which bounded() takes by value, so nothing refers to the caller's variables after the
// return. The request is under way as soon as the call is made.
QCoro::Task<SecretOutcome> readSecret(QString service, QString key, SecretLimit limit)
{
    Request request;
    request.kind = Request::Kind::read;
    request.service = std::move(service);
    request.key = std::move(key);
    return bounded(std::move(request), limit);
}

// Text is stored as UTF-8, and an entry with the same service and key is replaced.
QCoro::Task<SecretOutcome> writeSecret(QString service, QString key, QString value, SecretLimit limit)
{
    Request request;
    request.kind = Request::Kind::write;
    request.service = std::move(service);
    request.key = std::move(key);
    request.value = std::move(value);
    return bounded(std::move(request), limit);
}

// Deleting a key that has no entry succeeds.
QCoro::Task<SecretOutcome> deleteSecret(QString service, QString key, SecretLimit limit)
{
    Request request;
    request.kind = Request::Kind::remove;
    request.service = std::move(service);
    request.key = std::move(key);
    return bounded(std::move(request), limit);
}

// Matches on the service name alone, so every entry stored under it is deleted, whoever wrote it.
QCoro::Task<SecretOutcome> deleteServiceSecrets(QString service, SecretLimit limit)
{
    Request request;
    request.kind = Request::Kind::removeService;
    request.service = std::move(service);
    return bounded(std::move(request), limit);
}

// The keys come back in the outcome's keys, without duplicates; a service with no entries gives an
// empty list and not an error.
QCoro::Task<SecretOutcome> listServiceKeys(QString service, SecretLimit limit)
{
    Request request;
    request.kind = Request::Kind::list;
    request.service = std::move(service);
    return bounded(std::move(request), limit);
}

} // namespace varnel
