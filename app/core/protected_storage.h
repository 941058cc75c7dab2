#pragma once
// The application core's one door to the operating system's protected storage (QtKeychain over
// the Secret Service on Linux), for the credential store and the wipe. Every call is bounded by a
// time limit on the clock seam and never falls back to a plaintext file: without a Secret
// Service nothing is stored, and the outcome says so.
//
// Main thread only. A job that outlives its time limit is dropped when it finishes.

#include "sorvo/async/clock.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace varnel {

struct ProtectedStorageOutcome {
    enum class Status {
        ok,
        notFound,    // a read or deletion found no entry
        unavailable, // no protected storage on this machine (no Secret Service, no backend)
        failed,      // the storage refused or broke
        timedOut,    // no answer within the time limit
    };
    Status status = Status::ok;
    QString value{}; // a read's text
    QString error{}; // for the log: never holds the value

    bool ok() const { return status == Status::ok; }
};

struct ProtectedEntry {
    QString service; // QtKeychain's service name: "varnel" in the product
    QString key;
    sorvo::Clock *clock = nullptr; // null: the system clock
    std::chrono::milliseconds timeout{5000};
};

QCoro::Task<ProtectedStorageOutcome> readProtected(ProtectedEntry entry);
QCoro::Task<ProtectedStorageOutcome> writeProtected(ProtectedEntry entry, QString value);
QCoro::Task<ProtectedStorageOutcome> deleteProtected(ProtectedEntry entry);

// Deletes every entry that QtKeychain keeps under the service (credentials, encryption secrets,
// own presence), whatever its key, within the time limit. On Linux it asks the Secret Service
// for the items of the service and deletes each; ok when none is left.
QCoro::Task<ProtectedStorageOutcome> eraseProtectedService(QString service, sorvo::Clock *clock,
                                                           std::chrono::milliseconds timeout);

// The product's service name, shared with the encryption keystore and the own presence.
inline const QString kProtectedService = QStringLiteral("varnel");

} // namespace varnel
