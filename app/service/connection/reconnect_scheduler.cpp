/*
 * Drives connect attempts from three one-shot timers on a shared clock and acts on the outside
 * only through the hooks. A drop arms the back-off timer; when that fires it arms the watchdog and
 * starts a connect, and a watchdog that finds no session goes back to the back-off. The loop ends
 * with sessionStarted() or stop(). attempt_ carries the back-off from round to round, and a resume
 * from sleep cuts the wait short.
 */
#include "varnel/service/connection/reconnect_scheduler.h"

#include "sorvo/log/log.h"

#include <algorithm>

namespace varnel {

using std::chrono::milliseconds;

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

milliseconds ReconnectScheduler::backoffDelay(int attempt, bool hadSession)
{
    // The base doubles as the lower bound. Attempt 0 without a session gives 250 ms, attempt 1
    // gives 2000 * 2 = 4000 ms, and attempt 4 gives 32000, cut to 30000.
    const milliseconds floor = hadSession || attempt > 0 ? kBase : kFirstBase;
    // Keeps the shift below valid however high the count climbs; 2000 * 64 is already past the
    // maximum.
    const int exponent = std::clamp(attempt, 0, 6);
    return std::clamp(floor * (1 << exponent), floor, kMaxDelay);
}

ReconnectScheduler::ReconnectScheduler(sorvo::Clock &clock, Hooks hooks)
    : clock_(clock), hooks_(std::move(hooks)), reconnectTimer_(clock.createTimer()), watchdog_(clock.createTimer()),
      resumeCheck_(clock.createTimer())
{
}

ReconnectScheduler::~ReconnectScheduler() = default;

void ReconnectScheduler::begin()
{
    stopped_ = false;
    attempt_ = 0;
    if (hooks_.reconnecting)
        hooks_.reconnecting();
    armWatchdog();
    if (hooks_.startConnect)
        hooks_.startConnect();
}

void ReconnectScheduler::stop()
{
    // From here scheduleReconnect() and armWatchdog() do nothing, so a drop reported after the
    // stop arms no new attempt.
    stopped_ = true;
    cancelReconnect();
    cancelWatchdog();
    attempt_ = 0;
}

void ReconnectScheduler::sessionStarted()
{
    resumeCheck_->cancel();
    cancelWatchdog();
    cancelReconnect();
    // With a new session up, a drop is real even within 3 s of the resume and must not be ignored.
    forcedResumeAt_.reset();
    attempt_ = 0;
}

void ReconnectScheduler::retry()
{
    cancelReconnect();
    attempt_ = 0;
    if (hooks_.reconnecting)
        hooks_.reconnecting();
    armWatchdog();
    if (hooks_.startConnect)
        hooks_.startConnect();
}

bool ReconnectScheduler::withinResumeGrace() const
{
    return forcedResumeAt_ && clock_.nowMs() - *forcedResumeAt_ < kResumeDropGrace.count();
}

bool ReconnectScheduler::endsConnection(sorvo::TransportState state)
{
    // killed: the server closed the stream (its close element, a stream error, a conflict) or
    // the library aborted it; the connection is as gone as after a drop.
    return state == sorvo::TransportState::disconnected || state == sorvo::TransportState::connectionFailure ||
           state == sorvo::TransportState::killed;
}

bool ReconnectScheduler::onTransportState(sorvo::TransportState state, bool hadSession, bool inBackgroundSync)
{
    if (!endsConnection(state))
        return false;
    sorvo::Log::info(QStringLiteral("[reconnect] transport drop state=%1 hadSession=%2 forced=%3")
                         .arg(sorvo::toString(state), boolText(hadSession), boolText(forcedResumeAt_.has_value())));
    // A resume forces a fresh connect; the end of the old stream that follows is expected, even
    // when the fresh connect already took the session down with it (the watchdog still runs).
    if (state != sorvo::TransportState::connectionFailure && withinResumeGrace())
        return false;
    // Tested before the background sync: a lost session is backed off even during one, a failed
    // connect is not.
    if (hadSession) {
        scheduleReconnect(true);
        // Asks the timer, since after stop() nothing was armed.
        return reconnectPending();
    }
    if (inBackgroundSync)
        return false;
    scheduleReconnect(false);
    return reconnectPending();
}

bool ReconnectScheduler::onSystemResume(bool inBackgroundSync)
{
    if (inBackgroundSync)
        return false;
    const qint64 now = clock_.nowMs();
    if (lastResumeAt_ && now - *lastResumeAt_ < kResumeDebounce.count())
        return false;
    // Set only for accepted resumes, so ignored ones do not stretch the window: after one at 0 ms,
    // another at 1500 is dropped and one at 2000 is taken.
    lastResumeAt_ = now;
    forcedResumeAt_ = now;
    cancelReconnect();
    attempt_ = 0;

    resumeCheck_->cancel();
    if (hooks_.sessionReady && hooks_.sessionReady()) {
        // The old stream may still be up; announce only if no session is back by then.
        resumeCheck_->start(kResumeCheckDelay, [this] {
            if (!(hooks_.sessionReady && hooks_.sessionReady()) && hooks_.reconnecting)
                hooks_.reconnecting();
        });
    } else if (hooks_.reconnecting) {
        hooks_.reconnecting();
    }
    sorvo::Log::info(QStringLiteral("[reconnect] system resume — reconnect now"));
    if (hooks_.resumeAccepted)
        hooks_.resumeAccepted();
    if (hooks_.startConnect)
        hooks_.startConnect();
    armWatchdog();
    return true;
}

void ReconnectScheduler::armWatchdog()
{
    watchdog_->cancel();
    if (stopped_)
        return;
    watchdog_->start(kWatchdogDelay, [this] {
        if (hooks_.sessionReady && hooks_.sessionReady())
            return;
        sorvo::Log::warning(
            QStringLiteral("[reconnect] connect watchdog fired — no session after 12s, forcing backoff reconnect"));
        // Right after begin() this waits 250 ms; if that connect also hangs, the count is 1 and
        // the wait 4 s.
        scheduleReconnect(false);
    });
}

void ReconnectScheduler::cancelWatchdog()
{
    watchdog_->cancel();
}

void ReconnectScheduler::scheduleReconnect(bool hadSession)
{
    if (stopped_)
        return;
    cancelReconnect();
    // No connect runs during the wait; a watchdog left on would fire after 12 s, inside a 16 s
    // wait, and raise the count again.
    cancelWatchdog();
    // This wait uses the old count; the next failure sees one more.
    const int n = attempt_++;
    const milliseconds delay = backoffDelay(n, hadSession);
    if (hooks_.reconnecting)
        hooks_.reconnecting();
    pendingDelay_ = delay;
    reconnectTimer_->start(delay, [this, n, delay] {
        pendingDelay_.reset();
        sorvo::Log::info(QStringLiteral("[reconnect] attempt %1 after %2ms").arg(n).arg(delay.count()));
        armWatchdog();
        if (hooks_.startConnect)
            hooks_.startConnect();
    });
}

void ReconnectScheduler::reconnectNow()
{
    if (stopped_)
        return;
    cancelReconnect();
    // Zero marks a reconnect that is pending without delay, unlike an empty value, which means
    // none is.
    pendingDelay_ = milliseconds(0);
    // From a timer, not from inside the report of the connection that just ended.
    reconnectTimer_->start(milliseconds(0), [this] {
        pendingDelay_.reset();
        armWatchdog();
        if (hooks_.startConnect)
            hooks_.startConnect();
    });
}

void ReconnectScheduler::cancelReconnect()
{
    // Timer and pendingDelay_ are cleared together, so callers set the delay only after this call.
    reconnectTimer_->cancel();
    pendingDelay_.reset();
}

bool ReconnectScheduler::watchdogPending() const
{
    return watchdog_->isPending();
}

bool ReconnectScheduler::reconnectPending() const
{
    return reconnectTimer_->isPending();
}

bool ReconnectScheduler::resumeCheckPending() const
{
    return resumeCheck_->isPending();
}

std::optional<milliseconds> ReconnectScheduler::pendingDelay() const
{
    return pendingDelay_;
}

} // namespace varnel
