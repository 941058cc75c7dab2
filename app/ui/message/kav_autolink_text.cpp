/*
 * Shows a message's text with clickable links, inline smileys and a selection. rebuild picks one
 * of two ways to draw: text without special content is laid out directly as QTextLayout
 * paragraphs, everything else goes into a QTextDocument. Plain text gets a document too once doc()
 * is asked for one, as when the mouse selects, and from then on the document is what gets measured
 * and painted. Measuring and painting share one layout through layoutAt, so code that depends on
 * positions lays out at the widget's width first. Mouse, keyboard and copying share the selection
 * in anchor_ and position_, which are document positions.
 */
#include "varnel/ui/message/kav_autolink_text.h"

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_emoji_text.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_message_metrics.h"
#include "varnel/ui/message/link_preview_utils.h"
#include "varnel/ui/message/message_texts.h"
#include "varnel/ui/smileys/inline_smileys.h"
#include "varnel/ui/smileys/smiley_atlas.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <cmath>

namespace varnel::ui {

namespace {

using namespace message_text;

// The document's own rule for a paragraph of one format: lines at least the line height apart
// in 1/64 px steps, the glyphs at the bottom of the line, wrapping at words or anywhere.
constexpr qreal kUnbounded = 1 << 24;

// Rounds to the nearest 1/64 px: 20.01 becomes 1281 / 64 = 20.015625.
qreal fixedStep(qreal px)
{
    return std::round(px * 64) / 64;
}

// True when the document would hold nothing but the text in one format, in left-to-right
// paragraphs split at line feeds: no link, smiley token or emoji, and no character the document
// turns into something else (tabs, other breaks, object and frame marks).
bool isPlainText(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n')
            continue;
        if (u < 0x20 || u == 0x7f || u == QChar::LineSeparator || u == QChar::ParagraphSeparator ||
            u == QChar::ObjectReplacementCharacter || (u >= 0xfdd0 && u <= 0xfdd1))
            return false;
    }
    // This errs towards the document: "12:30:45" contains ":30:", which looks like a token, so it
    // is not plain even if no such smiley exists.
    if (kCombinedTextRegex().match(text).hasMatch() || !kavEmojiRuns(text).isEmpty())
        return false;
    // layoutPlain fixes the direction to left-to-right, so one right-to-left paragraph sends the
    // whole text to the document.
    for (const QStringView paragraph : QStringView(text).split(u'\n')) {
        if (paragraph.isRightToLeft())
            return false;
    }
    return true;
}

} // namespace

