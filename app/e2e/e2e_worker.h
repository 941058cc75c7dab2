#pragma once
// The encryption worker: one thread per signed-in account that owns the native account and
// sessions. The main thread talks to it only with numbered requests (number, operation,
// argument map) and gets back the same number with data or an error text. The thread serves
// one request at a time in arrival order.
//
// Destroying the E2eWorker stops the thread and frees the account and every session; requests
// still waiting then fail with "E2E worker stopped".

#include "varnel/e2e/e2e_service.h"

#include <QCoroTask>
#include <QObject>
#include <QVariant>

#include <coroutine>
#include <memory>
#include <optional>
#include <unordered_map>

namespace varnel::e2e {

class E2eWorkerThread;

struct E2eWorkerSession {
    QString bareJid;
    qint64 deviceId = 0;
    QString sessionId;
};

// A session's pickle and its version (E2eSessionRef::version), with the session's last
// decryption at that state (ms since the epoch) for the stored record.
struct E2eWorkerPickle {
    QString pickle;
    qint64 version = 0;
    std::optional<qint64> lastDecryptedAt;
};

struct E2eWorkerEncrypted {
    QString message;
    QString sessionId;
    int type = 0;
    E2eWorkerPickle session; // when asked for: the session right after this encryption
};

struct E2eWorkerEncryptedMany {
    QList<QPair<QString, int>> messages; // ciphertext and type, in the plaintexts' order
    QString sessionId;
    E2eWorkerPickle session; // the session after the last of them
};

struct E2eWorkerDecrypted {
    QString bareJid;
    qint64 deviceId = 0;
    QString plaintext;
    QString sessionId;
    E2eWorkerPickle session; // when asked for: the session right after this decryption
};

struct E2eWorkerKeys {
    QVariantMap bundle;
    QVariantList oneTimeKeys;
};

// One reply of the worker: the request's number, and data or an error text.
struct E2eWorkerReply {
    qint64 req = 0;
    bool ok = false;
    QVariant data;
    QString error;
};

struct E2eWorkerOptions {
    QString libraryName = QString::fromLatin1(E2eFfi::kLibraryName);
    E2eService::Clock clock; // called on the worker thread
};

class E2eWorker : public QObject {
    Q_OBJECT

public:
    using Options = E2eWorkerOptions;

    // Starts the thread, waits for it to be ready and sends "init"; gives a worker that has
    // answered "init", or throws that request's failure.
    static QCoro::Task<std::unique_ptr<E2eWorker>> spawn(QString pickleKey, Options options = {});
    static QCoro::Task<std::unique_ptr<E2eWorker>> spawn(QString pickleKey, QString libraryName);

    ~E2eWorker() override;

    bool isReady() const { return ready_ && !stopped_; }

    // One request; its data, or E2eWorkerException with the reply's error.
    QCoro::Task<QVariant> send(QString op, QVariantMap args = {});

    QCoro::Task<std::pair<QString, QString>> createAccount();
    QCoro::Task<std::pair<QString, QString>> restoreAccount(QString pickle);
    QCoro::Task<std::pair<QString, QString>> identityKeys();
    QCoro::Task<QString> persistAccount();
    QCoro::Task<E2eWorkerKeys> publishKeys();
    QCoro::Task<E2eWorkerSession> createOutboundSession(QString bareJid, qint64 deviceId, QString theirCurve25519,
                                                        QString otk);
    QCoro::Task<E2eWorkerSession> restoreSession(QString bareJid, qint64 deviceId, QString pickle,
                                                 std::optional<qint64> lastUsedMs,
                                                 std::optional<qint64> lastDecryptedAtMs, qint64 version = 0);
    QCoro::Task<QString> persistSession(QString bareJid, qint64 deviceId, QString sessionId);
    // Like persistSession, with the pickle's version.
    QCoro::Task<E2eWorkerPickle> pickleSession(QString bareJid, qint64 deviceId, QString sessionId);
    // pickle: the reply carries the session's pickle too (one request instead of two).
    QCoro::Task<E2eWorkerEncrypted> encryptToDevice(QString bareJid, qint64 deviceId, QString theirCurve25519,
                                                    std::optional<QString> otk, QString plaintext, bool pickle = false);
    // Encrypts each plaintext in turn on the one session for the device; the reply carries the
    // session's pickle after the last.
    QCoro::Task<E2eWorkerEncryptedMany> encryptManyToDevice(QString bareJid, qint64 deviceId, QString theirCurve25519,
                                                            std::optional<QString> otk, QStringList plaintexts);
    QCoro::Task<bool> hasSendSession(QString bareJid, qint64 deviceId);
    QCoro::Task<std::optional<E2eWorkerDecrypted>> decryptInbound(QString bareJid, qint64 deviceId,
                                                                  QString theirCurve25519, int type, QString message,
                                                                  bool pickle = false);
    QCoro::Task<QString> sign(QString message);
    QCoro::Task<bool> verify(QString ed25519, QString message, QString signature);

    // Stops the thread now: queued requests are dropped, the account and sessions are freed
    // and every waiting request fails. Idempotent; the destructor calls it.
    void stop();

Q_SIGNALS:
    void readyChanged();

protected:
    void customEvent(QEvent *event) override;

private:
    // Lives in the waiting coroutine's frame; the reply is written into it.
    struct Waiter {
        std::coroutine_handle<> handle;
        std::optional<E2eWorkerReply> reply;
    };
    // The awaitable holds only a pointer, so a copy made by the compiler still reaches the
    // frame's Waiter.
    struct WaitForReply {
        explicit WaitForReply(Waiter *waiting) : waiter(waiting) {}
        Waiter *waiter;
        bool await_ready() const noexcept { return waiter->reply.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
        E2eWorkerReply await_resume() { return std::move(*waiter->reply); }
    };

    explicit E2eWorker(Options options);
    void deliver(E2eWorkerReply reply);

    std::unique_ptr<E2eWorkerThread> thread_;
    std::unordered_map<qint64, Waiter *> pending_;
    qint64 nextId_ = 0;
    bool ready_ = false;
    bool stopped_ = false;
};

} // namespace varnel::e2e
