/*
 * Reads, writes and deletes single entries of the operating system's protected storage, and erases
 * all entries of one service over D-Bus. The single-entry calls build a QtKeychain job with
 * makeJob() and hand it to finish(), which starts it, waits within the time limit and turns its
 * error into an outcome. Erasing goes around QtKeychain: it searches the Secret Service by
 * attribute and deletes the items one after another, under one deadline. A time limit ends the
 * wait, not the work already handed over.
 */
#include "varnel/core/protected_storage.h"

#include "sorvo/async/completion.h"

#include <QPointer>

#include <qt6keychain/keychain.h>

#if defined(Q_OS_LINUX)
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#endif

#include <memory>

namespace varnel {

namespace {

using Status = ProtectedStorageOutcome::Status;

// Texts used inside coroutines (GCC 12 cannot expand QStringLiteral there).
const QString kTimedOut = QStringLiteral("timed out");
const QString kErrorNumber = QStringLiteral("error %1");
const QString kNoSecretService = QStringLiteral("no Secret Service");
const QString kNeedsPrompt = QStringLiteral("deletion needs a prompt");
const QString kEntriesLeft = QStringLiteral("%1 of %2 entries left: ");
const QString kServerAttribute = QStringLiteral("server");
const QString kSearchItems = QStringLiteral("SearchItems");
const QString kDelete = QStringLiteral("Delete");
const QString kRootPath = QStringLiteral("/");

#if defined(Q_OS_LINUX)
const QString kSecretsService = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString kSecretsInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");

// No Secret Service to ask: no session bus, or no service that runs or can be started there.
bool secretServiceMissing()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return true;
    if (bus.interface()->isServiceRegistered(kSecretsService).value())
        return false;
    // A service that is not running still counts as present when the bus can start it on demand. A
    // bus that does not answer this question counts as having none.
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return !activatable.isValid() || !activatable.value().contains(kSecretsService);
}
#endif

// The named cases are decided by the code alone. Any other error is failed, except that on Linux
// the bus is asked first whether a Secret Service exists at all, so the same QtKeychain error can
// be unavailable on one machine and failed on another.
Status statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return Status::ok;
    case QKeychain::EntryNotFound:
        return Status::notFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return Status::unavailable;
    default:
#if defined(Q_OS_LINUX)
        // QtKeychain reports a missing bus as a plain error of the storage library.
        if (secretServiceMissing())
            return Status::unavailable;
#endif
        return Status::failed;
    }
}

// The job comes back not yet started, so that a write can still add its text. It has no parent:
// the caller must pass it to finish(), which starts it and sees to its deletion.
template <typename Job> Job *makeJob(const ProtectedEntry &entry)
{
    auto *job = new Job(entry.service);
    // By default a job deletes itself after its finished signal, but finish() still reads the
    // error and the text after that.
    job->setAutoDelete(false);
    // The one rule of this file: never a plaintext file instead.
    job->setInsecureFallback(false);
    job->setKey(entry.key);
    return job;
}

// Runs the started job to its end or its time limit. A job that timed out is dropped when it
// finishes; the outcome's value is filled by the caller from a finished read.
QCoro::Task<ProtectedStorageOutcome> finish(QKeychain::Job *job, sorvo::Clock *clock, std::chrono::milliseconds timeout)
{
    // Shared, because on a timeout this coroutine returns while the job is still running; the
    // handler's copy keeps the completion alive until the late signal. The handler is connected
    // before start() so that the signal cannot be missed.
    auto done = std::make_shared<sorvo::Completion<bool>>();
    QObject::connect(job, &QKeychain::Job::finished, job, [done] { done->complete(true); });
    job->start();
    done->expireAfter(clock ? *clock : sorvo::Clock::system(), timeout, false);
    sorvo::Completion<bool> &finished = *done;
    co_await finished;

    ProtectedStorageOutcome outcome;
    if (done->timedOut()) {
        // The job is not cancelled, so its deletion has to wait for its own finished signal. A
        // write that timed out may therefore still be stored afterwards.
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        outcome.status = Status::timedOut;
        outcome.error = kTimedOut;
        co_return outcome;
    }
    outcome.status = statusOf(job->error());
    if (!outcome.ok() && outcome.status != Status::notFound)
        outcome.error = job->errorString().isEmpty() ? kErrorNumber.arg(int(job->error())) : job->errorString();
    if (outcome.ok()) {
        // The cast gives null for write and delete jobs, so their outcome keeps an empty value.
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
            outcome.value = read->textData();
    }
    job->deleteLater();
    co_return outcome;
}

} // namespace

// The entry is taken by value so that the coroutine owns its strings across the wait. The clock is
// a bare pointer and must outlive the call.
QCoro::Task<ProtectedStorageOutcome> readProtected(ProtectedEntry entry)
{
    auto *job = makeJob<QKeychain::ReadPasswordJob>(entry);
    QCoro::Task<ProtectedStorageOutcome> running = finish(job, entry.clock, entry.timeout);
    co_return co_await std::move(running);
}

QCoro::Task<ProtectedStorageOutcome> writeProtected(ProtectedEntry entry, QString value)
{
    auto *job = makeJob<QKeychain::WritePasswordJob>(entry);
    // The text has to be set before finish() is called, since that call starts the job.
    job->setTextData(value);
    QCoro::Task<ProtectedStorageOutcome> running = finish(job, entry.clock, entry.timeout);
    co_return co_await std::move(running);
}

// When QtKeychain reports that there was no entry, ok() is false although nothing is left to
// delete; a caller that just wants the entry gone has to accept notFound as well.
QCoro::Task<ProtectedStorageOutcome> deleteProtected(ProtectedEntry entry)
{
    auto *job = makeJob<QKeychain::DeletePasswordJob>(entry);
    QCoro::Task<ProtectedStorageOutcome> running = finish(job, entry.clock, entry.timeout);
    co_return co_await std::move(running);
}

