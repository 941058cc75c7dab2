/*
 * Forwards reads, writes, deletions and key listings to the platform's secret functions, with the
 * clock and time limit packed into a SecretLimit; outcomes come back unchanged and unlogged, so
 * callers must check them for failures.
 */
#include "varnel/core/account/protected_storage.h"

namespace varnel {

namespace {

SecretLimit limitOf(const ProtectedEntry &entry)
{
    return SecretLimit{entry.clock, entry.timeout};
}

} // namespace

QCoro::Task<ProtectedStorageOutcome> readProtected(ProtectedEntry entry)
{
    // Not a coroutine itself: the platform's task goes straight to the caller, who awaits it.
    return readSecret(entry.service, entry.key, limitOf(entry));
}

QCoro::Task<ProtectedStorageOutcome> writeProtected(ProtectedEntry entry, QString value)
{
    return writeSecret(entry.service, entry.key, std::move(value), limitOf(entry));
}

QCoro::Task<ProtectedStorageOutcome> deleteProtected(ProtectedEntry entry)
{
    return deleteSecret(entry.service, entry.key, limitOf(entry));
}

QCoro::Task<ProtectedStorageOutcome> eraseProtectedService(QString service, sorvo::Clock *clock,
                                                           std::chrono::milliseconds timeout)
{
    // No key is passed, so the limit covers the whole deletion, not each entry.
    return deleteServiceSecrets(std::move(service), SecretLimit{clock, timeout});
}

QCoro::Task<ProtectedStorageOutcome> listProtectedKeys(QString service, sorvo::Clock *clock,
                                                       std::chrono::milliseconds timeout)
{
    return listServiceKeys(std::move(service), SecretLimit{clock, timeout});
}

} // namespace varnel
