// The Secret Service client against a Secret Service of the test's own on a private session bus,
// for what gnome-keyring in a test cannot be made to do: ask through a prompt (a locked item, no
// default collection yet), take a dismissed prompt, refuse the encrypted transfer, forget the
// client's session, or not be there at all.

#include "varnel/platform/secret_service.h"
#include "varnel/platform/secret_transfer.h"

#include "support/wait.h"

#include "sorvo/log/log_capture.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace varnel;
using namespace varnel::test;

namespace {

// Starts a dbus-daemon, answers Secret Service calls on it from a handful of switches, and checks
// what the client makes of the answers. initTestCase writes the bus configuration, points the
// process's session bus address at the daemon and registers the service on a second connection.
// Each test sets switches, waits for readSecret or writeSecret, then compares the outcome with
// what the service recorded. Switches and records are shared between the test and the bus's
// thread. The agreed key and the session generation are not reset between tests, since the client
// can keep its session from one call to the next.
struct StandInSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

} // namespace

// Has to stand at global scope, and before the first QVariant::fromValue on the type, so the
// unnamed namespace is closed around it.
Q_DECLARE_METATYPE(StandInSecret)

namespace {

// The field order is the wire format: object path, two byte arrays, string. The structure calls
// make them one D-Bus struct instead of four separate values.
QDBusArgument &operator<<(QDBusArgument &argument, const StandInSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

// Reads the fields in the order operator<< writes them; both have to change together.
const QDBusArgument &operator>>(const QDBusArgument &argument, StandInSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

using Status = SecretOutcome::Status;

const QString kDh = QStringLiteral("dh-ietf1024-sha256-aes128-cbc-pkcs7");
// Lies below kCollection, and both lie below the path registered in initTestCase, so calls on
// either reach the same handleMessage.
const QString kItem = QStringLiteral("/org/freedesktop/secrets/collection/login/1");
const QString kCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString kPromptPath = QStringLiteral("/org/freedesktop/secrets/prompt/1");

QDBusObjectPath path(const QString &text)
{
    return QDBusObjectPath(text);
}

// One locked-or-not item in one collection, with switches for each way of answering. Calls come
// in on the bus's thread, so its state sits behind a mutex.
class StandInService : public QDBusVirtualObject {
public:
    // A QDBusConnection is a handle to a shared connection, so replies leave through the one that
    // owns the service name.
    explicit StandInService(QDBusConnection bus) : bus_(std::move(bus)) {}

    QString introspect(const QString &) const override { return {}; }

    // Dispatches on the member name alone; path and interface are not checked. Every branch
    // returns true, error replies included, which tells Qt that the message has been dealt with
    // and needs no reply from Qt.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        // Held until the handler returns, so openSession and reply run under it. They must not
        // lock again: QMutex is not recursive and the bus's thread would hang.
        QMutexLocker lock(&mutex);
        // Recorded before the dispatch, so calls that end in an error are listed too.
        calls.append(message.member());
        const QString name = message.member();
        if (name == QLatin1String("OpenSession"))
            return openSession(message);
        // The reply is two lists, unlocked items first and locked ones second; itemLocked decides
        // which of them holds kItem. The search attributes are not looked at.
        if (name == QLatin1String("SearchItems")) {
            QList<QDBusObjectPath> none;
            QList<QDBusObjectPath> found{path(kItem)};
            reply(message,
                  {QVariant::fromValue(itemLocked ? none : found), QVariant::fromValue(itemLocked ? found : none)});
            return true;
        }
        // Unlocks nothing at once: the first list is empty and a prompt path comes with it. The
        // paths asked for become the result that Prompt later reports.
        if (name == QLatin1String("Unlock")) {
            const QList<QDBusObjectPath> asked = qdbus_cast<QList<QDBusObjectPath>>(message.arguments().at(0));
            unlockAsked = asked;
            promptResult = QVariant::fromValue(asked);
            reply(message, {QVariant::fromValue(QList<QDBusObjectPath>()), QVariant::fromValue(path(kPromptPath))});
            return true;
        }
        if (name == QLatin1String("Prompt")) {
            promptWindow = message.arguments().value(0).toString();
            reply(message, {});
            // Sent after the method's own reply, so the caller sees Prompt return before Completed
            // arrives. The result is whatever the last Unlock or CreateCollection stored.
            QDBusMessage completed = QDBusMessage::createSignal(
                kPromptPath, QStringLiteral("org.freedesktop.Secret.Prompt"), QStringLiteral("Completed"));
            // A dismissed prompt still has to carry a result. QVariant(QString()) is a valid
            // variant holding an empty string, whereas an invalid QVariant could not be
            // marshalled.
            completed << dismiss << QVariant::fromValue(QDBusVariant(dismiss ? QVariant(QString()) : promptResult));
            bus_.send(completed);
            return true;
        }
        if (name == QLatin1String("GetSecret")) {
            const QString session = qdbus_cast<QDBusObjectPath>(message.arguments().at(0)).path();
            // A session opened at generation 0 ends in s0; after forgetSessions the current path
            // ends in s1, so the old one gets NoSession.
            if (session != sessionPath()) {
                bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.NoSession"),
                                                   QStringLiteral("no such session")));
                return true;
            }
            StandInSecret secret{path(session), {}, value.toUtf8(), QStringLiteral("text/plain")};
            // An empty key means a plain session: the value goes out as UTF-8 with empty
            // parameters. Otherwise the parameters carry the IV and the value the cipher text.
            if (!key.isEmpty()) {
                const std::optional<SealedSecret> sealed = sealSecret(key, value.toUtf8());
                secret.parameters = sealed->iv;
                secret.value = sealed->cipherText;
            }
            reply(message, {QVariant::fromValue(secret)});
            return true;
        }
        // The path "/" is how the Secret Service says that an alias has no collection.
        if (name == QLatin1String("ReadAlias")) {
            reply(message, {QVariant::fromValue(path(hasDefault ? kCollection : QStringLiteral("/")))});
            return true;
        }
        // The "/" in place of a collection says that a prompt has to finish first; the new
        // collection's path then arrives as that prompt's result. A following Unlock replaces
        // promptResult with its own list.
        if (name == QLatin1String("CreateCollection")) {
            createdAlias = message.arguments().value(1).toString();
            promptResult = QVariant::fromValue(path(kCollection));
            reply(message, {QVariant::fromValue(path(QStringLiteral("/"))), QVariant::fromValue(path(kPromptPath))});
            return true;
        }
        if (name == QLatin1String("CreateItem")) {
            createdIn = message.path();
            StandInSecret secret;
            // A struct argument arrives still marshalled as a QDBusArgument, so it is taken apart
            // with the operator above.
            message.arguments().at(1).value<QDBusArgument>() >> secret;
            // A secret that cannot be opened is recorded as "?", which fails the test's comparison
            // instead of stopping the service.
            written = key.isEmpty() ? secret.value : openSecret(key, secret.parameters, secret.value).value_or("?");
            reply(message, {QVariant::fromValue(path(kItem)), QVariant::fromValue(path(QStringLiteral("/")))});
            return true;
        }
        // An unexpected method gets an error at once, so the client does not sit out a call
        // timeout.
        bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), name));
        return true;
    }

    // Forgets every session, as a service that restarted.
    void forgetSessions()
    {
        // Takes the mutex itself, so a test must not be holding it when it calls this.
        QMutexLocker lock(&mutex);
        ++generation;
    }

    QMutex mutex;
    QStringList calls;
    // Each algorithm asked for in OpenSession, in order, refused ones included.
    QStringList algorithms;
    bool refuseDh = false;
    bool itemLocked = false;
    bool dismiss = false;
    bool hasDefault = true;
    QString value;
    // Belongs to the session opened last; empty when that session is plain.
    QByteArray key;
    int generation = 0;
    QList<QDBusObjectPath> unlockAsked;
    QVariant promptResult;
    // Starts as a text no empty window id equals, so a Prompt call with an empty id can be told
    // from no call at all.
    QString promptWindow = QStringLiteral("(none)");
    QString createdAlias;
    QString createdIn;
    QByteArray written;

