#pragma once
// The account's encryption secrets on this device, in the operating system's protected storage
// (the Secret Service on Linux): the master signing key, the backup key, the recovery phrase and
// the pickle key, one entry per secret and account under "varnel_e2e_<kind>_v1_<bare JID>".
//
// Forgiving by design: every storage call is bounded by a time limit, a read that fails reads as
// nothing stored, and a write that fails is logged and reported as not stored. There is no
// fallback to a plaintext file: without a Secret Service nothing is stored.

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace varnel::e2e {

class E2eKeystore : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTimeout{5000};

    explicit E2eKeystore(QObject *parent = nullptr);
    // For tests: another service name (to keep entries apart) and time limit.
    E2eKeystore(QString service, std::chrono::milliseconds timeout, QObject *parent = nullptr);

    QCoro::Task<std::optional<QString>> msk(QString bareJid);
    QCoro::Task<std::optional<QString>> backupKey(QString bareJid);
    QCoro::Task<std::optional<QString>> recoveryPhrase(QString bareJid);
    QCoro::Task<std::optional<QString>> pickleKey(QString bareJid);

    // True when the value was stored; false (and a log line) when it was not.
    QCoro::Task<bool> setMsk(QString bareJid, QString value);
    QCoro::Task<bool> setBackupKey(QString bareJid, QString value);
    QCoro::Task<bool> setRecoveryPhrase(QString bareJid, QString value);
    QCoro::Task<bool> setPickleKey(QString bareJid, QString value);

    // Deletes the pickle key, the backup key and the master signing key; the phrase stays.
    QCoro::Task<> clearLinkedCache(QString bareJid);

    static QString entryKey(const QString &bareJid, const QString &kind);

protected:
    // The storage itself; a test keeps its entries in memory instead.
    virtual QCoro::Task<std::optional<QString>> read(QString bareJid, QString kind);
    virtual QCoro::Task<bool> write(QString bareJid, QString kind, QString value);
    virtual QCoro::Task<bool> remove(QString bareJid, QString kind);

private:
    QString service_;
    std::chrono::milliseconds timeout_;
};

} // namespace varnel::e2e
