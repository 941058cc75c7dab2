#pragma once
// CallCubit: the one controller of the call the user sees. It moves CallState through ringing,
// connecting, active and ended, runs the 1 s elapsed tick and the call's one-shot timers, and
// keeps the process's call log, newest first.
//
// The call session drives it from signalling and media; the overlay reads it and calls the
// toggles. With simulate set, demo timers stand in for the peer so the overlay can be shown
// without a session: an outgoing call connects after 1.8 s and goes active after 3.8 s, an
// answered one goes active 0.7 s after the answer. A call that has ended returns to idle after
// 1.1 s. There is no ring time-out.
//
// Every operation is synchronous, never throws, and is ignored where it does not fit the state
// (answering an outgoing call, ending an ended one). Emitting a state equal to the current one
// emits nothing.
//
// Timers: all on the clock given at construction (tests move a manual clock).
// Threads: main thread only. One controller lives across sign-ins; close() ends it.

#include "varnel/calls/call_state.h"

#include "sorvo/async/clock.h"

#include <QList>
#include <QObject>

#include <memory>
#include <vector>

namespace varnel::calls {

class CallCubit : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDemoConnectingDelay{1800};
    static constexpr std::chrono::milliseconds kDemoActiveDelay{3800};
    static constexpr std::chrono::milliseconds kDemoAnswerDelay{700};
    static constexpr std::chrono::milliseconds kIdleDelay{1100};
    static constexpr std::chrono::milliseconds kTickInterval{1000};

    explicit CallCubit(sorvo::Clock &clock = sorvo::Clock::system(), QObject *parent = nullptr);
    ~CallCubit() override;

    const CallState &state() const { return state_; }
    // An unmodifiable copy, newest first.
    QList<CallLogEntry> log() const { return log_; }

    // A new outgoing or incoming call that rings, replacing whatever state there was.
    void startOutgoing(const CallPeer &peer, bool simulate = true);
    void simulateIncoming(const CallPeer &peer);
    // The incoming call that rings is answered: connecting, and with simulate active 0.7 s on.
    void answer(bool simulate = true);
    void decline() { end(CallEndReason::declined); }
    void end(CallEndReason reason = CallEndReason::ended);

    // A call that never rang here (turned away as busy, say) goes into the log as it is; the
    // state stays as it was.
    void logUnrung(const CallPeer &peer, CallDirection direction, CallOutcome outcome);

    void markConnecting();
    void markActive();
    // Reconnecting drops the quality to 1; recovering does not raise it again.
    void setReconnecting(bool reconnecting);
    void setSafetyKey(const QStringList &key, bool verified);

    void toggleMute();
    void toggleSpeaker();
    void toggleMinimize();
    void expand();

    // Cancels every timer; nothing is emitted afterwards.
    void close();
    bool isClosed() const { return closed_; }

signals:
    void stateChanged(const varnel::calls::CallState &state);
    // The log grew; log() holds the new entry at its front.
    void logChanged(const QList<varnel::calls::CallLogEntry> &log);

private:
    void emitState(const CallState &next);
    void cancelTimers();
    void armOneShot(std::chrono::milliseconds delay, void (CallCubit::*fire)());
    void beginActive();
    void armTick();
    void onTick();
    void onDemoConnecting();
    void onDemoActive();
    void onIdle();
    void addLogEntry();
    void appendLog(const CallPeer &peer, CallDirection direction, CallOutcome outcome, int duration,
                   const QDateTime &time);
    QDateTime now() const;

    sorvo::Clock &clock_;
    CallState state_;
    QList<CallLogEntry> log_;
    std::vector<std::unique_ptr<sorvo::Timer>> pending_;
    std::unique_ptr<sorvo::Timer> tick_;
    qint64 lastLogMicros_ = 0;
    bool closed_ = false;
};

} // namespace varnel::calls