// Group 1 is a link, group 2 a token with its colons, group 3 the name between them. A link's last
// character may not be closing punctuation, so the full stop after it stays ordinary text.
const QRegularExpression &kCombinedTextRegex()
{
    static const QRegularExpression pattern(QStringLiteral(R"re((https?://[^\s<]+)re") +
                                                QStringLiteral(R"re([^\s<.,;:!?)"'])re") +
                                                QStringLiteral(R"re()|(:([a-z0-9-]+|\d+):))re"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

KavAutolinkText::KavAutolinkText(Args args, QWidget *parent) : QWidget(parent), args_(std::move(args))
{
    setObjectName(QStringLiteral("messageText"));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    hold_ = new SmileyClockHold(this);
    hold_->setArea([this](qint64 fromMs, qint64 toMs) { return movingSmileys(fromMs, toMs); });
    // Colours are written into the document's formats, so a theme change needs the text filled in
    // again, not just a repaint.
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this, [this] { rebuild(); });
    rebuild();
}

KavAutolinkText::~KavAutolinkText() = default;

void KavAutolinkText::setArgs(Args args)
{
    // The comparisons must come before args_ is overwritten. A change of callbacks alone leaves
    // the laid-out text as it is.
    const bool same = args.text == args_.text && args.smileySize == args_.smileySize &&
                      args.style.font == args_.style.font && args.style.height == args_.style.height &&
                      args.style.color == args_.style.color;
    const bool textChanged = args.text != args_.text;
    args_ = std::move(args);
    if (!args_.selectable || textChanged)
        anchor_ = position_ = 0;
    if (!same)
        rebuild();
    update();
}

// Chooses the way of drawing and drops what the old text left behind. Once a document exists it is
// refilled even for plain text, so nothing here goes back from the document to plain paragraphs.
void KavAutolinkText::rebuild()
{
    plain_ = isPlainText(args_.text);
    paragraphs_.clear();
    // -2 means not laid out yet; -1 is taken, as it stands for a layout without a width limit.
    laidWidth_ = -2;
    if (plain_ && !doc_) {
        runs_.clear();
        if (!args_.text.isEmpty())
            runs_.append({KavTextRun::Kind::Plain, args_.text});
        hold_->setAnimating(false);
        anchor_ = position_ = 0;
    } else {
        fillDocument();
        hold_->setAnimating(documentHasAnimatedSmileys(doc_.get()));
        // A theme change rebuilds the same text: the selection stays where it was.
        const int last = std::max(0, doc_->characterCount() - 1);
        anchor_ = std::min(anchor_, last);
        position_ = std::min(position_, last);
    }
    updateGeometry();
    update();
}

// Creates the document on first need. For plain text this switches later layout and painting to
// the document, so a caller that needs geometry must call layoutAt afterwards.
QTextDocument &KavAutolinkText::doc() const
{
    if (!doc_)
        fillDocument();
    return *doc_;
}

// Writes args_.text into the document and, in step with it, into runs_, the same content as a list
// of plain, link and smiley pieces. The settings in the first branch survive clear() and are made
// once; formats and text are written on each call.
void KavAutolinkText::fillDocument() const
{
    if (!doc_) {
        doc_ = std::make_unique<QTextDocument>();
        doc_->setDocumentMargin(0);
        doc_->setUndoRedoEnabled(false);
        installInlineSmileys(doc_.get());
        connect(doc_->documentLayout(), &QAbstractTextDocumentLayout::update, this,
                [this] { const_cast<KavAutolinkText *>(this)->update(); });
    }
    const KavColors &c = kav();
    doc_->clear();
    runs_.clear();
    smileyBoxesWidth_ = -1;
    doc_->setDefaultFont(args_.style.font);
    QTextCursor cursor(doc_.get());
    QTextBlockFormat block;
    // MinimumHeight lets a line grow for taller content. The format is set before the text goes
    // in, so the paragraphs that line feeds create take it over.
    block.setLineHeight(args_.style.lineHeightPx(), QTextBlockFormat::MinimumHeight);
    cursor.setBlockFormat(block);
    QTextCharFormat base;
    base.setFont(args_.style.font);
    base.setForeground(args_.style.color.value_or(c.text));
    cursor.setCharFormat(base);

    const QString &text = args_.text;
    QTextCharFormat link = base;
    link.setForeground(c.link);
    link.setFontUnderline(true);
    link.setUnderlineColor(KavColors::withOpacity(c.link, KavMessageBodyMetrics::kLinkUnderlineOpacity));
    link.setAnchor(true);

    qsizetype cursorAt = 0;
    QRegularExpressionMatchIterator it = kCombinedTextRegex().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // The text between two matches is scanned again for smiley tokens, so it reaches the
        // document through appendSmileys rather than directly.
        appendSmileys(cursor, text.mid(cursorAt, match.capturedStart() - cursorAt), base);
        // Exactly one alternative of the pattern matched. ":wave:" leaves group 1 empty, passes
        // "wave" as the name and keeps ":wave:" as the text to fall back on.
        if (match.capturedLength(1) > 0) {
            const QString address = match.captured(1);
            link.setAnchorHref(address);
            cursor.insertText(address, link);
            runs_.append({KavTextRun::Kind::Link, address});
        } else {
            appendToken(cursor, match.captured(3), match.captured(2), base);
        }
        cursorAt = match.capturedEnd();
    }
    appendSmileys(cursor, text.mid(cursorAt), base);
    // Lines keep their shaped glyphs once laid out: a repaint (a smiley's frame) draws them
    // instead of shaping the line again, which Qt otherwise does on every draw.
    for (QTextBlock block = doc_->begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    // Has the document laid out again, now that the blocks keep their glyphs.
    doc_->markContentsDirty(0, doc_->characterCount());
}

// Answers the smiley clock with the area to repaint between two moments. Finding the boxes needs a
// finished layout, so they are kept per width; fillDocument sets the stored width to -1 to have
// them found again.
QRegion KavAutolinkText::movingSmileys(qint64 fromMs, qint64 toMs)
{
    // Plain text has no smileys and no document to ask.
    if (!doc_)
        return QRegion();
    if (smileyBoxesWidth_ != width()) {
        layoutAt(width());
        smileyBoxes_ = animatedSmileyBoxes(doc_.get());
        smileyBoxesWidth_ = width();
    }
    return changedSmileyRegion(smileyBoxes_, fromMs, toMs);
}

void KavAutolinkText::setBackdrop(std::optional<QColor> colour)
{
    if (colour == backdrop_)
        return;
    backdrop_ = colour;
    // With this attribute Qt no longer clears the background, so paintEvent has to fill every
    // exposed piece itself. It must be on only while a backdrop is set.
    setAttribute(Qt::WA_OpaquePaintEvent, backdrop_.has_value());
    update();
}

void KavAutolinkText::appendPlain(QTextCursor &cursor, const QString &text, const QTextCharFormat &base) const
{
    if (text.isEmpty())
        return;
    kavInsertTextWithEmoji(cursor, text, base);
    // Neighbouring plain pieces become one run. If "zz" is no known smiley, "a :zz: b" arrives in
    // three pieces but ends as a single run.
    if (!runs_.isEmpty() && runs_.back().kind == KavTextRun::Kind::Plain)
        runs_.back().text += text;
    else
        runs_.append({KavTextRun::Kind::Plain, text});
}

void KavAutolinkText::appendSmileys(QTextCursor &cursor, const QString &text, const QTextCharFormat &base) const
{
    qsizetype at = 0;
    QRegularExpressionMatchIterator it = smileyTokenRegex().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        appendPlain(cursor, text.mid(at, match.capturedStart() - at), base);
        appendToken(cursor, match.captured(1), match.captured(0), base);
        at = match.capturedEnd();
    }
    appendPlain(cursor, text.mid(at), base);
}

void KavAutolinkText::appendToken(QTextCursor &cursor, const QString &name, const QString &token,
                                  const QTextCharFormat &base) const
{
    const std::optional<ResolvedSmiley> smiley = resolveSmileyToken(name);
    // An unknown name is no error: the token is shown as it was typed.
    if (!smiley) {
        appendPlain(cursor, token, base);
        return;
    }
    cursor.setCharFormat(base);
    insertInlineSmiley(cursor, *smiley, args_.smileySize, token);
    runs_.append({KavTextRun::Kind::Smiley, token});
}

// Lays the text out at the given width, in whichever form it currently has; a negative width means
// no wrapping. Repeating the same width costs nothing.
void KavAutolinkText::layoutAt(qreal width) const
{
    if (!doc_) {
        layoutPlain(width);
        return;
    }
    if (doc_->textWidth() != width)
        doc_->setTextWidth(width);
}

// Reuses the last layout when its line breaks must stay the same. Laid out at 300 with a widest
// line of 180, a width of 200 changes nothing; 150 would break lines, and 400 might join wrapped
// ones, so both are laid out again. laidWidth_ stays 300 after a reuse, so 250 can be served as
// well.
void KavAutolinkText::layoutPlain(qreal width) const
{
    // Lines that all fit a narrower width break there as they did.
    if (laidWidth_ != -2 && width >= 0 && width >= widestLine_ && (laidWidth_ < 0 || width <= laidWidth_))
        return;
    // Catches repeats that the test above lets through, such as a second request for -1.
    if (laidWidth_ == width)
        return;
    if (paragraphs_.empty()) {
        // Shaped once: laying the lines out again at another width reuses the glyphs.
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(Qt::LeftToRight);
        option.setAlignment(Qt::AlignLeft);
        for (const QString &paragraph : args_.text.split(u'\n')) {
            auto layout = std::make_unique<QTextLayout>(paragraph, args_.style.font);
            layout->setTextOption(option);
            layout->setCacheEnabled(true);
            paragraphs_.push_back(std::move(layout));
        }
    }
    laidWidth_ = width;
    widestLine_ = 0;
    const qreal minimum = fixedStep(args_.style.lineHeightPx());
    qreal y = 0;
    for (const std::unique_ptr<QTextLayout> &layout : paragraphs_) {
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width < 0 ? kUnbounded : width);
            const qreal height = std::max(minimum, fixedStep(line.height()));
            line.setPosition(QPointF(0, y + height - line.height()));
            y += height;
            widestLine_ = std::max(widestLine_, line.naturalTextWidth());
        }
        layout->endLayout();
    }
    plainHeight_ = y;
}

