/*
 * Finds smiley tokens in text, resolves them to a picture from one of three sets and places them
 * in a QTextDocument as inline objects that one shared handler draws. Everything needed to draw a
 * smiley or to write its token back travels in the character format of its object, so the document
 * needs no side table. For animation, the boxes of moving smileys are measured from the laid-out
 * document and compared between two clock times, which limits repainting to the boxes whose frame
 * changed. The widget at the end joins these steps: it installs the handler, rebuilds the document
 * when its text changes, and remeasures the boxes when the text or width does.
 */
#include "varnel/ui/smileys/inline_smileys.h"

#include "varnel/ui/kit/kav_emoji_text.h"
#include "varnel/ui/smileys/dax_smileys.h"
#include "varnel/ui/smileys/pixel_smileys.h"
#include "varnel/ui/smileys/smiley_manifest.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QRegion>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextObjectInterface>

#include <cmath>

namespace varnel::ui {

namespace {

// Ids of the custom properties an inline smiley's format carries. They must stay distinct from
// each other and from other user properties set on the same formats; insertInlineSmiley() writes
// them and the readers below depend on them.
constexpr int kPropSet = QTextFormat::UserProperty + 0x5a1;
constexpr int kPropIndex = kPropSet + 1;
constexpr int kPropName = kPropSet + 2;
constexpr int kPropSize = kPropSet + 3;
constexpr int kPropToken = kPropSet + 4;

// Draws the smileys of every document it is registered on; one for the process.
class InlineSmileyHandler final : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    static InlineSmileyHandler *instance()
    {
        // Never deleted, so the pointer that document layouts hold stays valid for as long as any
        // of them lives.
        static auto *handler = new InlineSmileyHandler;
        return handler;
    }

    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &format) override
    {
        // The gap widens the object but does not raise it: a size of 48 reserves 52x48.
        const qreal size = format.doubleProperty(kPropSize);
        return {size + 2 * kInlineSmileyGap, size};
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &format) override
    {
        // A format that does not describe a known smiley still takes up its space in the line but
        // draws nothing.
        const std::optional<ResolvedSmiley> smiley = inlineSmileyOf(format);
        if (!smiley)
            return;
        const qreal size = format.doubleProperty(kPropSize);
        const QRectF box(rect.left() + kInlineSmileyGap, rect.top() + (rect.height() - size) / 2, size, size);
        // The time comes from the shared clock, so copies of one smiley painted together show the
        // same frame.
        paintResolvedSmiley(*painter, box, *smiley, SmileyClock::instance().elapsedMs());
    }
};

// Has three results: no value when the name is not all digits and should be looked up as a name,
// -1 when it is a number without a smiley, and otherwise the sheet index. Leading zeros are
// accepted, so "026" gives 26.
std::optional<int> sheetNumber(const QString &name)
{
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    if (!digits.match(name).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong n = name.toLongLong(&ok);
    // A number too long for any integer names nothing, like any other number past 48.
    if (!ok || n < 0 || n >= kSheetSmileyCount)
        return -1;
    return int(n);
}

} // namespace

const QRegularExpression &smileyTokenRegex()
{
    // A match consumes both of its colons, so in ":1:2:" only ":1:" is found and "2:" is left as
    // text.
    static const QRegularExpression pattern(QStringLiteral(":([a-z0-9-]+|\\d+):"));
    return pattern;
}

std::optional<ResolvedSmiley> resolveSmileyToken(const QString &name)
{
    if (const std::optional<int> number = sheetNumber(name)) {
        // A number out of range ends the search here instead of being tried as a name in the other
        // sets. It also makes the dereference below depend on sheetNumber() returning only indexes
        // the sheet set has.
        if (*number < 0)
            return std::nullopt;
        return ResolvedSmiley{SmileySet::Sheet, *number, smileyByIndex(*number)->name};
    }
    if (const std::optional<SmileyEntry> entry = smileyByName(name))
        return ResolvedSmiley{SmileySet::Sheet, entry->index, entry->name};
    if (isDaxSmiley(name))
        return ResolvedSmiley{SmileySet::Dax, -1, name};
    if (const pixel::Smiley *smiley = pixel::smileyByName(name))
        return ResolvedSmiley{SmileySet::Pixel, -1, smiley->name};
    return std::nullopt;
}