private:
    // Built from the generation, so raising that one number makes earlier session paths invalid.
    QString sessionPath() const { return QStringLiteral("/org/freedesktop/secrets/session/s%1").arg(generation); }

    void reply(const QDBusMessage &message, const QVariantList &arguments)
    {
        bus_.send(message.createReply(arguments));
    }

    // Agrees on a key for the encrypted transfer, clears it for plain, and answers anything else
    // with NotSupported. With refuseDh set, the encrypted algorithm falls through to that error as
    // well.
    bool openSession(const QDBusMessage &message)
    {
        const QString algorithm = message.arguments().value(0).toString();
        algorithms.append(algorithm);
        if (algorithm == kDh && !refuseDh) {
            SecretTransferKeys keys;
            // The client's public value comes wrapped in a D-Bus variant, which has to be unpacked
            // before the bytes can be read.
            const QByteArray peer = qdbus_cast<QDBusVariant>(message.arguments().at(1)).variant().toByteArray();
            key = keys.agree(peer).value_or(QByteArray());
            reply(message,
                  {QVariant::fromValue(QDBusVariant(keys.publicValue())), QVariant::fromValue(path(sessionPath()))});
            return true;
        }
        if (algorithm == QLatin1String("plain")) {
            // Without this, a key left from an earlier encrypted session would make GetSecret seal
            // values the client expects in the clear.
            key.clear();
            reply(message, {QVariant::fromValue(QDBusVariant(QString())), QVariant::fromValue(path(sessionPath()))});
            return true;
        }
        bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                           QStringLiteral("Algorithm %1 is not supported").arg(algorithm)));
        return true;
    }

    QDBusConnection bus_;
};

} // namespace

