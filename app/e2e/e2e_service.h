#pragma once
// The worker side of the encryption layer: the account's native Olm account, its identity
// keys, the pickle key and the table of pairwise sessions. Lives on the worker thread only.

#include "varnel/e2e/e2e_ffi.h"
#include "varnel/e2e/e2e_key_directory.h"

#include <QHash>
#include <QVariant>
#include <unordered_map>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace varnel::e2e {

struct E2eSessionRef {
    QString bareJid;
    qint64 deviceId = 0;
    QString sessionId;
    quint64 handle = 0;
    qint64 lastUsed = 0;                   // ms since the epoch
    std::optional<qint64> lastDecryptedAt; // ms since the epoch
    // Counts the pickles taken of this session, carried on from the stored one it was restored
    // from: the store keeps the pickle with the higher count, so a state saved late never
    // replaces a newer one.
    qint64 version = 0;
};

struct E2ePublishedKeys {
    E2eBundle bundle;
    QList<E2eKeyEntry> oneTimeKeys;
};

struct E2eDecrypted {
    QString plaintext;
    E2eSessionRef *ref = nullptr;
};

class E2eService {
public:
    static constexpr int kMaxSessionsPerDevice = 5;
    using Clock = std::function<qint64()>; // ms since the epoch

    E2eService(E2eFfi &ffi, QString pickleKey, Clock clock = {});
    ~E2eService();
    E2eService(const E2eService &) = delete;
    E2eService &operator=(const E2eService &) = delete;

    // Account
    std::pair<QString, QString> createAccount();
    std::pair<QString, QString> restoreAccount(const QString &pickle);
    QString persistAccount();
    std::pair<QString, QString> identityKeys() const;
    E2ePublishedKeys publishKeys(int count);
    QList<E2eKeyEntry> replenishOneTimeKeys(int target);
    QString sign(const QString &message);
    bool verify(const QString &ed25519, const QString &message, const QString &signature);

    // Sessions
    E2eSessionRef &createOutboundSession(const QString &bareJid, qint64 deviceId, const QString &theirCurve25519,
                                         const QString &otk);
    E2eDecrypted createInboundSession(const QString &bareJid, qint64 deviceId, const QString &theirCurve25519,
                                      const QString &prekey);
    // The restored session; it is freed at once when it is older than the five kept.
    E2eSessionRef restoreSession(const QString &bareJid, qint64 deviceId, const QString &pickle,
                                 std::optional<qint64> lastUsed, std::optional<qint64> lastDecryptedAt,
                                 qint64 version = 0);
    // The session's pickle; it raises the session's version.
    QString persistSession(E2eSessionRef &ref);
    E2eEncryptResult encrypt(E2eSessionRef &ref, const QString &plaintext);
    QString decrypt(E2eSessionRef &ref, int type, const QString &message);
    std::optional<E2eDecrypted> decryptInbound(const QString &bareJid, qint64 deviceId, const QString &message,
                                               const QString &theirCurve25519, int type);
    std::optional<E2eDecrypted> tryDecryptAny(const QString &bareJid, qint64 deviceId, const QString &message,
                                              int type);
    E2eSessionRef *pickSendSession(const QString &bareJid, qint64 deviceId);
    E2eSessionRef &findSession(const QString &bareJid, qint64 deviceId, const QString &sessionId);
    QList<E2eSessionRef> sessionsFor(const QString &bareJid, qint64 deviceId) const;

    // Frees every session and the account; the service is empty afterwards.
    void dispose();

private:
    static QString sessionKey(const QString &bareJid, qint64 deviceId);
    quint64 requireAccount() const;
    // Adds the session and evicts down to five. A session in use is never the victim; the
    // result is the added session, or null when it was the victim itself.
    E2eSessionRef *track(std::unique_ptr<E2eSessionRef> ref, bool inUse);
    qint64 now() const { return clock_(); }

    E2eFfi &ffi_;
    QString pickleKey_;
    Clock clock_;
    std::optional<quint64> account_;
    QString curve25519_;
    QString ed25519_;
    std::unordered_map<QString, std::vector<std::unique_ptr<E2eSessionRef>>> sessions_;
};

// The worker's request dispatcher: one service per "init", the operations by name.
class E2eRequestHandler {
public:
    explicit E2eRequestHandler(E2eFfi &ffi, E2eService::Clock clock = {});
    ~E2eRequestHandler();

    // Runs one operation; throws on failure (the worker turns that into an error reply).
    QVariant handle(const QString &op, const QVariantMap &args);
    E2eService *service() { return service_.get(); }

private:
    E2eService &requireService(const QString &op);

    E2eFfi &ffi_;
    E2eService::Clock clock_;
    std::unique_ptr<E2eService> service_;
};

} // namespace varnel::e2e
