/*
 * Operations build a changed copy of the state and pass it to emitState(), the one place where
 * state_ is replaced and announced. Starting, answering and ending a call first cancel the pending
 * timers, so a step planned for the former phase cannot land in the new one. Going active starts a
 * self-renewing tick that recomputes the elapsed time; ending writes a log entry from the ended
 * state and then plans the return to idle. After close() neither states nor timers nor log entries
 * are taken.
 */
#include "varnel/calls/call_cubit.h"

namespace varnel::calls {

CallCubit::CallCubit(sorvo::Clock &clock, QObject *parent) : QObject(parent), clock_(clock)
{
    qRegisterMetaType<CallState>();
}

CallCubit::~CallCubit()
{
    // The callbacks hold this, so none may stay armed past the controller's end.
    cancelTimers();
}

QDateTime CallCubit::now() const
{
    return QDateTime::fromMSecsSinceEpoch(clock_.nowMs());
}

void CallCubit::emitState(const CallState &next)
{
    if (closed_ || next == state_)
        return;
    state_ = next;
    emit stateChanged(state_);
}

void CallCubit::cancelTimers()
{
    // The firing timer may be among them: the clocks let go of a callback before running it.
    for (const auto &timer : pending_)
        timer->cancel();
    pending_.clear();
    tick_.reset();
}

void CallCubit::armOneShot(std::chrono::milliseconds delay, void (CallCubit::*fire)())
{
    if (closed_)
        return;
    // The timer stays in pending_ after it fires; the next cancelTimers() clears it away.
    auto timer = clock_.createTimer();
    timer->start(delay, [this, fire] { (this->*fire)(); });
    pending_.push_back(std::move(timer));
}

void CallCubit::startOutgoing(const CallPeer &peer, bool simulate)
{
    // Drops the idle timer of a call that has just ended too; left armed, it would wipe the new
    // call within 1.1 s.
    cancelTimers();
    emitState(CallState::ringing(peer, CallDirection::outgoing));
    if (simulate) {
        armOneShot(kDemoConnectingDelay, &CallCubit::onDemoConnecting);
        // Both delays count from here, so active follows connecting by 2000 ms; the handlers check
        // the status, so a call that moved on otherwise is left alone.
        armOneShot(kDemoActiveDelay, &CallCubit::onDemoActive);
    }
}

void CallCubit::simulateIncoming(const CallPeer &peer)
{
    cancelTimers();
    emitState(CallState::ringing(peer, CallDirection::incoming));
}

void CallCubit::answer(bool simulate)
{
    if (!state_.active || !state_.isIncomingRinging())
        return;
    cancelTimers();
    emitState(state_.copyWith({.status = CallStatus::connecting}));
    if (simulate)
        armOneShot(kDemoAnswerDelay, &CallCubit::onDemoActive);
}

void CallCubit::end(CallEndReason reason)
{
    // Tests closed_ itself because emitState() would merely ignore the change while the log entry
    // below would still be written.
    if (!state_.active || state_.isEnded() || closed_)
        return;
    cancelTimers();
    emitState(state_.copyWith({.status = CallStatus::ended, .endReason = reason}));
    addLogEntry();
    armOneShot(kIdleDelay, &CallCubit::onIdle);
}

void CallCubit::markConnecting()
{
    if (state_.active && !state_.isEnded())
        emitState(state_.copyWith({.status = CallStatus::connecting}));
}

void CallCubit::markActive()
{
    // An active call keeps its start: a second beginActive() would put elapsed back to 0.
    if (state_.active && !state_.isEnded() && state_.status != CallStatus::active)
        beginActive();
}

void CallCubit::beginActive()
{
    // A quality of 0 becomes 3; a value already there, such as the 1 set by reconnecting, stays.
    emitState(state_.copyWith({.status = CallStatus::active,
                               .startedAt = now(),
                               .elapsed = 0,
                               .quality = state_.quality == 0 ? 3 : state_.quality}));
    armTick();
}

void CallCubit::armTick()
{
    if (closed_)
        return;
    if (!tick_)
        tick_ = clock_.createTimer();
    tick_->start(kTickInterval, [this] { onTick(); });
}

void CallCubit::onTick()
{
    // The tick keeps going while the call is up; a state without a start waits for one.
    armTick();
    if (!state_.active || state_.status != CallStatus::active || !state_.startedAt)
        return;
    // Measured from the start, not counted, so a late tick adds no error: 2350 ms after it gives
    // 2.
    const qint64 seconds = state_.startedAt->msecsTo(now()) / 1000;
    emitState(state_.copyWith({.elapsed = int(seconds)}));
}

void CallCubit::onDemoConnecting()
{
    if (state_.active && state_.status == CallStatus::ringing)
        emitState(state_.copyWith({.status = CallStatus::connecting}));
}

void CallCubit::onDemoActive()
{
    if (state_.active && state_.status == CallStatus::connecting)
        beginActive();
}

void CallCubit::onIdle()
{
    emitState(CallState::idle());
}

void CallCubit::setReconnecting(bool reconnecting)
{
    if (!state_.active)
        return;
    emitState(state_.copyWith({.quality = reconnecting ? 1 : state_.quality, .reconnecting = reconnecting}));
}

void CallCubit::setSafetyKey(const QStringList &key, bool verified)
{
    if (!state_.active || (key == state_.safetyKey && verified == state_.safetyVerified))
        return;
    emitState(state_.copyWith({.safetyKey = key, .safetyVerified = verified}));
}

void CallCubit::toggleMute()
{
    if (state_.active)
        emitState(state_.copyWith({.muted = !state_.muted}));
}

void CallCubit::toggleSpeaker()
{
    if (state_.active)
        emitState(state_.copyWith({.speaker = !state_.speaker}));
}

void CallCubit::toggleMinimize()
{
    if (state_.canMinimize())
        emitState(state_.copyWith({.minimized = !state_.minimized}));
}

void CallCubit::expand()
{
    if (state_.minimized)
        emitState(state_.copyWith({.minimized = false}));
}

// An explicit reason decides the outcome alone; plain ended depends on whether the call ever went
// active. Never connected, an outgoing call counts as canceled and an incoming one as missed.
void CallCubit::addLogEntry()
{
    const bool connected = state_.startedAt.has_value();
    const CallEndReason reason = state_.endReason.value_or(CallEndReason::ended);
    CallOutcome outcome = CallOutcome::completed;
    switch (reason) {
    case CallEndReason::declined:
        outcome = CallOutcome::declined;
        break;
    case CallEndReason::noAnswer:
        outcome = CallOutcome::noAnswer;
        break;
    case CallEndReason::busy:
        outcome = CallOutcome::busy;
        break;
    case CallEndReason::canceled:
        outcome = CallOutcome::canceled;
        break;
    case CallEndReason::ended:
        if (connected)
            outcome = CallOutcome::completed;
        else
            outcome = state_.direction == CallDirection::outgoing ? CallOutcome::canceled : CallOutcome::missed;
        break;
    }

    const QDateTime time = now();
    int duration = 0;
    // The last shown elapsed time wins, so log and screen agree; when it is still 0 the time is
    // measured, 1400 ms giving 1.
    if (connected)
        duration = state_.elapsed >= 1 ? state_.elapsed : int(state_.startedAt->msecsTo(time) / 1000);
    appendLog(state_.peer, state_.direction, outcome, duration, time);
}

void CallCubit::logUnrung(const CallPeer &peer, CallDirection direction, CallOutcome outcome)
{
    if (closed_)
        return;
    appendLog(peer, direction, outcome, 0, now());
}

void CallCubit::appendLog(const CallPeer &peer, CallDirection direction, CallOutcome outcome, int duration,
                          const QDateTime &time)
{
    // The id becomes the call record's message id, so two calls ending within one clock step
    // must not share it.
    qint64 micros = time.toMSecsSinceEpoch() * 1000;
    // Two entries at 5000 ms get 5000000 and 5000001; a clock set back also continues from the
    // last number.
    if (micros <= lastLogMicros_)
        micros = lastLogMicros_ + 1;
    lastLogMicros_ = micros;

    log_.prepend(
        CallLogEntry{QStringLiteral("call_%1").arg(micros), peer, direction, outcome, qMax(0, duration), time});
    emit logChanged(log_);
}

void CallCubit::close()
{
    cancelTimers();
    closed_ = true;
}

} // namespace varnel::calls
