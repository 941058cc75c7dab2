#pragma once
// Emoji inside text, drawn from the colour emoji font. A text font that carries black-and-white
// emoji of its own (DejaVu Sans does) would otherwise win over the colour font, since the font
// fallback only looks further for characters the text font lacks. Every place that draws text a
// person wrote (message bodies, previews, names, the composer) marks the emoji of its text with
// these helpers, so they come from KavType::emojiFamilies() first.
//
// An emoji is a cluster: a character shown as emoji by default, or any character followed by
// the emoji selector U+FE0F, or a keycap, with its modifiers (skin tones, U+FE0F, U+20E3, tag
// characters), joined by U+200D to the next such character, or a pair of regional indicators
// (a flag). Characters shown as text by default (U+263A ☺ alone) stay in the text font.
// GUI thread only.

#include <QFont>
#include <QList>
#include <QString>
#include <QStringView>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextLayout>

class QPainter;
class QTextCursor;

namespace varnel::ui {

struct KavEmojiRun {
    int start = 0;
    int length = 0;
    bool operator==(const KavEmojiRun &) const = default;
};

// The emoji clusters of a text, in order, as UTF-16 ranges.
QList<KavEmojiRun> kavEmojiRuns(QStringView text);

// The colour emoji font at the size and weight of a text font.
QFont kavEmojiFont(const QFont &textFont);

// Formats that put the text's emoji in the emoji font, for a QTextLayout in `textFont`.
QList<QTextLayout::FormatRange> kavEmojiFormats(QStringView text, const QFont &textFont);

// One line of plain text in the painter's font and pen, emoji in colour. `flags` takes the
// horizontal and vertical alignment flags of QPainter::drawText.
void kavDrawTextLine(QPainter &painter, const QRectF &box, int flags, const QString &text);
// Plain text over one or more lines (line feeds, and word wrap when `flags` asks), placed in the
// box as QPainter::drawText(QRectF, int, QString) would, emoji in colour.
void kavDrawTextBlock(QPainter &painter, const QRectF &box, int flags, const QString &text);
// The same at a baseline point, as QPainter::drawText(QPointF, QString).
void kavDrawTextAt(QPainter &painter, const QPointF &baseline, const QString &text);

// Inserts plain text at the cursor in `format`, the emoji in the emoji font.
void kavInsertTextWithEmoji(QTextCursor &cursor, const QString &text, const QTextCharFormat &format);

// Puts the emoji of an editable document in the emoji font as they are typed or pasted,
// without touching the document's own text or formats.
class KavEmojiHighlighter final : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit KavEmojiHighlighter(QTextDocument *document);

protected:
    void highlightBlock(const QString &text) override;
};

} // namespace varnel::ui
