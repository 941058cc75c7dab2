#pragma once
// PushInbox: what the host's push side asks of the account while the user is not looking.
//
// ingestPushInbox imports the messages the push side buffered as provisional rows (push
// previews), so the conversation list and the unread counts show them before the real message
// arrives and replaces the row. One import at a time: a call while one runs waits for that one.
//
// backgroundSync brings the account up to date: connects when needed, follows the server's
// conversation deletions, fetches the archive since the newest stored message and re-applies the
// read marks that the account's other devices sent. It never fails; its errors are logged.
//
// XmppService owns one and answers its links; the encryption steps are links the encryption
// layer fills (empty: nothing happens).

#include "sorvo/async/completion.h"

#include "sorvo/async/guard.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace varnel {

class ChatDatabase;

// One buffered push message: "id", "from", "body" and "e2e" (texts), "ts" (a number, ms).
using PushInboxItem = QVariantMap;

// An item value of the wrong type; it ends the import.
class PushInboxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The push extension's two requests, "urn:varnel:push:0": the device's push-token registration
// (the version element only for a non-blank version) and the read state of a conversation with
// the badge clamped to 0..9999. Every value is escaped.
QString pushRegisterIq(const QString &id, bool sandbox, const QString &token, const QString &clientVersion);
QString pushSyncReadIq(qint64 badge, const QString &jid, const QString &id);

// The text the push side shows when the sender's content is hidden.
inline constexpr char16_t kHiddenPushText[] = u"New message";

class PushInbox {
public:
    static constexpr std::chrono::milliseconds kSessionWait{15000};
    static constexpr std::chrono::milliseconds kHistoryWait{20000};

    struct Link {
        // The items the push side buffered; none or an empty list when it has nothing.
        std::function<QCoro::Task<std::optional<QList<PushInboxItem>>>()> takePushInbox;
        std::function<bool()> clientCreated;
        std::function<bool()> sessionReady;
        // The open conversation (normalised bare JID) while a person can see it, if any.
        std::function<std::optional<QString>()> activeConversation;

        // Encryption layer: start its bootstrap (not awaited, never fails the import), and queue a
        // pushed ciphertext for decryption under the message id.
        std::function<void()> ensureE2eBootstrapped;
        std::function<QCoro::Task<>(QString payload, QString id)> ingestPushE2e;

        // The background sync's hold on the connection lifecycle.
        std::function<void(bool on)> setInBackgroundSync;
        std::function<void(bool on)> setBackgroundConnect;
        // Starts the library client's connect.
        std::function<void()> connect;
        // True once the session is ready, false when the limit passed first.
        std::function<QCoro::Task<bool>(std::chrono::milliseconds limit)> waitUntilSession;
        std::function<QCoro::Task<>()> syncDeletedConversations;
        // The archive since the given ISO-8601 instant (none: all of it).
        std::function<QCoro::Task<>(std::optional<QString> since)> requestHistory;
        // A back-off reconnect as after a connect that reached no session.
        std::function<void()> scheduleReconnect;
        std::function<void()> cancelChatStateTimers;
        // The account's own read marks per bare JID (ms), sent by its other devices.
        std::function<QHash<QString, qint64>()> ownReadMarks;
        // The raw send that waits up to 20 s for a session and drops the text without one.
        std::function<QCoro::Task<>(QString xml)> sendRawWhenSessionReady;
        // New request ids; a version-4 UUID each time when empty.
        std::function<QString()> newId;
    };

    PushInbox(ChatDatabase &db, sorvo::Clock &clock, QString ownBareJid, Link link);
    ~PushInbox();
    PushInbox(const PushInbox &) = delete;
    PushInbox &operator=(const PushInbox &) = delete;

    // Imports the buffered items; joins a running import. Store errors and items of the wrong
    // type (PushInboxError) reach every caller of that import.
    QCoro::Task<> ingestPushInbox();
    bool importRunning() const { return static_cast<bool>(run_); }

    QCoro::Task<> backgroundSync();

    // Registers this device's push token with the server; nothing for an empty token.
    QCoro::Task<> registerPushToken(QString token, bool sandbox, QString clientVersion);

    // The send time of an item: an integer as it is, another finite number cut toward zero,
    // anything else (or nothing) none.
    static std::optional<qint64> itemTime(const QVariant &value);

private:
    using Run = sorvo::Completion<std::exception_ptr>;

    QCoro::Task<> runImport(std::shared_ptr<Run> run);
    QCoro::Task<> importBody();
    QCoro::Task<> importItem(PushInboxItem item);
    QCoro::Task<> syncSteps();
    void finishBackgroundSync();

    ChatDatabase &db_;
    sorvo::Clock &clock_;
    QString ownBareJid_;
    Link link_;
    std::shared_ptr<Run> run_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