class TestSecretServicePrompts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void lockedItemIsUnlockedThroughThePrompt();
    void dismissedPromptFails();
    void missingDefaultCollectionIsCreatedThroughThePrompt();
    void forgottenSessionIsOpenedAgain();
    void refusedEncryptionFallsBackToPlainWithAWarning();
    void noSecretServiceOnTheBusIsUnavailable();

private:
    // Holds the daemon's configuration and socket. Declared first, it is destroyed last, after the
    // process and the service.
    QTemporaryDir dir_;
    QProcess bus_;
    std::unique_ptr<StandInService> service_;
};

void TestSecretServicePrompts::initTestCase()
{
    // Ties the two stream operators to the type; QtDBus cannot marshal the struct in a reply
    // before this.
    qDBusRegisterMetaType<StandInSecret>();
    // A bus without service files: a name nobody owns is not started (gnome-keyring would be).
    QVERIFY(dir_.isValid());
    QFile config(dir_.filePath(QStringLiteral("bus.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // With unix:dir the daemon picks the socket's name itself, so the address has to be read from
    // its output. The policy lets connections own names and send to each other, which
    // registerService and the client's calls need.
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:dir=" +
                 QFile::encodeName(dir_.path()) +
                 "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    bus_.setProgram(QStringLiteral("dbus-daemon"));
    // --nofork keeps the daemon as this QProcess's own child, so terminate() reaches it;
    // --print-address=1 writes the address to standard output.
    bus_.setArguments({QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
    bus_.start();
    if (!bus_.waitForStarted())
        QSKIP("no dbus-daemon here");
    // Also ends when the daemon exits early; the address is then empty and the check below fails
    // without waiting further.
    QVERIFY(waitUntil([&] { return bus_.canReadLine() || bus_.state() != QProcess::Running; }));
    const QByteArray address = bus_.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Has to be set before the client first uses the session bus, because Qt reads the address
    // when it connects and then keeps that connection.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    // A connection apart from the session bus the client uses, so its calls go through the daemon.
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("stand-in"));
    QVERIFY(bus.isConnected());
    service_ = std::make_unique<StandInService>(bus);
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
    // SubPath hands calls on all paths below this one to the service: collection, item and prompt
    // alike.
    QVERIFY(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), service_.get(),
                                      QDBusConnection::SubPath));
}

// Leaves key and generation alone. The client may still hold the session of an earlier test, and
// clearing the key would make the service answer that session in the clear.
void TestSecretServicePrompts::init()
{
    QMutexLocker lock(&service_->mutex);
    service_->calls.clear();
    service_->algorithms.clear();
    service_->refuseDh = false;
    service_->itemLocked = false;
    service_->dismiss = false;
    service_->hasDefault = true;
    // The check mark takes three bytes in UTF-8, so a wrong text conversion on the way would show.
    service_->value = QStringLiteral("stand-in secret ✓");
}

void TestSecretServicePrompts::cleanupTestCase()
{
    // Looks up the existing connection by its name; it does not open a new one.
    QDBusConnection bus(QStringLiteral("stand-in"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/secrets"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
    if (bus_.state() == QProcess::Running) {
        bus_.terminate();
        bus_.waitForFinished();
    }
}

void TestSecretServicePrompts::lockedItemIsUnlockedThroughThePrompt()
{
    service_->itemLocked = true;
    const SecretOutcome outcome = await(readSecret(QStringLiteral("s"), QStringLiteral("k"), SecretLimit{}));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.value, QStringLiteral("stand-in secret ✓"));
    // Taken only once the call is over: holding it during await would block handleMessage, and the
    // client would get no answer.
    QMutexLocker lock(&service_->mutex);
    QCOMPARE(service_->unlockAsked, QList<QDBusObjectPath>{path(kItem)});
    // No parent window: the service places its dialog itself.
    QCOMPARE(service_->promptWindow, QString());
    QVERIFY(service_->calls.indexOf(QStringLiteral("Prompt")) < service_->calls.indexOf(QStringLiteral("GetSecret")));
}

void TestSecretServicePrompts::dismissedPromptFails()
{
    service_->itemLocked = true;
    service_->dismiss = true;
    const SecretOutcome outcome = await(readSecret(QStringLiteral("s"), QStringLiteral("k"), SecretLimit{}));
    QCOMPARE(outcome.status, Status::failed);
    QCOMPARE(outcome.error, QStringLiteral("the prompt was dismissed"));
    QMutexLocker lock(&service_->mutex);
    // The client has to stop at the dismissal and not ask for the secret of an item that is still
    // locked.
    QVERIFY(!service_->calls.contains(QStringLiteral("GetSecret")));
}

void TestSecretServicePrompts::missingDefaultCollectionIsCreatedThroughThePrompt()
{
    // Leads through ReadAlias answering "/", CreateCollection with its prompt, Unlock with a
    // second prompt, and CreateItem on the new collection.
    service_->hasDefault = false;
    const SecretOutcome outcome =
        await(writeSecret(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("new ✓"), SecretLimit{}));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QMutexLocker lock(&service_->mutex);
    QCOMPARE(service_->createdAlias, QStringLiteral("default"));
    // The created collection is unlocked, then holds the item.
    QCOMPARE(service_->unlockAsked, QList<QDBusObjectPath>{path(kCollection)});
    QCOMPARE(service_->createdIn, kCollection);
    QCOMPARE(service_->written, QByteArray("new ✓"));
}

void TestSecretServicePrompts::forgottenSessionIsOpenedAgain()
{
    // Makes sure the client holds a session before the service forgets it.
    QVERIFY(await(readSecret(QStringLiteral("s"), QStringLiteral("k"), SecretLimit{})).ok());
    service_->forgetSessions();
    {
        QMutexLocker lock(&service_->mutex);
        // Drops the negotiation of the first read, so the list below shows just the reopening: one
        // OpenSession, encrypted again.
        service_->algorithms.clear();
        service_->value = QStringLiteral("after restart");
    }
    const SecretOutcome outcome = await(readSecret(QStringLiteral("s"), QStringLiteral("k"), SecretLimit{}));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.value, QStringLiteral("after restart"));
    QMutexLocker lock(&service_->mutex);
    QCOMPARE(service_->algorithms, QStringList{kDh});
}

void TestSecretServicePrompts::refusedEncryptionFallsBackToPlainWithAWarning()
{
    // A session kept from an earlier test would still work and no negotiation would take place;
    // forgetting it forces a new one, which refuseDh then turns down.
    service_->forgetSessions();
    {
        QMutexLocker lock(&service_->mutex);
        service_->refuseDh = true;
        service_->value = QStringLiteral("plain-canary");
    }
    sorvo::LogCapture capture;
    const SecretOutcome outcome = await(readSecret(QStringLiteral("s"), QStringLiteral("k"), SecretLimit{}));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.value, QStringLiteral("plain-canary"));
    {
        QMutexLocker lock(&service_->mutex);
        QCOMPARE(service_->algorithms, (QStringList{kDh, QStringLiteral("plain")}));
    }
    const QStringList warnings = capture.hookTexts().filter(QStringLiteral("[SecretService]"));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QStringLiteral("in the clear")), qPrintable(warnings.first()));
    // The secret contains "canary", so finding that word in a log text would mean that the value
    // had been logged.
    for (const QString &text : capture.hookTexts())
        QVERIFY2(!text.contains(QStringLiteral("canary")), qPrintable(text));
    // The next call keeps the session: no second warning.
    QVERIFY(await(readSecret(QStringLiteral("s"), QStringLiteral("k"), SecretLimit{})).ok());
    QCOMPARE(capture.hookTexts().filter(QStringLiteral("[SecretService]")).size(), 1);
}

void TestSecretServicePrompts::noSecretServiceOnTheBusIsUnavailable()
{
    QDBusConnection bus(QStringLiteral("stand-in"));
    QVERIFY(bus.unregisterService(QStringLiteral("org.freedesktop.secrets")));
    const SecretOutcome read = await(readSecret(QStringLiteral("s"), QStringLiteral("k"), SecretLimit{}));
    const SecretOutcome written =
        await(writeSecret(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v"), SecretLimit{}));
    // Registered again before the outcomes are compared: a failing QCOMPARE returns at once and
    // would leave the bus without the name.
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
    QCOMPARE(read.status, Status::unavailable);
    QCOMPARE(written.status, Status::unavailable);
    QCOMPARE(read.error, QStringLiteral("no Secret Service"));
}

QTEST_GUILESS_MAIN(TestSecretServicePrompts)
#include "test_secret_service_prompts.moc"