void paintResolvedSmiley(QPainter &painter, const QRectF &box, const ResolvedSmiley &smiley, qint64 elapsedMs)
{
    switch (smiley.set) {
    case SmileySet::Sheet: {
        SmileyAtlas &atlas = SmileyAtlas::instance();
        // Painting does not wait for decoding: a sheet that is not loaded is requested and this
        // pass draws nothing. The sheet shows up at a later repaint.
        if (const SmileySheet *sheet = atlas.loaded(smiley.sheetIndex))
            paintSmileySheet(painter, box, *sheet, elapsedMs);
        else
            atlas.request(smiley.sheetIndex);
        return;
    }
    case SmileySet::Dax:
        paintDaxSmiley(painter, box, daxSmileyImage(smiley.name));
        return;
    case SmileySet::Pixel:
        // The sprite is looked up by name at each paint; an unknown name or a smiley without
        // frames draws nothing, since front() on an empty list would be undefined.
        if (const pixel::Smiley *s = pixel::smileyByName(smiley.name); s && !s->frames.empty())
            pixel::paintPixelSprite(painter, box, s->frames.front());
        return;
    }
}

void installInlineSmileys(QTextDocument *document)
{
    if (!document)
        return;
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    // Comparing first avoids registering the same handler twice. The layout accepts any QObject
    // and finds the drawing interface through the class's Q_INTERFACES declaration.
    if (layout->handlerForObject(kInlineSmileyObjectType) != InlineSmileyHandler::instance())
        layout->registerHandler(kInlineSmileyObjectType, InlineSmileyHandler::instance());
}

void insertInlineSmiley(QTextCursor &cursor, const ResolvedSmiley &smiley, qreal size, const QString &token)
{
    const QTextCharFormat base = cursor.charFormat();
    // Starting from the cursor's format lets the object keep the surrounding font and colour
    // properties.
    QTextCharFormat format = base;
    format.setObjectType(kInlineSmileyObjectType);
    format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    format.setProperty(kPropSet, int(smiley.set));
    format.setProperty(kPropIndex, smiley.sheetIndex);
    format.setProperty(kPropName, smiley.name);
    format.setProperty(kPropSize, size);
    format.setProperty(kPropToken, token);
    // Tooltips can be read as rich text, so the token is escaped to appear literally.
    format.setToolTip(token.toHtmlEscaped());
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
    // The cursor would otherwise carry the object's format into the text typed after it.
    cursor.setCharFormat(base);
}

int insertTextWithSmileys(QTextCursor &cursor, const QString &text, qreal size)
{
    int inserted = 0;
    qsizetype from = 0;
    // The text around the smileys keeps the cursor's format; its emoji take the colour font.
    const QTextCharFormat base = cursor.charFormat();
    auto matches = smileyTokenRegex().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const std::optional<ResolvedSmiley> smiley = resolveSmileyToken(match.captured(1));
        // Skipping without moving `from` leaves the unresolved token in the pending run, which is
        // inserted with the text around it. In "12:75:00" the token ":75:" names nothing, so the
        // whole string goes in as one piece.
        if (!smiley)
            continue;
        if (match.capturedStart() > from)
            kavInsertTextWithEmoji(cursor, text.mid(from, match.capturedStart() - from), base);
        insertInlineSmiley(cursor, *smiley, size, match.captured(0));
        ++inserted;
        // For "hi :smile:!" the match spans 3 to 10: "hi " goes in, then the smiley, `from`
        // becomes 10, and the "!" is inserted after the loop. The result is 1.
        from = match.capturedEnd();
    }
    if (from < text.size())
        kavInsertTextWithEmoji(cursor, text.mid(from), base);
    return inserted;
}

std::optional<ResolvedSmiley> inlineSmileyOf(const QTextFormat &format)
{
    if (format.objectType() != kInlineSmileyObjectType)
        return std::nullopt;
    const int set = format.intProperty(kPropSet);
    // The stored integer is checked before the cast. The bounds rely on Sheet being the first
    // enumerator and Pixel the last, so a set added after Pixel would be refused until the upper
    // bound is moved.
    if (set < int(SmileySet::Sheet) || set > int(SmileySet::Pixel))
        return std::nullopt;
    return ResolvedSmiley{SmileySet(set), format.intProperty(kPropIndex), format.stringProperty(kPropName)};
}

