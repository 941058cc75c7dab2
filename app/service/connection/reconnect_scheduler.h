#pragma once
// When the service tries to connect again. The library never reconnects by itself; this class
// keeps the timing of it apart from the connection: the back-off between attempts, the connect
// watchdog, the answer to a transport drop and to a resume from sleep, and the stop.
//
// Back-off: attempt n (counted since the last session) waits clamp(base * 2^min(n, 6), base,
// 30 s), with base 250 ms for the first attempt when no session was lost, else 2 s. So after a
// lost session: 2, 4, 8, 16, then 30 s; before any session: 0.25, then 4, 8, 16, then 30 s.
// A connect that yields no session within 12 s is given up and backed off.

#include "sorvo/async/clock.h"

#include "sorvo/native/transport_state.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class ReconnectScheduler {
public:
    struct Hooks {
        std::function<bool()> sessionReady;   // a stream is negotiated
        std::function<void()> reconnecting;   // announce "reconnecting"
        std::function<void()> startConnect;   // start the library's connect
        std::function<void()> resumeAccepted; // a resume was taken (the push-inbox import)
    };

    static constexpr std::chrono::milliseconds kFirstBase{250};
    static constexpr std::chrono::milliseconds kBase{2000};
    static constexpr std::chrono::milliseconds kMaxDelay{30000};
    static constexpr std::chrono::milliseconds kWatchdogDelay{12000};
    static constexpr std::chrono::milliseconds kResumeDebounce{2000};
    static constexpr std::chrono::milliseconds kResumeDropGrace{3000};
    static constexpr std::chrono::milliseconds kResumeCheckDelay{500};

    // The wait before attempt n.
    static std::chrono::milliseconds backoffDelay(int attempt, bool hadSession);

    ReconnectScheduler(sorvo::Clock &clock, Hooks hooks);
    ~ReconnectScheduler();
    ReconnectScheduler(const ReconnectScheduler &) = delete;
    ReconnectScheduler &operator=(const ReconnectScheduler &) = delete;

    // connect(): not stopped, count from zero, announce, watch, start.
    void begin();
    // disconnect(): no reconnect, no watchdog, until the next begin().
    void stop();
    bool stopped() const { return stopped_; }

    // A stream was negotiated: timers off, count from zero, the resume window closed.
    void sessionStarted();
    // The user's retry after a failure: count from zero, announce, watch, start.
    void retry();

    // The states that end a connection: "disconnected", "connectionFailure" and "killed".
    static bool endsConnection(sorvo::TransportState state);
    // The transport reported a state. Only the states that end a connection are drops; each is
    // logged.
    // hadSession: the session was ready until now. Returns true when a back-off was armed.
    bool onTransportState(sorvo::TransportState state, bool hadSession, bool inBackgroundSync);

    // The system resumed. Ignored during a background sync and within 2 s of the last accepted
    // resume; otherwise reconnects at once, even over a session that still seems up.
    bool onSystemResume(bool inBackgroundSync);

    void armWatchdog();
    void cancelWatchdog();
    void scheduleReconnect(bool hadSession = true);
    // The next attempt at once, outside the back-off and its count (a refused resumption).
    void reconnectNow();
    void cancelReconnect();

    int attempt() const { return attempt_; }
    bool watchdogPending() const;
    bool reconnectPending() const;
    bool resumeCheckPending() const;
    // The delay of the pending reconnect.
    std::optional<std::chrono::milliseconds> pendingDelay() const;

private:
    bool withinResumeGrace() const;

    sorvo::Clock &clock_;
    Hooks hooks_;
    std::unique_ptr<sorvo::Timer> reconnectTimer_;
    std::unique_ptr<sorvo::Timer> watchdog_;
    std::unique_ptr<sorvo::Timer> resumeCheck_;
    int attempt_ = 0;
    bool stopped_ = false;
    std::optional<std::chrono::milliseconds> pendingDelay_;
    std::optional<qint64> lastResumeAt_;
    std::optional<qint64> forcedResumeAt_;
};

} // namespace varnel
