#pragma once
// What the call views show for a call state, a window width or a log entry, as plain values:
// the surface's arrangement and placement, the status text, which controls and indicators
// show, the quality bars, and the calls list's labels, glyphs and colours. The widgets draw
// from these, and the tests read them next to what the widgets show.

#include "varnel/calls/call_state.h"
#include "varnel/ui/controls/ui_language.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace varnel::ui {

struct KavColors;

// How the surface is laid out at a window width.
enum class CallLayout { hidden, sheet, dimmedCard, floatingCard };
QString toString(CallLayout layout);

// hidden without a call; then by width: the sheet below 768, the dimmed card to 1023, the
// floating card from 1024.
CallLayout callLayoutFor(const calls::CallState &state, int windowWidth);
// A minimised call shrinks to a strip, except in the sheet (which has none).
bool callShowsStrip(const calls::CallState &state, CallLayout layout);
int callCardWidth(CallLayout layout);

// First match wins: reconnecting, ringing by direction, connecting, the elapsed time, then the
// ended reason.
QString callStatusText(const calls::CallState &state, UiLanguage language);

// Which parts the card shows.
struct CallCardParts {
    bool avatar = false; // the head row's small avatar (not in the sheet)
    bool orb = false;    // not in a strip
    bool orbRinging = false;
    bool orbInCall = false; // the level meter under the orb
    bool key = false;       // the call key chips
    bool answerRow = false; // Answer and Decline
    bool controlRow = false;
    bool quality = false;
    bool minimize = false;

    bool operator==(const CallCardParts &) const = default;
};
CallCardParts callCardParts(const calls::CallState &state, CallLayout layout);

// The card's rectangle in `space`: centred without an offset, else the offset clamped so the
// card stays inside.
QRect callCardPlacement(QSize space, int width, int estimatedHeight, const std::optional<QPoint> &offset);

// The quality bars lit for a level (clamped to 1..4), and the colour of bar `index`.
int callQualityLit(int level);
QColor callQualityBarColor(const KavColors &colors, int level, int index);

// ---- the call log -----------------------------------------------------------------------------

// Missed, declined, no answer and busy; not canceled or completed.
bool callOutcomeFailed(const calls::CallLogEntry &entry);
QString callOutcomeLabel(UiLanguage language, const calls::CallLogEntry &entry);
// The label, then " · m:ss" when the call lasted a second or more.
QString callOutcomeSubtitle(UiLanguage language, const calls::CallLogEntry &entry);
// "hh:mm" of the local time the call ended.
QString callLogTime(const calls::CallLogEntry &entry);
// Danger when failed; else secondary for an incoming call and accentDeep for an outgoing one,
// except in the dark theme, whose accentDeep is the colour of the tile itself: accent there.
QColor callOutcomeColor(const KavColors &colors, const calls::CallLogEntry &entry, bool dark = false);
// The line icon: outgoing or incoming phone, the missed phone, or the struck-through phone.
QString callOutcomeGlyph(const calls::CallLogEntry &entry);

} // namespace varnel::ui
