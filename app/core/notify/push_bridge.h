#pragma once
// VarnelPush: the bridge between the application and the desktop's notification host, over the
// one channel "varnel/push", and the two requests of the product's push extension
// ("urn:varnel:push:0"). Static members only: there is one host per process.
//
// To the host: "ready", "showLocal", "clearChat", "wipeAll". From the host: "tapped",
// "replied", "systemResume", "backgroundSync", "flushOutbox", "readSync". The desktop has no
// push token, no badge of its own and no push inbox: those operations are inert and touch no
// channel.
//
// The root state registers its listeners on every connect; host events that arrive before a
// listener exists are buffered and handed over, in arrival order and once, when it registers.
//
// Failure: a refusal by the host (PushChannelError) of "showLocal" or "clearChat" is logged as
// "[push] <method> failed: <code> <message>" and never reaches the caller; "ready" ignores
// every error; "wipeAll" also ignores a host without that method. Other failures reach the
// caller. Threads: the main thread only.

#include "sorvo/async/clock.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace varnel {

// A refusal by the host: its error code and message (a D-Bus error name and text, say).
class PushChannelError : public std::runtime_error {
public:
    PushChannelError(QString code, QString message);
    const QString &code() const { return code_; }
    const QString &message() const { return message_; }

private:
    QString code_;
    QString message_;
};

// The host has no handler for the method.
class PushChannelMissing : public std::runtime_error {
public:
    explicit PushChannelMissing(const QString &method);
};

// The host side of "varnel/push". invoke() completes with the host's answer or throws; calls
// from the host go to the handler, which the bridge installs once.
class PushChannel {
public:
    using Handler = std::function<QCoro::Task<>(QString method, QVariant argument)>;

    static inline const QString kName = QStringLiteral("varnel/push");

    virtual ~PushChannel() = default;
    virtual QCoro::Task<QVariant> invoke(QString method, QVariant argument) = 0;
    virtual void setHandler(Handler handler) = 0;
};

class VarnelPush {
public:
    using TapListener = std::function<void(const QString &jid)>;
    using ReplyListener = std::function<void(const QString &jid, const QString &text)>;
    using ReadSyncListener = std::function<void(const QString &jid, int badge)>;
    using Job = std::function<QCoro::Task<>()>;
    using FlushJob = std::function<QCoro::Task<>(std::chrono::milliseconds timeout)>;

    // How long "backgroundSync" and "flushOutbox" wait for the account's handler, and how often
    // they look.
    static constexpr std::chrono::milliseconds kHandlerWait{15000};
    static constexpr std::chrono::milliseconds kHandlerPoll{300};
    static constexpr std::chrono::milliseconds kFlushTimeout{25000};
    static constexpr int kMaxSyncBadge = 9999;

    // The process's host and the clock of the handler waits; the entry point sets both before
    // anything calls out. Without a host every outgoing call is a refusal ("unavailable").
    static void setChannel(std::shared_ptr<PushChannel> channel);
    static void setClock(sorvo::Clock &clock);
    // Back to a fresh process's state: no host, listeners, handlers or buffered events.
    static void reset();

    // The listeners of the signed-in account; each hands over what was buffered for it.
    static void listenTaps(TapListener listener);
    static void listenReplies(ReplyListener listener);
    static void listenReadSync(ReadSyncListener listener);
    // The current service's onSystemResume, backgroundSync and flushPendingOutbound.
    static void setResumeHandler(std::function<void()> handler);
    static void setBackgroundSyncHandler(Job handler);
    static void setFlushOutboxHandler(FlushJob handler);

    // A system notification of a message or an invite request.
    static QCoro::Task<> showLocal(QString body, QString jid, QString id, QString title);
    // Removes the chat's notifications; an empty JID removes all.
    static QCoro::Task<> clearChat(QString jid);
    static QCoro::Task<> wipeNativeState();

    // A call from the host; the channel's handler runs this. Unknown methods are ignored.
    static QCoro::Task<> handleHostCall(QString method, QVariant argument);

    // The notification text of a message (English in every language).
    static QString previewBody(const QString &body, const QString &mime);
    static QString syncReadIq(int badge, const QString &jid, const QString &id);
    static QString registerIq(const QString &id, bool sandbox, const QString &token, const QString &clientVersion);
    // Reads the version once: the application's version, "+" and its build number when one is
    // set (the "buildNumber" property of the application object).
    static void loadClientVersion();
    static QString clientVersion();

    // Inert on the desktop.
    static std::optional<QString> ensureToken() { return std::nullopt; }
    static bool apnsUsesSandbox() { return false; }
    static QList<QVariantMap> takePushInbox() { return {}; }
    static QStringList takePendingRemoteReads() { return {}; }
    static void setBadge(int) {}
    static void setAppActive() {}
};

} // namespace varnel
