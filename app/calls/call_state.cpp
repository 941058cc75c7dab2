/*
 * Builds and copies the values that describe a call, and gives their enumerations and the timer
 * fixed texts. A call's state begins with ringing() and moves on through copyWith(), which returns
 * a new value and leaves the old one as it was. CallPeer::of() makes the peer that the state then
 * carries from copy to copy.
 */
#include "varnel/calls/call_state.h"

namespace varnel::calls {

QString toString(CallStatus status)
{
    switch (status) {
    case CallStatus::ringing:
        return QStringLiteral("ringing");
    case CallStatus::connecting:
        return QStringLiteral("connecting");
    case CallStatus::active:
        return QStringLiteral("active");
    case CallStatus::ended:
        return QStringLiteral("ended");
    }
    // The switch has no default case, so a compiler can warn about a status added without a text;
    // only a number outside the enumeration gets here.
    return {};
}

QString toString(CallDirection direction)
{
    return direction == CallDirection::incoming ? QStringLiteral("incoming") : QStringLiteral("outgoing");
}

QString toString(CallEndReason reason)
{
    switch (reason) {
    case CallEndReason::ended:
        return QStringLiteral("ended");
    case CallEndReason::busy:
        return QStringLiteral("busy");
    case CallEndReason::canceled:
        return QStringLiteral("canceled");
    case CallEndReason::declined:
        return QStringLiteral("declined");
    case CallEndReason::noAnswer:
        return QStringLiteral("noAnswer");
    }
    return {};
}

QString toString(CallOutcome outcome)
{
    switch (outcome) {
    case CallOutcome::completed:
        return QStringLiteral("completed");
    case CallOutcome::missed:
        return QStringLiteral("missed");
    case CallOutcome::declined:
        return QStringLiteral("declined");
    case CallOutcome::canceled:
        return QStringLiteral("canceled");
    case CallOutcome::noAnswer:
        return QStringLiteral("noAnswer");
    case CallOutcome::busy:
        return QStringLiteral("busy");
    }
    return {};
}

CallPeer CallPeer::of(const QString &jid, const QString &name)
{
    CallPeer peer;
    peer.jid_ = jid;
    const QString trimmed = name.trimmed();
    // Tested after trimming, so a name of spaces alone counts as blank; " anna " becomes "anna"
    // with "A".
    if (trimmed.isEmpty()) {
        peer.name_ = jid;
        peer.initials_ = QStringLiteral("?");
    } else {
        peer.name_ = trimmed;
        peer.initials_ = trimmed.left(1).toUpper();
    }
    return peer;
}

CallState CallState::ringing(CallPeer peer, CallDirection direction)
{
    // Starts from the members' defaults, so nothing of an earlier call carries over.
    CallState state;
    state.active = true;
    state.direction = direction;
    state.status = CallStatus::ringing;
    state.peer = std::move(peer);
    return state;
}

CallState CallState::copyWith(const CallStateChanges &changes) const
{
    // The full copy carries active, direction and peer, which the changes cannot name.
    CallState next = *this;
    next.status = changes.status.value_or(status);
    next.muted = changes.muted.value_or(muted);
    next.speaker = changes.speaker.value_or(speaker);
    next.minimized = changes.minimized.value_or(minimized);
    // The field is itself optional, so it is assigned only when a change is given; an absent one
    // keeps the earlier start time.
    if (changes.startedAt)
        next.startedAt = changes.startedAt;
    next.elapsed = changes.elapsed.value_or(elapsed);
    next.quality = changes.quality.value_or(quality);
    if (changes.endReason)
        next.endReason = changes.endReason;
    next.reconnecting = changes.reconnecting.value_or(reconnecting);
    next.safetyKey = changes.safetyKey.value_or(safetyKey);
    next.safetyVerified = changes.safetyVerified.value_or(safetyVerified);
    return next;
}

QString formatCallTime(int seconds)
{
    const int total = qMax(0, seconds);
    // 3725 gives "62:05" and 65 gives "1:05": the width of 2 with a zero fill pads the seconds.
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

} // namespace varnel::calls
