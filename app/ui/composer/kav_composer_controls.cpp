/*
 * Paints and drives three parts of the message input row: the round-cornered send button, the text
 * field that grows with its content, and the strip saying that someone is typing. The field offers
 * each key and paste to a handler first and falls back to plain QPlainTextEdit behaviour when the
 * handler is absent or declines. Its height follows the laid-out text between a minimum and a
 * maximum, after which it scrolls. The typing strip keeps two clocks, one looping for the dots and
 * one for fading in and out, and its paint code derives everything from their current state.
 */
#include "varnel/ui/composer/kav_composer_controls.h"

#include "varnel/ui/composer/composer_metrics.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_emoji_text.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QKeyEvent>

#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <cmath>

namespace varnel::ui {

using M = KavComposerMetrics;

KavSendButton::KavSendButton(QWidget *parent) : KavPaintedButton(parent)
{
    setFixedSize(M::kIconBox, M::kIconBox);
    setCursor(Qt::PointingHandCursor);
    // Reachable by Tab but not focused by a click, so clicking send leaves the keyboard focus in
    // the input.
    setFocusPolicy(Qt::TabFocus);
}

void KavSendButton::setEditing(bool editing)
{
    if (editing_ != editing) {
        editing_ = editing;
        update();
    }
}

QSize KavSendButton::sizeHint() const
{
    return {M::kIconBox, M::kIconBox};
}

void KavSendButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(M::kDisabledOpacity);
    // Pressed reads as a slight shrink, as a physical key would.
    const qreal scale = isDown() ? 0.9 : 1.0;
    // The origin moves to the centre before scaling and back afterwards; otherwise a pressed
    // button would shrink towards its top left corner.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale, scale);
    p.translate(-width() / 2.0, -height() / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(c.accent);
    p.drawRoundedRect(rect(), M::kButtonRadius, M::kButtonRadius);
    const QRectF box((width() - M::kSendGlyph) / 2.0, (height() - M::kSendGlyph) / 2.0, M::kSendGlyph, M::kSendGlyph);
    KavOrbGlyph::paint(p, editing_ ? QStringLiteral("check") : QStringLiteral("send"), box, c.onAccent);
}

KavComposerInput::KavComposerInput(QWidget *parent)
    : QPlainTextEdit(parent), padding_(M::kInputPadLeft, M::kInputPadTop, M::kInputPadRight, M::kInputPadBottom),
      minHeight_(M::kInputMinHeight), maxHeight_(M::kInputMaxHeight)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setFont(KavType::sansStyle({.size = M::kInputTextSize}).font);
    // Typed and pasted emoji in colour, as the message will show them.
    new KavEmojiHighlighter(document());
    // The padding lives in the viewport margins and the document's own margin is zero, so
    // fitHeight() can add the padding to the text height exactly once.
    setViewportMargins(M::kInputPadLeft, M::kInputPadTop, M::kInputPadRight, M::kInputPadBottom);
    document()->setDocumentMargin(0);
    setCursorWidth(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The palette holds copies of the theme's colours, so this has to run again on each theme
    // change. The transparent base lets whatever is behind the field show through.
    auto applyPalette = [this] {
        QPalette pal = palette();
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Text, kav().text);
        pal.setColor(QPalette::PlaceholderText, kav().textMuted);
        pal.setColor(QPalette::Highlight, kav().accent);
        setPalette(pal);
        viewport()->setAutoFillBackground(false);
    };
    applyPalette();
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this, applyPalette);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    fitHeight();
}

QSize KavComposerInput::sizeHint() const
{
    const qreal lines = document()->documentLayout()->documentSize().height();
    const int content = int(std::ceil(lines)) + padding_.top() + padding_.bottom();
    return {QPlainTextEdit::sizeHint().width(), std::clamp(content, minHeight_, maxHeight_)};
}

void KavComposerInput::setContentPadding(const QMargins &padding)
{
    padding_ = padding;
    setViewportMargins(padding);
    fitHeight();
}

// minHeight must not exceed maxHeight: std::clamp in fitHeight() is undefined otherwise.
void KavComposerInput::setHeightRange(int minHeight, int maxHeight)
{
    minHeight_ = minHeight;
    maxHeight_ = maxHeight;
    fitHeight();
}

void KavComposerInput::setHint(const QString &hint)
{
    if (placeholderText() == hint)
        return;
    setPlaceholderText(hint);
    if (document()->isEmpty())
        viewport()->update();
}