void KavAutolinkText::paintPlain(QPainter &painter) const
{
    // The paragraphs carry no colour of their own, so the pen decides it at each paint. Their
    // lines already hold their vertical offsets, hence drawing at the origin.
    painter.setPen(args_.style.color.value_or(kav().text));
    for (const std::unique_ptr<QTextLayout> &paragraph : paragraphs_)
        paragraph->draw(&painter, QPointF());
}

int KavAutolinkText::idealWidthFor(int available) const
{
    layoutAt(available);
    const qreal ideal = doc_ ? doc_->idealWidth() : widestLine_;
    // Rounded up so that the widest line still fits: 200.3 needs 201, as 200 would wrap it.
    return std::min(available, int(std::ceil(ideal)));
}

int KavAutolinkText::heightForWidth(int width) const
{
    layoutAt(width);
    return int(std::ceil(doc_ ? doc_->size().height() : plainHeight_));
}

// Measures without wrapping, then asks for the height at that width. This leaves the text laid out
// at the hint's width, which is why painting and hit testing call layoutAt(width()) again.
QSize KavAutolinkText::sizeHint() const
{
    layoutAt(-1);
    const int w = int(std::ceil(doc_ ? doc_->idealWidth() : widestLine_));
    return QSize(w, heightForWidth(w));
}

