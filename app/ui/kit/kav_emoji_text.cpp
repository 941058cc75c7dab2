/*
 * Finds the stretches of a text that show as emoji and gives them the emoji fonts, whether the
 * text is painted, inserted through a cursor or highlighted in a document. kavEmojiRuns() is the
 * common source: it decodes UTF-16 into code points, groups them into clusters and returns ranges
 * in UTF-16 units, which QTextLayout, QString::mid and setFormat take as they are. Its runs are in
 * order and never overlap or touch. The drawing functions hand text without emoji to QPainter and
 * lay out the rest themselves, working out alignment and clipping from the flags.
 */
#include "varnel/ui/kit/kav_emoji_text.h"

#include "varnel/ui/kit/kav_type.h"

#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>
#include <vector>

namespace varnel::ui {

namespace {

constexpr char32_t kVariationEmoji = 0xFE0F;
constexpr char32_t kJoiner = 0x200D;
constexpr char32_t kKeycap = 0x20E3;

bool inRange(char32_t c, char32_t from, char32_t to)
{
    return c >= from && c <= to;
}

bool regionalIndicator(char32_t c)
{
    return inRange(c, 0x1F1E6, 0x1F1FF);
}

// Characters shown as emoji without a selector (Unicode's Emoji_Presentation, by block where a
// block is all emoji, one by one in the older symbol blocks).
bool emojiByDefault(char32_t c)
{
    // 0x231A is the lowest entry of the table below, so Latin text leaves here after one
    // comparison.
    if (c < 0x231A)
        return false;
    if (c >= 0x1F000) {
        return c == 0x1F004 || c == 0x1F0CF || c == 0x1F18E || inRange(c, 0x1F191, 0x1F19A) || regionalIndicator(c) ||
               c == 0x1F201 || c == 0x1F21A || c == 0x1F22F || inRange(c, 0x1F232, 0x1F236) ||
               inRange(c, 0x1F238, 0x1F23A) || inRange(c, 0x1F250, 0x1F251) || inRange(c, 0x1F300, 0x1F64F) ||
               inRange(c, 0x1F680, 0x1F6FF) || inRange(c, 0x1F7E0, 0x1F7F0) || inRange(c, 0x1F90C, 0x1F9FF) ||
               inRange(c, 0x1FA70, 0x1FAFF);
    }
    static constexpr char32_t kSingles[] = {
        0x231A, 0x231B, 0x23E9, 0x23EA, 0x23EB, 0x23EC, 0x23F0, 0x23F3, 0x25FD, 0x25FE, 0x2614, 0x2615,
        0x267F, 0x2693, 0x26A1, 0x26AA, 0x26AB, 0x26BD, 0x26BE, 0x26C4, 0x26C5, 0x26CE, 0x26D4, 0x26EA,
        0x26F2, 0x26F3, 0x26F5, 0x26FA, 0x26FD, 0x2705, 0x270A, 0x270B, 0x2728, 0x274C, 0x274E, 0x2753,
        0x2754, 0x2755, 0x2757, 0x2795, 0x2796, 0x2797, 0x27B0, 0x27BF, 0x2B1B, 0x2B1C, 0x2B50, 0x2B55};
    return inRange(c, 0x2648, 0x2653) || std::find(std::begin(kSingles), std::end(kSingles), c) != std::end(kSingles);
}

bool keycapBase(char32_t c)
{
    return (c >= '0' && c <= '9') || c == '#' || c == '*';
}

// What may follow a character inside one cluster.
bool modifier(char32_t c)
{
    // The selector, the keycap, the five skin tones and the tag characters, which extend a cluster
    // already begun.
    return c == kVariationEmoji || c == kKeycap || inRange(c, 0x1F3FB, 0x1F3FF) || inRange(c, 0xE0020, 0xE007F);
}

struct CodePoint {
    char32_t value = 0;
    // Index of the first UTF-16 unit in the source text; it runs ahead of the position in the list
    // once a surrogate pair has gone by.
    int at = 0;
    int size = 0;
};

QList<CodePoint> codePoints(QStringView text)
{
    QList<CodePoint> points;
    points.reserve(text.size());
    for (int i = 0; i < text.size();) {
        const QChar high = text.at(i);
        // A lone surrogate takes the other branch and counts as one unit, so malformed text
        // neither reads past the end nor shifts later positions.
        if (high.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            points.append({QChar::surrogateToUcs4(high, text.at(i + 1)), i, 2});
            i += 2;
        } else {
            points.append({high.unicode(), i, 1});
            i += 1;
        }
    }
    return points;
}

} // namespace

QList<KavEmojiRun> kavEmojiRuns(QStringView text)
{
    QList<KavEmojiRun> runs;
    const QList<CodePoint> points = codePoints(text);
    // Answers 0 past the end, which matches none of the tests, so looking ahead needs no bounds
    // checks.
    const auto value = [&points](qsizetype i) { return i < points.size() ? points.at(i).value : char32_t(0); };
    for (qsizetype i = 0; i < points.size();) {
        const char32_t c = points.at(i).value;
        const char32_t next = value(i + 1);
        // A digit followed by the selector alone stays text. The keycap for 1 is 0x31, 0xFE0F,
        // 0x20E3: the last test accepts it and the run is 3 units long.
        const bool starts =
            emojiByDefault(c) || (next == kVariationEmoji && !keycapBase(c)) ||
            (keycapBase(c) && (next == kKeycap || (next == kVariationEmoji && value(i + 2) == kKeycap)));
        if (!starts) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        if (regionalIndicator(c) && regionalIndicator(value(end)))
            ++end;
        // Modifiers and joined characters can alternate, so this goes on until neither follows.
        // Man, joiner, woman is three points: end goes from 1 to 3 and the run is 2 + 1 + 2 = 5
        // units. A joiner at the very end of the text is left out, having nothing to join.
        for (;;) {
            while (end < points.size() && modifier(points.at(end).value))
                ++end;
            if (value(end) == kJoiner && end + 1 < points.size()) {
                end += 2;
                continue;
            }
            break;
        }
        const CodePoint &last = points.at(end - 1);
        const int start = points.at(i).at;
        const int stop = last.at + last.size;
        // Emoji in a row share one run: two of 2 units each at the start of the text give start 0
        // and length 4.
        if (!runs.isEmpty() && runs.last().start + runs.last().length == start)
            runs.last().length += stop - start;
        else
            runs.append({start, stop - start});
        i = end;
    }
    return runs;
}

QFont kavEmojiFont(const QFont &textFont)
{
    QFont font = textFont;
    font.setFamilies(KavType::emojiFamilies());
    // Letter spacing would pull a joined cluster apart.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    return font;
}

QList<QTextLayout::FormatRange> kavEmojiFormats(QStringView text, const QFont &textFont)
{
    QList<QTextLayout::FormatRange> formats;
    const QList<KavEmojiRun> runs = kavEmojiRuns(text);
    if (runs.isEmpty())
        return formats;
    QTextCharFormat emoji;
    // Only properties set explicitly on the font go into the format; the families and the zero
    // spacing from kavEmojiFont() are among them.
    emoji.setFont(kavEmojiFont(textFont), QTextCharFormat::FontPropertiesSpecifiedOnly);
    for (const KavEmojiRun &run : runs)
        formats.append({run.start, run.length, emoji});
    return formats;
}

namespace {

// The laid-out line and its natural width; the layout keeps the painter's font.
void layoutLine(QTextLayout &layout, const QString &text, const QFont &font)
{
    layout.setText(text);
    layout.setFont(font);
    layout.setFormats(kavEmojiFormats(text, font));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(1e6);
    layout.endLayout();
}

} // namespace

void kavDrawTextLine(QPainter &painter, const QRectF &box, int flags, const QString &text)
{
    if (kavEmojiRuns(text).isEmpty()) {
        painter.drawText(box, flags, text);
        return;
    }
    QTextLayout layout;
    layoutLine(layout, text, painter.font());
    const QTextLine line = layout.lineAt(0);
    const qreal width = line.naturalTextWidth();
    const qreal height = line.height();
    qreal x = box.left();
    // Text 60 wide in a box of 100 starts 20 in; at 140 wide it starts 20 before the box and
    // sticks out equally on both sides.
    if (flags & Qt::AlignHCenter)
        x = box.left() + (box.width() - width) / 2;
    else if (flags & Qt::AlignRight)
        x = box.right() - width;
    qreal y = box.top();
    if (flags & Qt::AlignVCenter)
        y = box.top() + (box.height() - height) / 2;
    else if (flags & Qt::AlignBottom)
        y = box.bottom() - height;
    painter.save();
    if (!(flags & Qt::TextDontClip))
        painter.setClipRect(box, Qt::IntersectClip);
    line.draw(&painter, QPointF(x, y));
    painter.restore();
}

void kavDrawTextBlock(QPainter &painter, const QRectF &box, int flags, const QString &text)
{
    if (kavEmojiRuns(text).isEmpty()) {
        painter.drawText(box, flags, text);
        return;
    }
    // One layout per paragraph, wrapped at the box's width when asked, placed as drawText would.
    const bool wrap = flags & (Qt::TextWordWrap | Qt::TextWrapAnywhere);
    // Kept for a second pass, because vertical alignment needs the height of all paragraphs before
    // the first line is drawn.
    std::vector<std::unique_ptr<QTextLayout>> paragraphs;
    qreal height = 0;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        auto layout = std::make_unique<QTextLayout>(paragraph, painter.font());
        layout->setFormats(kavEmojiFormats(paragraph, painter.font()));
        QTextOption option;
        option.setWrapMode(!wrap                            ? QTextOption::NoWrap
                           : (flags & Qt::TextWrapAnywhere) ? QTextOption::WrapAnywhere
                                                            : QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout->setTextOption(option);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            // The width must be set before the next createLine(), which goes on from where this
            // line ended. height runs on across paragraphs, so each position is relative to the
            // top of the whole block.
            line.setLineWidth(wrap ? box.width() : 1e6);
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout->endLayout();
        paragraphs.push_back(std::move(layout));
    }
    qreal top = box.top();
    if (flags & Qt::AlignVCenter)
        top = box.top() + (box.height() - height) / 2;
    else if (flags & Qt::AlignBottom)
        top = box.bottom() - height;
    painter.save();
    if (!(flags & Qt::TextDontClip))
        painter.setClipRect(box, Qt::IntersectClip);
    for (const auto &layout : paragraphs) {
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const qreal width = line.naturalTextWidth();
            qreal x = box.left();
            if (flags & Qt::AlignHCenter)
                x = box.left() + (box.width() - width) / 2;
            else if (flags & Qt::AlignRight)
                x = box.right() - width;
            // draw() adds the line's own position to this point, so top stays the same for every
            // line and only x is worked out per line.
            line.draw(&painter, QPointF(x, top));
        }
    }
    painter.restore();
}

