#pragma once
// The desktop's protected storage on Linux: a small client of the freedesktop Secret Service
// (org.freedesktop.secrets) over Qt D-Bus, for every layer that keeps a secret on this device.
//
// Items are kept as QtKeychain's libsecret backend keeps them, so that entries of earlier
// versions are read, overwritten and deleted, and an earlier version reads ours: attributes
// "xdg:schema" = "org.qt.keychain", "server" = service, "user" = key and "type" = "plaintext"
// ("base64" marks its binary entries, read here decoded), the service as label, content type
// text/plain, in the collection behind the "default" alias.
//
// Values cross the bus encrypted (dh-ietf1024-sha256-aes128-cbc-pkcs7); only a service that
// refuses that algorithm gets them in the clear, and a warning says so. A locked collection, or
// no default collection yet, goes through the service's prompt as libsecret does.
//
// Every call is bounded by one time limit on the clock seam; a call that outlives it finishes on
// its own and its answer is dropped. Nothing blocks the calling thread: the session bus is first
// seen to answer on its socket before Qt D-Bus connects to it, so a bus that never answers costs
// the time limit and no more. Without a session bus or a Secret Service on it, the outcome says
// "unavailable" at once. Main thread only. Values never reach the log.

#include "sorvo/async/clock.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

namespace varnel {

struct SecretOutcome {
    enum class Status {
        ok,
        notFound,    // a read found no entry
        unavailable, // no protected storage on this machine (no session bus, no Secret Service)
        failed,      // the storage refused or broke
        timedOut,    // no answer within the time limit
    };
    Status status = Status::ok;
    QString value{};    // a read's text
    QStringList keys{}; // a listing's keys
    QString error{};    // for the log: never holds the value

    bool ok() const { return status == Status::ok; }
};

struct SecretLimit {
    sorvo::Clock *clock = nullptr; // null: the system clock
    std::chrono::milliseconds timeout{5000};
};

// The entry (service, key): its text, or notFound.
QCoro::Task<SecretOutcome> readSecret(QString service, QString key, SecretLimit limit);
// Creates or replaces the entry.
QCoro::Task<SecretOutcome> writeSecret(QString service, QString key, QString value, SecretLimit limit);
// Deletes the entry in each of its forms; ok when there was none.
QCoro::Task<SecretOutcome> deleteSecret(QString service, QString key, SecretLimit limit);
// Deletes every entry of the service, whatever its key; ok when none is left.
QCoro::Task<SecretOutcome> deleteServiceSecrets(QString service, SecretLimit limit);
// The keys of every entry of the service, each once, in `keys`: ok with none when there is none,
// and never ok when the storage could not be searched (so "nothing stored" is never a guess).
QCoro::Task<SecretOutcome> listServiceKeys(QString service, SecretLimit limit);

} // namespace varnel