QSize KavAutolinkText::minimumSizeHint() const
{
    // A width of 0 lets a parent layout shrink the widget freely, while one line of height is
    // kept.
    return QSize(0, int(std::ceil(args_.style.lineHeightPx())));
}

void KavAutolinkText::resizeEvent(QResizeEvent *event)
{
    layoutAt(width());
    QWidget::resizeEvent(event);
}

void KavAutolinkText::paintEvent(QPaintEvent *event)
{
    layoutAt(width());
    QPainter p(this);
    p.setClipRect(rect());
    if (backdrop_) {
        // Piece by piece: one fill of a many-piece region wakes the raster engine's threads.
        for (const QRect &piece : event->region())
            p.fillRect(piece, *backdrop_);
    }
    if (!doc_) {
        paintPlain(p);
        return;
    }
    const KavColors &c = kav();
    QAbstractTextDocumentLayout::PaintContext context;
    // Lines outside what is painted are skipped rather than drawn and clipped away.
    context.clip = QRectF(event->region().boundingRect());
    // Applies to text whose format sets no colour; links bring their own.
    context.palette.setColor(QPalette::Text, args_.style.color.value_or(c.text));
    if (hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(doc_.get());
        selection.cursor.setPosition(anchor_);
        selection.cursor.setPosition(position_, QTextCursor::KeepAnchor);
        // Only the background is set, so selected text and links keep their colours.
        selection.format.setBackground(KavColors::withOpacity(c.accent, KavMessageBodyMetrics::kSelectionOpacity));
        context.selections.append(selection);
    }
    doc_->documentLayout()->draw(&p, context);
}

QString KavAutolinkText::linkAt(const QPointF &pos) const
{
    // Plain text has no links, so hovering over it does not create a document. When plain_ is
    // false, rebuild has already filled one, so doc_ can be used directly.
    if (plain_)
        return {};
    layoutAt(width());
    return doc_->documentLayout()->anchorAt(pos);
}

// Gives the cursor position nearest to a point. Positions exist only in the document, so plain
// text gets one here; the layout must follow, as a new document has not been laid out at the
// widget's width.
int KavAutolinkText::positionAt(const QPointF &pos) const
{
    doc();
    layoutAt(width());
    const int hit = doc_->documentLayout()->hitTest(pos, Qt::FuzzyHit);
    return hit < 0 ? 0 : hit;
}

void KavAutolinkText::select(int anchor, int position)
{
    // Both ends are clamped because QTextCursor refuses positions outside the document. Calling
    // doc() here also makes sure that paintEvent has a document to draw the selection in.
    const int last = std::max(0, doc().characterCount() - 1);
    anchor_ = std::clamp(anchor, 0, last);
    position_ = std::clamp(position, 0, last);
    update();
}

void KavAutolinkText::clearSelection()
{
    if (!hasSelection())
        return;
    anchor_ = position_ = 0;
    update();
}

void KavAutolinkText::selectAll()
{
    select(0, doc().characterCount() - 1);
}

