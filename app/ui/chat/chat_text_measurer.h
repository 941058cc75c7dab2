#pragma once
// The one text measurer of the conversation: how tall a plain text stands when it wraps at a
// width, in the look's sans style with a fixed line height and no text scaling. The message
// list's height estimate and the plain row measure through it, so an estimate and the row it
// stands for agree. Laid out with QTextLayout; GUI thread only.

#include "varnel/ui/kit/kav_type.h"

#include <QFont>
#include <QHash>
#include <QString>
#include <QTextLayout>

#include <utility>

namespace varnel::ui {

class ChatTextMeasurer {
public:
    static ChatTextMeasurer &instance();

    // The height of `text` wrapped at `maxWidth`, rounded up; 0 for the empty text.
    int textHeight(const QString &text, qreal maxWidth, qreal px, qreal lineHeight);
    // The widest line of `text` wrapped at `maxWidth`, rounded up.
    int textWidth(const QString &text, qreal maxWidth, qreal px);
    QFont font(qreal px, int weight = KavWeight::regular) const;
    // The advance of `text` on one line in `font`, remembered: every row of a chat repeats the
    // same few names and times, and each is shaped once instead of once per row.
    qreal advance(const QString &text, const QFont &font);

    // Lays `text` out into `layout` at `maxWidth` with lines `px × lineHeight` apart; returns the
    // number of lines. For painters that draw what was measured.
    int layoutText(QTextLayout &layout, const QString &text, qreal maxWidth, qreal px, qreal lineHeight,
                   int weight = KavWeight::regular) const;

private:
    ChatTextMeasurer() = default;

    QHash<std::pair<QFont, QString>, qreal> advances_;
};

} // namespace varnel::ui
