/*
 * Moves every cut off the middle of a surrogate pair by testing the code units on both sides of
 * it.
 */
#include "varnel/ui/message/text_cut.h"

namespace varnel::ui {

qsizetype codePointBoundary(const QString &text, qsizetype position)
{
    if (position <= 0)
        return 0;
    if (position >= text.size())
        return text.size();
    // For "a" followed by one emoji (three units), a cut at 2 falls inside the pair and moves to
    // 1.
    if (text.at(position - 1).isHighSurrogate() && text.at(position).isLowSurrogate())
        return position - 1;
    return position;
}

QString cutAtCodePoint(const QString &text, qsizetype maxUnits)
{
    return text.left(codePointBoundary(text, maxUnits));
}

QString firstCodePoint(const QString &text)
{
    if (text.isEmpty())
        return {};
    const bool pair = text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate();
    return text.left(pair ? 2 : 1);
}

QString initialOf(const QString &text)
{
    // Upper-casing can lengthen the text: "ß" gives "SS".
    return text.isEmpty() ? QStringLiteral("?") : firstCodePoint(text).toUpper();
}

} // namespace varnel::ui