QString KavAutolinkText::selectedText() const
{
    if (!hasSelection())
        return {};
    QTextCursor selection(&doc());
    selection.setPosition(anchor_);
    selection.setPosition(position_, QTextCursor::KeepAnchor);
    // A copy of the selected piece keeps the smileys' formats, so they come back as tokens.
    QTextDocument piece;
    QTextCursor(&piece).insertFragment(selection.selection());
    return smileyPlainText(&piece);
}

void KavAutolinkText::copySelection() const
{
    // Without a selection the clipboard keeps what it held.
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

void KavAutolinkText::updateCursorShape(const QPointF &pos)
{
    if (!linkAt(pos).isEmpty())
        setCursor(Qt::PointingHandCursor);
    else if (args_.selectable)
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
}

void KavAutolinkText::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = true;
    dragged_ = false;
    // Remembered so that the release can tell whether it ends on the link where the press began.
    pressedLink_ = linkAt(event->position());
    if (args_.selectable) {
        // Focus brings Copy and Select All to keyPressEvent, and losing it later clears the
        // selection.
        setFocus(Qt::MouseFocusReason);
        const int at = positionAt(event->position());
        // Shift extends an existing selection from its anchor; otherwise both ends collapse to the
        // clicked position and a new one starts there.
        if (event->modifiers() & Qt::ShiftModifier && hasSelection())
            select(anchor_, at);
        else
            select(at, at);
    } else if (pressedLink_.isEmpty()) {
        // Neither selectable nor on a link: the press is passed on to the parent widget.
        event->ignore();
    }
}

void KavAutolinkText::mouseMoveEvent(QMouseEvent *event)
{
    updateCursorShape(event->position());
    if (!pressed_ || !args_.selectable || !(event->buttons() & Qt::LeftButton))
        return;
    const int at = positionAt(event->position());
    // Only a change of text position counts as dragging, so a slight movement within one character
    // still opens a link.
    if (at != position_) {
        dragged_ = true;
        select(anchor_, at);
    }
}

void KavAutolinkText::mouseReleaseEvent(QMouseEvent *event)
{
    if (!pressed_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = false;
    const QString link = linkAt(event->position());
    // A link opens only when press and release hit the same address and no text was selected by
    // dragging in between.
    if (!dragged_ && !pressedLink_.isEmpty() && link == pressedLink_ && args_.openUrl)
        args_.openUrl(link);
    pressedLink_.clear();
}

void KavAutolinkText::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!args_.selectable || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    QTextCursor word(&doc());
    word.setPosition(positionAt(event->position()));
    word.select(QTextCursor::WordUnderCursor);
    // The release of the first click has already cleared pressed_, so moving the mouse before the
    // second release leaves this word selected.
    select(word.anchor(), word.position());
    dragged_ = true; // the release that ends a double click is no link click
    if (args_.onDoubleClick)
        args_.onDoubleClick();
}

void KavAutolinkText::keyPressEvent(QKeyEvent *event)
{
    if (args_.selectable && event->matches(QKeySequence::Copy) && hasSelection()) {
        copySelection();
        return;
    }
    if (args_.selectable && event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Keys not handled here, including Copy without a selection, go to QWidget, which lets the
    // parent have them.
    QWidget::keyPressEvent(event);
}

void KavAutolinkText::contextMenuEvent(QContextMenuEvent *event)
{
    if (!args_.selectable) {
        event->ignore();
        return;
    }
    const UiLanguage language = uiLanguageFor(QLocale());
    auto *menu = new QMenu(this);
    // popup returns at once, so the menu must outlive this call and deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copy = menu->addAction(kCopy.in(language), this, [this] { copySelection(); });
    // Decided when the menu opens. The selection has to last until Copy is chosen, which
    // focusOutEvent allows for.
    copy->setEnabled(hasSelection());
    menu->addAction(kSelectAll.in(language), this, [this] { selectAll(); });
    menu->popup(event->globalPos());
}

void KavAutolinkText::focusOutEvent(QFocusEvent *event)
{
    // The context menu takes focus while it is open; anything else clears the selection.
    if (event->reason() != Qt::PopupFocusReason)
        clearSelection();
    QWidget::focusOutEvent(event);
}

void KavAutolinkText::leaveEvent(QEvent *)
{
    // The next mouse move inside the widget sets the fitting shape again.
    unsetCursor();
}

} // namespace varnel::ui