#if defined(Q_OS_LINUX)

namespace {

// One D-Bus call, bounded by what is left of the time limit on the clock.
QCoro::Task<std::optional<QDBusMessage>> callBounded(QDBusMessage message, sorvo::Clock &clock,
                                                     std::chrono::milliseconds left)
{
    // The message is sent here. After a timeout its reply is dropped, but the service may still
    // carry the call out.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message);
    auto *watcher = new QDBusPendingCallWatcher(pending);
    auto done = std::make_shared<sorvo::Completion<bool>>();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done] { done->complete(true); });
    // Earlier calls may have used up the limit, so the rest can be negative: -40 ms is raised to
    // 0.
    done->expireAfter(clock, std::max(left, std::chrono::milliseconds(0)), false);
    sorvo::Completion<bool> &finished = *done;
    co_await finished;
    watcher->deleteLater();
    if (done->timedOut())
        co_return std::nullopt;
    co_return watcher->reply();
}

// QtDBus delivers an array it has not unpacked as a QDBusArgument, which must be streamed out; a
// list that is already typed is taken as it is.
QList<QDBusObjectPath> objectPaths(const QVariant &value)
{
    QList<QDBusObjectPath> paths;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> paths;
    else
        paths = value.value<QList<QDBusObjectPath>>();
    return paths;
}

} // namespace

QCoro::Task<ProtectedStorageOutcome> eraseProtectedService(QString service, sorvo::Clock *clockOrNull,
                                                           std::chrono::milliseconds timeout)
{
    sorvo::Clock &clock = clockOrNull ? *clockOrNull : sorvo::Clock::system();
    // One deadline covers the whole operation, not each call: with a timeout of 5000 ms and 1200
    // ms gone after the search, the first deletion gets at most 3800 ms.
    const std::chrono::milliseconds deadline = clock.steadyNow() + timeout;
    ProtectedStorageOutcome outcome;
    if (secretServiceMissing()) {
        outcome.status = Status::unavailable;
        outcome.error = kNoSecretService;
        co_return outcome;
    }

    // QtKeychain's items carry the attribute "server" with the service name.
    QDBusMessage search =
        QDBusMessage::createMethodCall(kSecretsService, kSecretsPath, kSecretsInterface, kSearchItems);
    // QtDBus can marshal the string map only once its type is registered; the static does this a
    // single time.
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    QMap<QString, QString> attributes;
    attributes.insert(kServerAttribute, service);
    search << QVariant::fromValue(attributes);
    QCoro::Task<std::optional<QDBusMessage>> searching = callBounded(search, clock, deadline - clock.steadyNow());
    const std::optional<QDBusMessage> found = co_await std::move(searching);
    if (!found) {
        outcome.status = Status::timedOut;
        outcome.error = kTimedOut;
        co_return outcome;
    }
    // SearchItems answers with two lists, the unlocked and the locked items, so a reply with fewer
    // arguments is treated as a failure.
    if (found->type() == QDBusMessage::ErrorMessage || found->arguments().size() < 2) {
        outcome.status = Status::failed;
        outcome.error = found->errorMessage();
        co_return outcome;
    }
    QList<QDBusObjectPath> items = objectPaths(found->arguments().at(0));
    // Locked items are taken along so that one that cannot be deleted is counted as left. If both
    // lists are empty, the loop does not run and the outcome is ok, not notFound.
    items += objectPaths(found->arguments().at(1));

    int left = 0;
    // A refused item does not stop the loop, so the others are still tried. A timeout ends it at
    // once, and what was deleted before stays deleted.
    for (const QDBusObjectPath &item : items) {
        QDBusMessage remove = QDBusMessage::createMethodCall(kSecretsService, item.path(), kItemInterface, kDelete);
        QCoro::Task<std::optional<QDBusMessage>> removing = callBounded(remove, clock, deadline - clock.steadyNow());
        const std::optional<QDBusMessage> answer = co_await std::move(removing);
        if (!answer) {
            outcome.status = Status::timedOut;
            outcome.error = kTimedOut;
            co_return outcome;
        }
        // A deletion that needs a prompt (a locked collection) has not happened.
        const bool deleted = answer->type() == QDBusMessage::ReplyMessage && !answer->arguments().isEmpty() &&
                             answer->arguments().first().value<QDBusObjectPath>().path() == kRootPath;
        // The path "/" means that no prompt is needed. Any other path names a prompt, which is not
        // run here, so the item still exists.
        if (!deleted) {
            ++left;
            outcome.error = answer->type() == QDBusMessage::ErrorMessage ? answer->errorMessage() : kNeedsPrompt;
        }
    }
    if (left > 0) {
        outcome.status = Status::failed;
        // The count is joined with the text of the last failure: one locked item among three gives
        // "1 of 3 entries left: deletion needs a prompt". The text is appended rather than passed
        // to arg(), so a percent sign in it stays as it is.
        outcome.error = kEntriesLeft.arg(left).arg(items.size()) + outcome.error;
    }
    co_return outcome;
}

#else

// Deletes nothing; a caller must not take this outcome for an emptied store.
QCoro::Task<ProtectedStorageOutcome> eraseProtectedService(QString, sorvo::Clock *, std::chrono::milliseconds)
{
    ProtectedStorageOutcome outcome;
    outcome.status = Status::unavailable;
    outcome.error = QString::fromLatin1("erasing every entry is not supported on this platform");
    co_return outcome;
}

#endif

} // namespace varnel