void kavDrawTextAt(QPainter &painter, const QPointF &baseline, const QString &text)
{
    if (kavEmojiRuns(text).isEmpty()) {
        painter.drawText(baseline, text);
        return;
    }
    QTextLayout layout;
    layoutLine(layout, text, painter.font());
    const QTextLine line = layout.lineAt(0);
    // draw() wants the top of the line but the caller gave the baseline: at y = 50 with an ascent
    // of 12 the line goes to 38.
    line.draw(&painter, QPointF(baseline.x(), baseline.y() - line.ascent()));
}

void kavInsertTextWithEmoji(QTextCursor &cursor, const QString &text, const QTextCharFormat &format)
{
    const QList<KavEmojiRun> runs = kavEmojiRuns(text);
    if (runs.isEmpty()) {
        cursor.insertText(text, format);
        return;
    }
    // Starts from the caller's format, so colour and other attributes carry on across the emoji.
    QTextCharFormat emoji = format;
    emoji.setFontFamilies(KavType::emojiFamilies());
    emoji.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    emoji.setFontLetterSpacing(0);
    int at = 0;
    // at marks the end of what has been inserted. With 6 units and a run at 3 of length 2, units 0
    // to 2 go in as text, 3 and 4 as emoji, and unit 5 as text after the loop.
    for (const KavEmojiRun &run : runs) {
        if (run.start > at)
            cursor.insertText(text.mid(at, run.start - at), format);
        cursor.insertText(text.mid(run.start, run.length), emoji);
        at = run.start + run.length;
    }
    if (at < text.size())
        cursor.insertText(text.mid(at), format);
}

KavEmojiHighlighter::KavEmojiHighlighter(QTextDocument *document) : QSyntaxHighlighter(document) {}

void KavEmojiHighlighter::highlightBlock(const QString &text)
{
    // QSyntaxHighlighter clears a block's formats before each call, so returning early also takes
    // the emoji font off a block whose last emoji was deleted.
    const QList<KavEmojiRun> runs = kavEmojiRuns(text);
    if (runs.isEmpty())
        return;
    QTextCharFormat emoji;
    emoji.setFontFamilies(KavType::emojiFamilies());
    for (const KavEmojiRun &run : runs)
        setFormat(run.start, run.length, emoji);
}

} // namespace varnel::ui
