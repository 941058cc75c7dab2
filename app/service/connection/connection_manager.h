#pragma once
// ConnectionManager: the library client of one account and its connection. It makes the client
// once, connects it, answers the transport's drops with the back-off of ReconnectScheduler (the
// library never reconnects by itself; a connect that yields no session within 12 s is given up by
// the watchdog), and keeps "the session is ready" as a gate to wait for.
//
// Once a stream is negotiated it sends the own presence and the carbons switch and hands over to
// the owner's start-of-session steps. Everything else it learns goes out through Hooks; an empty
// hook does nothing. XmppService owns one, makes it before every other part and drops it last:
// the other parts hold a reference to it and may reach the client until they are gone.

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"
#include "varnel/service/connection/reconnect_scheduler.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/service/service_settings.h"
#include "varnel/service/xmpp_event.h"

#include "sorvo/native/transport_state.h"
#include "sorvo/transport/transport.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvo {
class Sorvo;
} // namespace sorvo

namespace varnel {

class ConnectionManager {
public:
    static constexpr std::chrono::milliseconds kRawSendSessionWait{20000};

    // Who connects, and how.
    struct Account {
        ServiceSettings settings;
        // Where the library keeps its stream-management database (empty: its default place).
        QString dataDirectory;
        QString ownBareJid;
        QString password; // handed to the library client; never logged
        sorvo::Transport::Options transport;
        // Makes the resource suffix (8 characters of a new random UUID when empty).
        std::function<QString()> resourceSuffix;
    };

    struct Hooks {
        // An event for the service's `state` or `events` signal.
        std::function<void(XmppEvent event)> announce;
        // The library client was just made; the owner adds its own handlers.
        std::function<void(sorvo::Sorvo &client)> clientCreated;
        // The transport dropped or failed. Called first, while the library still holds what the
        // server has not acknowledged.
        std::function<void()> transportDropped;
        // A drop ended the connection (not the second report of one failed attempt).
        std::function<void()> connectionLost;
        // The session gate closed: a drop, a new connect or a disconnect.
        std::function<void()> sessionEnded;
        // A stream was negotiated; the own presence and the carbons switch are out.
        std::function<void()> sessionStarted;
        // disconnect(): the timers above the connection stop.
        std::function<void()> stopped;
        // The scheduler took a system resume.
        std::function<void()> resumeAccepted;
    };

    ConnectionManager(Account account, sorvo::Clock &clock, Hooks hooks);
    ~ConnectionManager();
    ConnectionManager(const ConnectionManager &) = delete;
    ConnectionManager &operator=(const ConnectionManager &) = delete;

    // Creates the library client once and registers its handlers.
    void initialize();
    // Starts (or restarts) connecting; completes at once, the outcome is announced.
    QCoro::Task<> connect();
    // The user's retry after a failure.
    void retryConnect();
    // The operating system resumed the application.
    void onSystemResume();
    // Stops for good: no reconnect until the next connect().
    QCoro::Task<> disconnect();
    // The library's connect, without the scheduler (its hook, and the background connects).
    void startLibraryConnect();

    bool clientCreated() const { return clientCreated_; }
    bool isSessionReady() const { return sessionGate_.isOpen(); }
    std::optional<qint64> sessionStartedAt() const { return sessionStartedAt_; }
    const QString &resourceJid() const { return resourceJid_; }
    sorvo::Sorvo *client() const { return sorvo_.get(); }
    const ReconnectScheduler &reconnect() const { return scheduler_; }
    ReconnectScheduler &scheduler() { return scheduler_; }
    bool inBackgroundSync() const { return inBackgroundSync_; }
    void setInBackgroundSync(bool on) { inBackgroundSync_ = on; }
    bool backgroundConnect() const { return backgroundConnect_; }
    void setBackgroundConnect(bool on) { backgroundConnect_ = on; }

    // Completes when the session is ready, or with false after the limit (none: no limit).
    QCoro::Task<bool> waitUntilSession(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Raw send on the library's raw road; nothing without a client.
    void sendRaw(const QString &xml);
    // A stanza that must reach the server: written only into the live stream of the current
    // session (noStream without one), and accounted when stream management holds it.
    sorvo::Transport::StanzaWrite writeStanza(const QString &xml);
    // Counts the sessions: a send that began on one session can tell whether it is still that one.
    quint64 sessionEpoch() const { return sessionEpoch_; }
    // Waits up to 20 s for a session, then the raw send; dropped without a client.
    QCoro::Task<> sendRawWhenSessionReady(QString xml);

private:
    void setSessionReady(bool ready);
    void onTransportState(sorvo::TransportState state);
    void onStreamNegotiated();
    void announce(XmppEvent event);

    ServiceSettings settings_;
    QString dataDirectory_;
    QString ownBareJid_;
    QString password_;
    sorvo::Transport::Options transport_;
    std::function<QString()> resourceSuffix_;
    sorvo::Clock &clock_;
    Hooks hooks_;

    std::unique_ptr<sorvo::Sorvo> sorvo_;
    bool clientCreated_ = false;
    QString resourceJid_;
    SessionGate sessionGate_;
    std::optional<qint64> sessionStartedAt_;
    quint64 sessionEpoch_ = 0;
    ReconnectScheduler scheduler_;
    bool inBackgroundSync_ = false;
    bool backgroundConnect_ = false;
    bool replacingConnection_ = false; // inside startLibraryConnect
    bool resumeRefused_ = false;       // this attempt's resumption was refused

    std::vector<std::function<void()>> unsubscribe_; // the library event handlers of this part
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
