/*
 * Turns a call state, a window width or a log entry into the plain values the call views draw, and
 * keeps no state of its own. For a live call the layout is chosen first, then passed on to decide
 * the strip, the card width and the visible parts, while the status text reads the call state
 * alone. For a logged call the label, glyph and colour each come from the outcome and, where it
 * matters, the direction. The switches list the enumerators without a default, and a value outside
 * them falls to the return at the end.
 */
#include "varnel/ui/call/call_view_state.h"

#include "varnel/ui/call/call_metrics.h"
#include "varnel/ui/call/call_texts.h"
#include "varnel/ui/kit/kav_colors.h"

#include <algorithm>

namespace varnel::ui {

using calls::CallDirection;
using calls::CallEndReason;
using calls::CallLogEntry;
using calls::CallOutcome;
using calls::CallState;
using calls::CallStatus;
namespace T = call_texts;

QString toString(CallLayout layout)
{
    switch (layout) {
    case CallLayout::hidden:
        return QStringLiteral("hidden");
    case CallLayout::sheet:
        return QStringLiteral("sheet");
    case CallLayout::dimmedCard:
        return QStringLiteral("dimmedCard");
    case CallLayout::floatingCard:
        return QStringLiteral("floatingCard");
    }
    return QString();
}

CallLayout callLayoutFor(const CallState &state, int windowWidth)
{
    // Checked before the width, so without an active call the window size has no effect. The width
    // limits are exclusive below: 1023 still gives the dimmed card, 1024 the floating one.
    if (!state.active)
        return CallLayout::hidden;
    if (windowWidth < KavCallSurfaceMetrics::kSheetBelow)
        return CallLayout::sheet;
    if (windowWidth < KavCallSurfaceMetrics::kFloatingFrom)
        return CallLayout::dimmedCard;
    return CallLayout::floatingCard;
}

bool callShowsStrip(const CallState &state, CallLayout layout)
{
    return state.active && state.minimized && layout != CallLayout::sheet && layout != CallLayout::hidden;
}

int callCardWidth(CallLayout layout)
{
    // The sheet and hidden layouts also get the floating width here, so the result has meaning for
    // the two card layouts.
    return layout == CallLayout::dimmedCard ? KavCallSurfaceMetrics::kDimmedWidth
                                            : KavCallSurfaceMetrics::kFloatingWidth;
}

QString callStatusText(const CallState &state, UiLanguage language)
{
    // Tested before the status, so a set reconnecting flag hides the elapsed time of an active
    // call.
    if (state.reconnecting)
        return T::kReconnecting.in(language);
    switch (state.status) {
    case CallStatus::ringing:
        return (state.direction == CallDirection::incoming ? T::kIncomingCall : T::kCalling).in(language);
    case CallStatus::connecting:
        return T::kConnecting.in(language);
    case CallStatus::active:
        return calls::formatCallTime(state.elapsed);
    case CallStatus::ended:
        break;
    }
    // An ended call without a reason reads as a plain end. Canceled shares that text, so the
    // status line does not tell the two apart.
    switch (state.endReason.value_or(CallEndReason::ended)) {
    case CallEndReason::declined:
        return T::kCallDeclined.in(language);
    case CallEndReason::noAnswer:
        return T::kNoAnswerStatus.in(language);
    case CallEndReason::busy:
        return T::kBusyStatus.in(language);
    case CallEndReason::ended:
    case CallEndReason::canceled:
        break;
    }
    return T::kCallEnded.in(language);
}

CallCardParts callCardParts(const CallState &state, CallLayout layout)
{
    CallCardParts parts;
    // Every part defaults to false, so a hidden surface shows nothing.
    if (layout == CallLayout::hidden)
        return parts;
    const bool sheet = layout == CallLayout::sheet;
    const bool strip = callShowsStrip(state, layout);
    const bool ended = state.isEnded();
    const bool incomingRinging = state.isIncomingRinging();
    parts.avatar = !sheet;
    parts.orb = !strip;
    parts.orbRinging = parts.orb && (state.status == CallStatus::ringing || state.status == CallStatus::connecting);
    parts.orbInCall = parts.orb && state.status == CallStatus::active;
    // The key needs a non-empty safety key and stays away while an incoming call is still
    // unanswered. A strip has no room for it or for the orb.
    parts.key = !strip && !incomingRinging && !state.safetyKey.isEmpty();
    parts.answerRow = incomingRinging;
    // The two rows exclude each other, and an ended call gets neither. An outgoing call that is
    // still ringing already has the control row.
    parts.controlRow = !incomingRinging && !ended;
    parts.quality = !sheet && !ended;
    parts.minimize = !sheet && state.canMinimize();
    return parts;
}

QRect callCardPlacement(QSize space, int width, int estimatedHeight, const std::optional<QPoint> &offset)
{
    if (!offset)
        return QRect((space.width() - width) / 2, (space.height() - estimatedHeight) / 2, width, estimatedHeight);
    // The inner max keeps the upper bound at 0 or more, since std::clamp needs low <= high; a card
    // larger than the space is pinned to the left or top edge. In a 1000 x 700 space, a 300 x 400
    // card with offset (900, -20) lands at (700, 0), and without an offset at (350, 150).
    const int left = std::clamp(offset->x(), 0, std::max(0, space.width() - width));
    const int top = std::clamp(offset->y(), 0, std::max(0, space.height() - estimatedHeight));
    return QRect(left, top, width, estimatedHeight);
}

int callQualityLit(int level)
{
    // Level 0 or below still lights one bar, so the indicator is never blank.
    return std::clamp(level, 1, KavCallControlMetrics::kQualityBars);
}

QColor callQualityBarColor(const KavColors &colors, int level, int index)
{
    const int lit = callQualityLit(level);
    // Bars count from 0. At level 3, bars 0 to 2 are accent and bar 3 is unlit; at level 1, bar 0
    // alone is lit, in danger.
    if (index >= lit)
        return colors.borderStrong;
    return lit == 1 ? colors.danger : colors.accent;
}

bool callOutcomeFailed(const CallLogEntry &entry)
{
    switch (entry.outcome) {
    case CallOutcome::missed:
    case CallOutcome::declined:
    case CallOutcome::noAnswer:
    case CallOutcome::busy:
        return true;
    case CallOutcome::completed:
    case CallOutcome::canceled:
        break;
    }
    return false;
}

QString callOutcomeLabel(UiLanguage language, const CallLogEntry &entry)
{
    switch (entry.outcome) {
    case CallOutcome::completed:
        // Direction changes the label for completed calls alone; the other outcomes read the same
        // both ways.
        return (entry.direction == CallDirection::outgoing ? T::kOutgoing : T::kIncoming).in(language);
    case CallOutcome::missed:
        return T::kMissed.in(language);
    case CallOutcome::declined:
        return T::kDeclined.in(language);
    case CallOutcome::canceled:
        return T::kCanceled.in(language);
    case CallOutcome::noAnswer:
        return T::kNoAnswer.in(language);
    case CallOutcome::busy:
        return T::kBusy.in(language);
    }
    return QString();
}

QString callOutcomeSubtitle(UiLanguage language, const CallLogEntry &entry)
{
    QString text = callOutcomeLabel(language, entry);
    if (entry.durationSeconds >= 1)
        text += QStringLiteral(" · ") + calls::formatCallTime(entry.durationSeconds);
    return text;
}

QString callLogTime(const CallLogEntry &entry)
{
    // Converted to local time before the clock part is taken. Both numbers are padded to two
    // digits, so five past nine gives "09:05" whatever the locale.
    const QTime time = entry.time.toLocalTime().time();
    return QStringLiteral("%1:%2")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

QColor callOutcomeColor(const KavColors &colors, const CallLogEntry &entry, bool dark)
{
    // Failure outranks direction: a missed incoming call is danger, not secondary. A canceled call
    // is not a failure and takes its direction's colour.
    if (callOutcomeFailed(entry))
        return colors.danger;
    if (entry.direction == CallDirection::incoming)
        return colors.secondary;
    return dark ? colors.accent : colors.accentDeep;
}

QString callOutcomeGlyph(const CallLogEntry &entry)
{
    switch (entry.outcome) {
    case CallOutcome::completed:
        return entry.direction == CallDirection::outgoing ? QStringLiteral("phone-outgoing")
                                                          : QStringLiteral("phone-incoming");
    case CallOutcome::missed:
    case CallOutcome::noAnswer:
        return QStringLiteral("phone-missed");
    case CallOutcome::declined:
    case CallOutcome::canceled:
    case CallOutcome::busy:
        break;
    }
    // Shared by declined, canceled and busy, so the colour is what sets a canceled call apart from
    // the other two.
    return QStringLiteral("phone-off");
}

} // namespace varnel::ui
