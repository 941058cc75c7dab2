#pragma once
// The application core's one door to the operating system's protected storage (the Secret
// Service on Linux, through varnel/platform/secret_service.h), for the credential store and the
// wipe. Every call is bounded by a time limit on the clock seam and never falls back to a
// plaintext file: without a Secret Service nothing is stored, and the outcome says so.
//
// Main thread only. A call that outlives its time limit finishes on its own; its answer is dropped.

#include "sorvo/async/clock.h"
#include "varnel/platform/secret_service.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace varnel {

using ProtectedStorageOutcome = SecretOutcome;

struct ProtectedEntry {
    QString service; // the entries' "server" attribute and label: "varnel" in the product
    QString key;
    sorvo::Clock *clock = nullptr; // null: the system clock
    std::chrono::milliseconds timeout{5000};
};

QCoro::Task<ProtectedStorageOutcome> readProtected(ProtectedEntry entry);
QCoro::Task<ProtectedStorageOutcome> writeProtected(ProtectedEntry entry, QString value);
QCoro::Task<ProtectedStorageOutcome> deleteProtected(ProtectedEntry entry);

// Deletes every entry kept under the service (credentials, encryption secrets,
// own presence), whatever its key, within the time limit; ok when none is left.
QCoro::Task<ProtectedStorageOutcome> eraseProtectedService(QString service, sorvo::Clock *clock,
                                                           std::chrono::milliseconds timeout);

// The keys of every entry kept under the service (ProtectedStorageOutcome::keys); never ok when
// the storage could not be searched.
QCoro::Task<ProtectedStorageOutcome> listProtectedKeys(QString service, sorvo::Clock *clock,
                                                       std::chrono::milliseconds timeout);

// The product's service name, shared with the encryption keystore and the own presence.
inline const QString kProtectedService = QStringLiteral("varnel");

} // namespace varnel
