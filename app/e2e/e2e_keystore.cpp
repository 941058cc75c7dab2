#include "varnel/e2e/e2e_keystore.h"

#include "sorvo/log/log.h"

#include <QCoroSignal>
#include <QHash>

#include <qt6keychain/keychain.h>

namespace varnel::e2e {

namespace {

// Names used inside coroutines (GCC 12 cannot expand QStringLiteral there).
const QString kMsk = QStringLiteral("msk");
const QString kBackupKey = QStringLiteral("bk");
const QString kPhrase = QStringLiteral("phrase");
const QString kPickle = QStringLiteral("pickle");
const QString kTimedOut = QStringLiteral("timed out");

// Values that a developer build may pin per kind and account ("kind|bareJid"); consulted
// before the storage on every read. Empty in the product.
const QHash<QString, QString> &debugOverrides()
{
    static const QHash<QString, QString> overrides;
    return overrides;
}

// A job that never falls back to a plaintext file. The waiting coroutine deletes it once it
// has read the outcome; see release().
template <typename Job> Job *makeJob(const QString &service, const QString &key)
{
    auto *job = new Job(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// After the wait: a finished job goes now, one that timed out goes when it finishes.
void release(QKeychain::Job *job, bool finished)
{
    if (finished)
        job->deleteLater();
    else
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
}

} // namespace

E2eKeystore::E2eKeystore(QObject *parent) : E2eKeystore(QStringLiteral("varnel"), kTimeout, parent) {}

E2eKeystore::E2eKeystore(QString service, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), service_(std::move(service)), timeout_(timeout)
{
}

QString E2eKeystore::entryKey(const QString &bareJid, const QString &kind)
{
    return QStringLiteral("varnel_e2e_") + kind + QStringLiteral("_v1_") + bareJid;
}

QCoro::Task<std::optional<QString>> E2eKeystore::read(QString bareJid, QString kind)
{
    const QString pinned = debugOverrides().value(kind + QLatin1Char('|') + bareJid);
    if (!pinned.isEmpty())
        co_return pinned;
    auto *job = makeJob<QKeychain::ReadPasswordJob>(service_, entryKey(bareJid, kind));
    job->start();
    const bool finished = (co_await qCoro(job, &QKeychain::Job::finished, timeout_)).has_value();
    const QString value = finished && job->error() == QKeychain::NoError ? job->textData() : QString();
    release(job, finished);
    if (value.isEmpty())
        co_return std::nullopt;
    co_return value;
}

QCoro::Task<bool> E2eKeystore::write(QString bareJid, QString kind, QString value)
{
    auto *job = makeJob<QKeychain::WritePasswordJob>(service_, entryKey(bareJid, kind));
    job->setTextData(value);
    job->start();
    const bool finished = (co_await qCoro(job, &QKeychain::Job::finished, timeout_)).has_value();
    const QString failure = !finished ? kTimedOut : job->error() != QKeychain::NoError ? job->errorString() : QString();
    release(job, finished);
    if (failure.isNull())
        co_return true;
    sorvo::Log::warning(QStringLiteral("[E2eKeystore] write %1 FAILED: %2").arg(kind, failure));
    co_return false;
}

QCoro::Task<bool> E2eKeystore::remove(QString bareJid, QString kind)
{
    auto *job = makeJob<QKeychain::DeletePasswordJob>(service_, entryKey(bareJid, kind));
    job->start();
    const bool finished = (co_await qCoro(job, &QKeychain::Job::finished, timeout_)).has_value();
    const bool deleted = finished && job->error() == QKeychain::NoError;
    release(job, finished);
    co_return deleted;
}

QCoro::Task<std::optional<QString>> E2eKeystore::msk(QString bareJid)
{
    return read(std::move(bareJid), kMsk);
}

QCoro::Task<std::optional<QString>> E2eKeystore::backupKey(QString bareJid)
{
    return read(std::move(bareJid), kBackupKey);
}

QCoro::Task<std::optional<QString>> E2eKeystore::recoveryPhrase(QString bareJid)
{
    return read(std::move(bareJid), kPhrase);
}

QCoro::Task<std::optional<QString>> E2eKeystore::pickleKey(QString bareJid)
{
    return read(std::move(bareJid), kPickle);
}

QCoro::Task<bool> E2eKeystore::setMsk(QString bareJid, QString value)
{
    return write(std::move(bareJid), kMsk, std::move(value));
}

QCoro::Task<bool> E2eKeystore::setBackupKey(QString bareJid, QString value)
{
    return write(std::move(bareJid), kBackupKey, std::move(value));
}

QCoro::Task<bool> E2eKeystore::setRecoveryPhrase(QString bareJid, QString value)
{
    return write(std::move(bareJid), kPhrase, std::move(value));
}

QCoro::Task<bool> E2eKeystore::setPickleKey(QString bareJid, QString value)
{
    return write(std::move(bareJid), kPickle, std::move(value));
}

QCoro::Task<> E2eKeystore::clearLinkedCache(QString bareJid)
{
    // Each deletion on its own: a failure or time-out of one does not keep the next one back.
    co_await remove(bareJid, kPickle);
    co_await remove(bareJid, kBackupKey);
    co_await remove(bareJid, kMsk);
}

} // namespace varnel::e2e
