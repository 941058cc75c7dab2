/*
 * Keeps four text secrets per account in the platform's secret storage. Each named getter and
 * setter only picks a kind; read, write and remove turn the kind and the account's bare JID into
 * an entry name and await the storage under this object's service name and time limit. Storage
 * outcomes come back as values: an optional text from a read, a bool from a write or removal.
 */
#include "varnel/e2e/e2e_keystore.h"

#include "sorvo/log/log.h"
#include "varnel/platform/secret_service.h"

#include <QHash>

namespace varnel::e2e {

namespace {

// Names used inside coroutines (GCC 12 cannot expand QStringLiteral there).
const QString kMsk = QStringLiteral("msk");
const QString kBackupKey = QStringLiteral("bk");
const QString kPhrase = QStringLiteral("phrase");
const QString kPickle = QStringLiteral("pickle");

// Values that a developer build may pin per kind and account ("kind|bareJid"); consulted
// before the storage on every read. Empty in the product.
const QHash<QString, QString> &debugOverrides()
{
    static const QHash<QString, QString> overrides;
    return overrides;
}

// On the system clock (built outside coroutine bodies, where GCC 12 mishandles braced lists).
SecretLimit limitOf(std::chrono::milliseconds timeout)
{
    SecretLimit limit;
    limit.timeout = timeout;
    return limit;
}

} // namespace

E2eKeystore::E2eKeystore(QObject *parent) : E2eKeystore(QStringLiteral("varnel"), kTimeout, parent) {}

E2eKeystore::E2eKeystore(QString service, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), service_(std::move(service)), timeout_(timeout)
{
}

QString E2eKeystore::entryKey(const QString &bareJid, const QString &kind)
{
    // For kind bk and account J the name is varnel_e2e_bk_v1_J. Secrets already stored are found
    // only by this name, so changing the pattern or a kind's text would leave them behind unread.
    return QStringLiteral("varnel_e2e_") + kind + QStringLiteral("_v1_") + bareJid;
}

QCoro::Task<std::optional<QString>> E2eKeystore::read(QString bareJid, QString kind)
{
    const QString pinned = debugOverrides().value(kind + QLatin1Char('|') + bareJid);
    if (!pinned.isEmpty())
        co_return pinned;
    QCoro::Task<SecretOutcome> reading = readSecret(service_, entryKey(bareJid, kind), limitOf(timeout_));
    const SecretOutcome outcome = co_await std::move(reading);
    // A failed read, such as one that ran out of time, and an empty value both give nullopt.
    // Callers cannot tell them apart, so nullopt does not prove that no secret was ever stored.
    if (!outcome.ok() || outcome.value.isEmpty())
        co_return std::nullopt;
    co_return outcome.value;
}

QCoro::Task<bool> E2eKeystore::write(QString bareJid, QString kind, QString value)
{
    QCoro::Task<SecretOutcome> writing =
        writeSecret(service_, entryKey(bareJid, kind), std::move(value), limitOf(timeout_));
    const SecretOutcome outcome = co_await std::move(writing);
    const QString failure = outcome.ok() ? QString() : outcome.error;
    if (failure.isNull())
        co_return true;
    // The kind was kept for this line, while the value was moved into the storage call. The
    // warning names neither the value nor the account.
    sorvo::Log::warning(QStringLiteral("[E2eKeystore] write %1 FAILED: %2").arg(kind, failure));
    co_return false;
}

QCoro::Task<bool> E2eKeystore::remove(QString bareJid, QString kind)
{
    QCoro::Task<SecretOutcome> deleting = deleteSecret(service_, entryKey(bareJid, kind), limitOf(timeout_));
    const SecretOutcome outcome = co_await std::move(deleting);
    co_return outcome.ok();
}

QCoro::Task<std::optional<QString>> E2eKeystore::msk(QString bareJid)
{
    // Strings travel by value down to the coroutine, whose frame then owns them while it is
    // suspended; a reference could outlive the caller's string.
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

// Removes three of the four kinds, one after another; the recovery phrase stays. The results are
// dropped, so completion does not tell the caller that the entries are gone.
QCoro::Task<> E2eKeystore::clearLinkedCache(QString bareJid)
{
    // Each deletion on its own: a failure or time-out of one does not keep the next one back.
    QCoro::Task<bool> pickle = remove(bareJid, kPickle);
    co_await std::move(pickle);
    QCoro::Task<bool> backupKey = remove(bareJid, kBackupKey);
    co_await std::move(backupKey);
    QCoro::Task<bool> msk = remove(bareJid, kMsk);
    co_await std::move(msk);
}

} // namespace varnel::e2e