namespace {

// Calls `visit(fragment text, format)` for every fragment of the document in order.
template <typename Visit> void forEachFragment(const QTextDocument *document, Visit visit)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid())
                visit(fragment.text(), fragment.charFormat());
        }
        // Block ends are not part of any fragment, so a newline with a plain format is passed
        // between blocks. The last block gets none: blocks "a" and "b" read as "a\nb".
        if (block.next().isValid())
            visit(QStringLiteral("\n"), QTextCharFormat());
    }
}

} // namespace

bool documentHasAnimatedSmileys(const QTextDocument *document)
{
    bool found = false;
    forEachFragment(document, [&](const QString &, const QTextCharFormat &format) {
        if (const auto smiley = inlineSmileyOf(format); smiley && smiley->animated())
            found = true;
    });
    return found;
}

namespace {

// Whether a sheet smiley draws another frame at `toMs` than at `fromMs`.
bool frameChanges(int sheetIndex, qint64 fromMs, qint64 toMs)
{
    const SmileySheet *sheet = SmileyAtlas::instance().loaded(sheetIndex);
    // Counting an unloaded sheet as changing keeps its box being repainted, and painting is what
    // requests the sheet and later draws it.
    if (!sheet)
        return true;
    return smileyFrameAt(fromMs, sheet->frames, sheet->fps) != smileyFrameAt(toMs, sheet->frames, sheet->fps);
}

} // namespace

QList<InlineSmileyBox> animatedSmileyBoxes(const QTextDocument *document)
{
    QList<InlineSmileyBox> boxes;
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *lines = block.layout();
        // A block without lines has no positions to measure. The document must therefore have been
        // laid out at the wanted width before this call.
        if (!lines || lines->lineCount() == 0)
            continue;
        const QPointF origin = layout->blockBoundingRect(block).topLeft();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            const auto smiley = inlineSmileyOf(format);
            if (!smiley || !smiley->animated())
                continue;
            // Must equal the width intrinsicSize() reports, or the box would miss part of the
            // smiley or cover its neighbours.
            const qreal width = format.doubleProperty(kPropSize) + 2 * kInlineSmileyGap;
            // One object character per smiley; its line gives the band it is drawn in.
            for (int i = 0; i < fragment.length(); ++i) {
                // Fragment positions count from the start of the document, but the layout counts
                // from the start of its block. With the block at 100 and a fragment of length 2 at
                // 105, the positions are 5 and 6.
                const int at = fragment.position() - block.position() + i;
                const QTextLine line = lines->lineForTextPosition(at);
                if (!line.isValid())
                    continue;
                // Line coordinates are relative to the block, hence the added origin. The box
                // takes the line's full height, so it holds the smiley wherever it is aligned in a
                // taller line. toAlignedRect() then rounds outwards, so fractional edges are
                // included.
                const QRectF box(origin.x() + line.cursorToX(at), origin.y() + line.y(), width, line.height());
                boxes.append({smiley->sheetIndex, box.toAlignedRect()});
            }
        }
    }
    return boxes;
}

QRegion changedSmileyRegion(const QList<InlineSmileyBox> &boxes, qint64 fromMs, qint64 toMs)
{
    QRegion region;
    for (const InlineSmileyBox &smiley : boxes) {
        if (frameChanges(smiley.sheetIndex, fromMs, toMs))
            region += smiley.box;
    }
    return region;
}

QRegion changedSmileyRegion(const QTextDocument *document, qint64 fromMs, qint64 toMs)
{
    // Measures the whole document on each call; a view that repaints on every tick should keep the
    // boxes and use the other overload.
    return changedSmileyRegion(animatedSmileyBoxes(document), fromMs, toMs);
}

QString smileyPlainText(const QTextDocument *document)
{
    QString out;
    forEachFragment(document, [&](const QString &text, const QTextCharFormat &format) {
        if (format.objectType() != kInlineSmileyObjectType) {
            out += text;
            return;
        }
        // Neighbouring smileys of one kind share a fragment: one token per object character.
        const QString token = format.stringProperty(kPropToken);
        // Three adjacent ":1:" smileys may be one fragment of three object characters and come
        // back as ":1::1::1:".
        for (int i = 0; i < text.size(); ++i)
            out += token;
    });
    return out;
}

