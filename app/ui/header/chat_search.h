#pragma once
// What the in-chat search shows of a hit, as pure functions over plain text: which text the hit
// is shown in, the snippet around the match with the match's bounds, the label of the own side
// and the time of day.
//
// The match is found the way the store found the hit (Qt's case-insensitive comparison, which
// folds one character at a time and so never changes lengths): its bounds are those of the
// original text. Lower-casing the whole text first would not do, since that can change the
// length before the match ("İ" becomes two characters) and move the highlight off it.

#include "varnel/store/chat_message.h"

#include <QString>

#include <optional>

namespace varnel::ui {

struct ChatSearchSnippet {
    QString text;
    // The match's bounds in `text`, in UTF-16 code units, end exclusive.
    qsizetype hitStart = 0;
    qsizetype hitEnd = 0;

    bool operator==(const ChatSearchSnippet &) const = default;
};

// The message's body when the trimmed query is empty or occurs in it; else its forwarded text
// when the query occurs there; else the body.
QString chatSearchHaystack(const ChatMessage &message, const QString &query);

// The trimmed query's first occurrence in `haystack`, ignoring case, with up to 42 characters on
// each side; "…" stands for what was cut at either end, and line breaks read as blanks. A cut
// never splits a character outside the basic plane: the window shrinks by one unit rather than
// keep half of it. None for an empty query or one that does not occur.
std::optional<ChatSearchSnippet> chatSearchSnippet(const QString &haystack, const QString &query);

// The own side's label made from the localised "You: " text: trimmed, without its colon.
QString chatSearchYouLabel(const QString &text);

// The local time of day, "HH:mm".
QString chatSearchClock(qint64 ms);

} // namespace varnel::ui
