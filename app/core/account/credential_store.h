#pragma once
// The signed-in account's credentials in the operating system's protected storage, so that the
// default instance profile connects at start without asking. One entry for the whole
// installation ("varnel_credentials_v2"); only the default profile reads and writes it (the root
// state's rule, rememberedFor()), and only its erase-everything action clears it.
//
// Never in the clear: no plaintext fallback file, and no log line holds the password or the JID.
// Without protected storage (no Secret Service) save() answers notRemembered: the sign-in goes
// on for this session, and the user can be told the password will not be remembered.
//
// Failure: load() never fails (every failure is "nothing stored"); save() throws
// CredentialStoreError when the storage refuses or does not answer in time; clear() throws on a
// failed deletion (every caller ignores it). Main thread only.

#include "varnel/core/account/protected_storage.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace varnel {

struct StoredCredentials {
    QString jid;
    QString password;
    QString host;

    bool operator==(const StoredCredentials &) const = default;

    QJsonObject toJson() const;
    // The entry text: {"jid":…,"password":…,"host":…} in that order.
    QString toJsonText() const;
    // All three keys with text values, else nothing.
    static std::optional<StoredCredentials> fromJson(const QJsonObject &json);
};

class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class CredentialSave {
    remembered,
    notRemembered, // no protected storage on this machine; nothing was written anywhere
};

class CredentialStore : public QObject {
    Q_OBJECT

public:
    static inline const QString kEntryKey = QStringLiteral("varnel_credentials_v2");
    static constexpr std::chrono::milliseconds kTimeout{5000};

    struct Options {
        QString service = kProtectedService;
        sorvo::Clock *clock = nullptr; // null: the system clock
        std::chrono::milliseconds timeout = kTimeout;
    };

    explicit CredentialStore(QObject *parent = nullptr);
    explicit CredentialStore(Options options, QObject *parent = nullptr);

    // Only the default profile (the empty name) keeps its credentials.
    static bool rememberedFor(const QString &instanceProfile) { return instanceProfile.isEmpty(); }

    QCoro::Task<std::optional<StoredCredentials>> load();
    QCoro::Task<CredentialSave> save(StoredCredentials credentials);
    // No entry counts as cleared.
    QCoro::Task<> clear();

private:
    ProtectedEntry entry() const;

    Options options_;
};

} // namespace varnel
