#pragma once
// Cutting peer text by UTF-16 code unit without ever splitting a surrogate pair. Every snippet,
// first character and initial the interface takes of a text goes through here, so an emoji or a
// character outside the basic plane is kept whole or left out whole, never drawn as half a pair.

#include <QString>

namespace varnel::ui {

// The first `maxUnits` code units of `text`, one fewer when the cut would fall between a high
// and a low surrogate. A negative count gives the empty text; a count past the end the whole.
QString cutAtCodePoint(const QString &text, qsizetype maxUnits);

// Where a cut at `position` lands: `position` itself, or one unit earlier when it would split a
// surrogate pair. Clamped to 0..size.
qsizetype codePointBoundary(const QString &text, qsizetype position);

// The first character (one whole code point) of `text`, or the empty text.
QString firstCodePoint(const QString &text);

// The avatar letter of a name: its first character upper-cased, "?" for the empty text.
QString initialOf(const QString &text);

} // namespace varnel::ui