// --- the inline text view --------------------------------------------------------------------

InlineSmileys::InlineSmileys(const QString &text, qreal size, const KavTextStyle &style, QWidget *parent)
    : QWidget(parent), size_(size), style_(style), hold_(new SmileyClockHold(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    document_.setDocumentMargin(0);
    document_.setUndoRedoEnabled(false);
    // Installed before setText() below, since the layout needs the handler to size the objects as
    // they are inserted.
    installInlineSmileys(&document_);
    hold_->setArea([this](qint64 fromMs, qint64 toMs) {
        // The boxes are measured lazily, on the first tick after the text or width changed. The
        // width is set again first because the size queries may have left the document laid out at
        // another one. Document and widget coordinates agree, as the margin is zero and painting
        // starts at the origin.
        if (smileyBoxesWidth_ != width()) {
            document_.setTextWidth(width());
            smileyBoxes_ = animatedSmileyBoxes(&document_);
            smileyBoxesWidth_ = width();
        }
        return changedSmileyRegion(smileyBoxes_, fromMs, toMs);
    });
    setText(text);
}

void InlineSmileys::setText(const QString &text)
{
    text_ = text;
    rebuild();
}

void InlineSmileys::rebuild()
{
    QFont font = style_.font;
    // Qt refuses pixel sizes of zero or less, so the rounded size is kept at 1 or more.
    font.setPixelSize(std::max(1, int(std::lround(style_.size))));
    document_.clear();
    document_.setDefaultFont(font);
    QTextCursor cursor(&document_);
    QTextBlockFormat block;
    // A minimum, not a fixed height, so a line holding a smiley taller than the text can grow.
    block.setLineHeight(style_.lineHeightPx(), QTextBlockFormat::MinimumHeight);
    cursor.setBlockFormat(block);
    QTextCharFormat chars;
    chars.setFont(font);
    chars.setForeground(style_.color.value_or(palette().color(QPalette::WindowText)));
    // Must come before the insertion, which takes the cursor's format as the base for all the
    // text.
    cursor.setCharFormat(chars);
    insertTextWithSmileys(cursor, text_, size_);
    // No widget has a width of -1, so the next tick must measure the boxes again. Without this,
    // new text at an unchanged width would use the old text's boxes.
    smileyBoxesWidth_ = -1;
    hold_->setAnimating(documentHasAnimatedSmileys(&document_));
    // A width of -1 turns wrapping off, which stands in until the widget has a real width.
    document_.setTextWidth(width() > 0 ? width() : -1);
    updateGeometry();
    update();
}

int InlineSmileys::heightForWidth(int width) const
{
    // Changes the layout width of the mutable document and leaves it changed; painting and the
    // animation callback each set their own width before using it.
    document_.setTextWidth(width);
    return int(std::ceil(document_.size().height()));
}

QSize InlineSmileys::sizeHint() const
{
    // Unwrapped, the ideal width is that of the longest line. Rounding it up keeps that line from
    // wrapping when the height is measured, and the widget's own width is put back afterwards.
    document_.setTextWidth(-1);
    const int ideal = int(std::ceil(document_.idealWidth()));
    const QSize hint(ideal, heightForWidth(ideal));
    document_.setTextWidth(width() > 0 ? width() : -1);
    return hint;
}

QSize InlineSmileys::minimumSizeHint() const
{
    // A minimum width of 0 lets a parent layout make the widget narrower than its text, which then
    // wraps. Before the widget has a width, the height is taken at the preferred width.
    return {0, heightForWidth(width() > 0 ? width() : sizeHint().width())};
}

void InlineSmileys::resizeEvent(QResizeEvent *)
{
    document_.setTextWidth(width());
}

// The palette colour is written into the character formats by rebuild(), so a repaint alone would
// keep showing the old one.
void InlineSmileys::changeEvent(QEvent *event)
{
    // A style without its own colour follows the palette.
    if (event->type() == QEvent::PaletteChange && !style_.color)
        rebuild();
    QWidget::changeEvent(event);
}

void InlineSmileys::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // A size query since the last resize may have wrapped the text at a different width.
    document_.setTextWidth(width());
    document_.drawContents(&p, QRectF(rect()));
}

} // namespace varnel::ui

#include "inline_smileys.moc"