// Sets the fixed height from the text, with padding, clamped to the range. With a range of 40 to
// 120, content of 30 gives 40, 90 gives 90, and 150 gives 120 with scrolling allowed.
void KavComposerInput::fitHeight()
{
    // A plain-text layout counts its size in lines; measure the laid-out blocks in pixels.
    qreal height = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        height += blockBoundingRect(block).height();
    const int content = int(std::ceil(height)) + padding_.top() + padding_.bottom();
    const int target = std::clamp(content, minHeight_, maxHeight_);
    // Only text taller than the input scrolls, and only then is there a bar to show.
    setVerticalScrollBarPolicy(content > maxHeight_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // setFixedHeight() sets both limits, so both are compared; an unchanged height then causes no
    // new layout pass.
    if (target != maximumHeight() || target != minimumHeight()) {
        setFixedHeight(target);
        updateGeometry();
    }
}

void KavComposerInput::keyPressEvent(QKeyEvent *event)
{
    // While an input method has uncommitted text, keys bypass the handler, so an Enter meant for
    // the composition can't be taken as a send.
    if (!composing_ && keyHandler_ && keyHandler_(event)) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
    fitHeight();
}

void KavComposerInput::inputMethodEvent(QInputMethodEvent *event)
{
    // Commit and cancel both arrive with an empty preedit string, which gives keys back to the
    // handler.
    composing_ = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

bool KavComposerInput::canInsertFromMimeData(const QMimeData *source) const
{
    // An image on the clipboard keeps Paste on offer even when it holds no text.
    return source && (source->hasImage() || source->hasText() || source->hasUrls());
}

void KavComposerInput::insertFromMimeData(const QMimeData *source)
{
    if (!source)
        return;
    // The handler sees the data first and returns true when it has taken it. Declined data is
    // inserted as plain text, so formatting is dropped, and an image without text inserts nothing.
    if (pasteHandler_ && pasteHandler_(source))
        return;
    if (source->hasText())
        insertPlainText(source->text());
}

KavComposerTyping::KavComposerTyping(QWidget *parent)
    : QWidget(parent), cycle_(M::kTypingCycleMs), fade_(M::kTypingFadeMs)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(M::kTypingStrip);
    kavRepaintOnThemeChange(this);
    connect(&cycle_, &KavAnimation::valueChanged, this, [this] { update(); });
    connect(&cycle_, &KavAnimation::finished, this, [this] {
        // Repeats while a label shows; reduced motion leaves the dots at rest.
        if (label_ && !KavMotion::reduced())
            cycle_.start();
    });
    connect(&fade_, &KavAnimation::valueChanged, this, [this] { update(); });
}

// Fades only when a label appears or disappears; replacing one label with another swaps the text
// at full strength.
void KavComposerTyping::setLabel(const std::optional<QString> &label)
{
    if (label_ == label)
        return;
    const bool was = label_.has_value();
    label_ = label;
    // shown_ keeps the last text after the label is cleared, so there is still something to paint
    // during the fade out.
    if (label_)
        shown_ = *label_;
    if (was != label_.has_value())
        fade_.start();
    // A cycle already running is left alone, so a changed label doesn't make the dots jump.
    if (label_ && !cycle_.isRunning() && !KavMotion::reduced())
        cycle_.start();
    if (!label_)
        cycle_.stop();
    update();
}

// Height of a hop from 0 to 1 across one cycle: up during the first fifth, down during the second,
// then at rest. Phase 0.1 gives 0.5, 0.2 gives 1, 0.3 gives 0.5, and 0.4 onwards gives 0.
qreal KavComposerTyping::hop(qreal phase)
{
    if (phase < 0.2)
        return phase / 0.2;
    if (phase < 0.4)
        return (0.4 - phase) / 0.2;
    return 0;
}

qreal KavComposerTyping::dotRise(int index) const
{
    if (!label_ || !cycle_.isRunning())
        return 0;
    // Each dot trails the previous one by kTypingDotLag of a cycle. Adding 1 before fmod keeps the
    // phase from going negative early in the cycle.
    const qreal phase = std::fmod(cycle_.progress() - M::kTypingDotLag * index + 1.0, 1.0);
    return M::kTypingHop * hop(phase);
}

qreal KavComposerTyping::opacity() const
{
    // A finished fade counts as 1, meaning fully shown with a label and fully hidden without one.
    // At 0.25 a strip fading in has opacity 0.25 and one fading out has 0.75.
    const qreal t = fade_.isRunning() ? fade_.value() : 1.0;
    return label_ ? t : 1 - t;
}

QSize KavComposerTyping::sizeHint() const
{
    return {0, M::kTypingStrip};
}

void KavComposerTyping::paintEvent(QPaintEvent *)
{
    const qreal alpha = opacity();
    if (alpha <= 0 || shown_.isEmpty())
        return;
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(alpha);
    const QFont font = KavType::sansStyle({.size = M::kTypingTextSize}).font;
    p.setFont(font);
    p.setPen(c.textMuted);
    const QFontMetricsF fm(font);
    const QRectF text(M::kTypingInset, 0, width() - 2 * M::kTypingInset, height());
    // Holds back eight dot widths for the gap and the dots; three dots with a dot's space between
    // them span five.
    const QString shown = fm.elidedText(shown_, Qt::ElideRight, text.width() - 4 * M::kTypingDot * 2);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, shown);
    qreal x = M::kTypingInset + fm.horizontalAdvance(shown) + M::kTypingGap;
    p.setPen(Qt::NoPen);
    p.setBrush(c.textMuted);
    for (int i = 0; i < 3; ++i) {
        // Widget y grows downwards, so subtracting the rise lifts the dot.
        p.drawEllipse(QRectF(x, height() / 2.0 - dotRise(i), M::kTypingDot, M::kTypingDot));
        x += 2 * M::kTypingDot;
    }
}

} // namespace varnel::ui
