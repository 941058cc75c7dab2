#pragma once
// Small helpers the conversation's views share: the day of a message (its key and its label),
// the name a conversation is shown under, the initial of a name, and a cut of text that never
// splits a character.

#include "varnel/core/chat/chat_state.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/message/text_cut.h"

#include <QString>

#include <optional>

namespace varnel::ui {

// The local date of a millisecond timestamp as "year-month-day" without zero padding
// (7 March 2024 gives "2024-3-7").
QString dayKey(qint64 ms);

// "Today", "Yesterday", else the local date as "d MMMM" in the current year and "d MMMM yyyy"
// before it, in the language's locale. Days are counted on the calendar in local time, so a
// day of 23 or 25 hours (a daylight-saving change) is still one day.
QString dayLabel(qint64 ms, UiLanguage language, qint64 nowMs);

// "" for none; "Saved messages" for the own JID (not localised: callers that show the self
// chat put the localised text there); else the label of its conversation; else its local part.
QString displayNameFor(const ChatState &state, const std::optional<QString> &jid);

} // namespace varnel::ui
