/*
 * Sizes and paints the sheets' buttons, plain text block, elided label and glyph view from metric
 * constants and the current palette. The two labelled buttons measure and draw their text with one
 * shared style helper, so the size hint and the painted label agree. The custom-painted widgets
 * read their colours inside paintEvent and need nothing but a repaint when the theme changes. The
 * text block leaves drawing to QTextEdit, so it has to copy new colours into its palette and merge
 * its line format again whenever its text is replaced.
 */
#include "varnel/ui/sheets/sheet_controls.h"

#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/sheets/sheets_metrics.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>

namespace varnel::ui {

namespace {

using FM = KavForwardDialogMetrics;
using SM = KavSafetyNumberMetrics;

// Used by both sizeHint and paintEvent; a style changed in just one of them would clip the label
// or leave it loose in its frame.
KavTextStyle modalLabelStyle()
{
    return KavType::sansStyle({.size = FM::kButtonSize, .weight = FM::kButtonWeight});
}

KavTextStyle textButtonStyle()
{
    return KavType::sansStyle({.size = SM::kTextButtonSize, .weight = SM::kTextButtonWeight});
}

QColor mix(const QColor &from, const QColor &to, qreal t)
{
    return QColor::fromRgbF(
        from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
        from.blueF() + (to.blueF() - from.blueF()) * t, from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

} // namespace

// ---- dialog button -------------------------------------------------------------------------------

KavModalButton::KavModalButton(const QString &label, QWidget *parent) : KavPaintedButton(parent)
{
    setText(label);
    setHoverDuration(FM::kHoverMs);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KavModalButton::sizeHint() const
{
    // The fractional text width is rounded up before the padding is added, so the last letter is
    // not cut: 52.3 px becomes 53 + 2 * 14 = 81.
    const QFontMetricsF metrics(modalLabelStyle().font);
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 2 * FM::kButtonPadH,
            int(std::ceil(modalLabelStyle().lineHeightPx())) + 2 * FM::kButtonPadV};
}

void KavModalButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(hasFocus() ? c.accent : c.inputBorder, 1));
    // A press counts as a full blend at once, even when the hover fade has not finished.
    p.setBrush(mix(c.bgElevated, c.pressedBg, isDown() ? 1 : overFraction()));
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole outline inside
    // the widget and on whole pixels.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), FM::kButtonRadius, FM::kButtonRadius);
    p.setFont(modalLabelStyle().font);
    p.setPen(c.text);
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- text button ---------------------------------------------------------------------------------

KavSheetTextButton::KavSheetTextButton(const QString &label, QWidget *parent) : KavPaintedButton(parent)
{
    setText(label);
    setHoverDuration(SM::kHoverMs);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KavSheetTextButton::sizeHint() const
{
    const QFontMetricsF metrics(textButtonStyle().font);
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 2 * SM::kTextButtonPadH,
            int(std::ceil(textButtonStyle().lineHeightPx())) + 2 * SM::kTextButtonPadV};
}

void KavSheetTextButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isEnabled()) {
        QColor tint = c.hoverTint;
        // Scales the token's own alpha instead of replacing it, so a translucent tint never gets
        // stronger than the palette made it: 0.08 halfway through the fade paints at 0.04.
        tint.setAlphaF(tint.alphaF() * (isDown() ? 1 : overFraction()));
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(rect()), SM::kTextButtonRadius, SM::kTextButtonRadius);
    }
    p.setFont(textButtonStyle().font);
    p.setPen(isEnabled() ? c.heading : c.inputDisabledText);
    p.drawText(rect(), Qt::AlignCenter, text());
}

// The constructor sets the hand cursor once; this swaps it for the arrow while the button is
// disabled and back again afterwards. The base class still gets the event for its own handling.
void KavSheetTextButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    KavPaintedButton::changeEvent(event);
}

// ---- glyph button --------------------------------------------------------------------------------

KavGlyphButton::KavGlyphButton(const QString &glyph, int glyphSize, int pad, qreal radius, QWidget *parent)
    : KavPaintedButton(parent), glyph_(glyph), glyphSize_(glyphSize), pad_(pad), radius_(radius)
{
    setHoverDuration(SM::kHoverMs);
    setCursor(Qt::PointingHandCursor);
    // Reachable with Tab, but a click leaves the focus where it was, for instance in a text field.
    setFocusPolicy(Qt::TabFocus);
    // Relies on glyphSize_ and pad_ being set in the initializer list already. A 16 px glyph with
    // a pad of 4 gives a 24 px square.
    setFixedSize(sizeHint());
}

QSize KavGlyphButton::sizeHint() const
{
    return {glyphSize_ + 2 * pad_, glyphSize_ + 2 * pad_};
}

void KavGlyphButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = c.pressedBg;
    tint.setAlphaF(tint.alphaF() * (isDown() ? 1 : overFraction()));
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    KavIcons::instance().paint(p, QRectF(pad_, pad_, glyphSize_, glyphSize_), glyph_, c.textSecondary,
                               SM::kGlyphStroke);
}

// ---- plain text block ----------------------------------------------------------------------------

KavPlainTextBlock::KavPlainTextBlock(const KavTextStyle &style, qreal lineHeight, QColor KavColors::*token,
                                     QWidget *parent)
    : QTextEdit(parent), lineHeight_(lineHeight), token_(token)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With no scroll bars, text beyond the widget's height is simply out of sight, so the holder
    // has to honour heightForWidth.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    document()->setDocumentMargin(0);
    document()->setDefaultFont(style.font);
    // Needed besides the document's default font, because applyFormat takes the pixel size from
    // the widget's font. The style must size its font in pixels; a font sized in points reports -1
    // there.
    setFont(style.font);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    applyColors();
    // `this` as the context object ends the connection together with the block.
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this, [this] { applyColors(); });
}

void KavPlainTextBlock::setText(const QString &text)
{
    // Returning early for unchanged text keeps the user's selection, which setPlainText would
    // drop.
    if (text == toPlainText())
        return;
    setPlainText(text);
    // setPlainText starts from fresh paragraphs, which lack the line height and alignment merged
    // before.
    applyFormat();
    updateGeometry();
}

void KavPlainTextBlock::setCentered(bool centered)
{
    centered_ = centered;
    applyFormat();
}

void KavPlainTextBlock::setSelectable(bool selectable)
{
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       : Qt::NoTextInteraction);
    // Focus lets the keyboard extend and copy the selection; ClickFocus gives that without adding
    // a Tab stop.
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    setContextMenuPolicy(selectable ? Qt::DefaultContextMenu : Qt::NoContextMenu);
    viewport()->setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
}

void KavPlainTextBlock::applyFormat()
{
    QTextBlockFormat format;
    // A fixed height in pixels, independent of the font's own line spacing: 12 px text with a
    // factor of 1.6 gets lines of 19.2 px.
    format.setLineHeight(font().pixelSize() * lineHeight_, QTextBlockFormat::FixedHeight);
    format.setAlignment(centered_ ? Qt::AlignHCenter : Qt::AlignLeft);
    QTextCursor cursor(document());
    // Each line feed starts a new block, so the whole document is selected for the format to reach
    // all of them.
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
    updateGeometry();
}

void KavPlainTextBlock::applyColors()
{
    QPalette palette = this->palette();
    // token_ is a pointer to a member, resolved against the current colours on each call, which is
    // how a new theme takes effect.
    palette.setColor(QPalette::Text, kav().*token_);
    palette.setColor(QPalette::Base, kav().clear);
    palette.setColor(QPalette::Highlight, kav().selectedBg);
    palette.setColor(QPalette::HighlightedText, kav().text);
    setPalette(palette);
    viewport()->update();
}

int KavPlainTextBlock::heightForWidth(int width) const
{
    // Measures a clone, since setting the width on the live document would lay out the visible
    // text again. The width is raised to at least 1 because a negative one would turn wrapping
    // off.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setTextWidth(qMax(1, width));
    return int(std::ceil(copy->size().height()));
}

QSize KavPlainTextBlock::sizeHint() const
{
    // The natural width of the longest line, kept modest so a long text wraps instead of
    // widening whatever holds it.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    // A width of -1 turns wrapping off, so idealWidth reports the longest line. A line of 290.4 px
    // then gives 291, one of 500 px is held to 320, and the height is computed for that final
    // width.
    copy->setTextWidth(-1);
    const int width = qBound(1, int(std::ceil(copy->idealWidth())), kPreferredWidth);
    return {width, heightForWidth(width)};
}

QSize KavPlainTextBlock::minimumSizeHint() const
{
    // Lets a layout shrink the block below the minimum QTextEdit would ask for by itself.
    return {0, 0};
}

void KavPlainTextBlock::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    // A new width can change the number of wrapped lines. The layout is asked again only while the
    // height is off, so the exchange stops once the two match.
    const int wanted = heightForWidth(width());
    if (wanted != height())
        updateGeometry();
}

// ---- labels and glyphs ---------------------------------------------------------------------------

KavElidedLabel::KavElidedLabel(const KavTextStyle &style, QColor KavColors::*token, QWidget *parent)
    : QWidget(parent), style_(style), token_(token)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    kavRepaintOnThemeChange(this);
}

void KavElidedLabel::setText(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    updateGeometry();
    update();
}

QString KavElidedLabel::shownText() const
{
    // Cut from the full text at the current width each time, so a label that grows shows more
    // again.
    return QFontMetricsF(style_.font).elidedText(text_, Qt::ElideRight, width());
}

QSize KavElidedLabel::sizeHint() const
{
    const QFontMetricsF metrics(style_.font);
    return {int(std::ceil(metrics.horizontalAdvance(text_))), int(std::ceil(style_.lineHeightPx()))};
}

QSize KavElidedLabel::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the label and leave the rest to the ellipsis; the height
    // stays one full line.
    return {0, int(std::ceil(style_.lineHeightPx()))};
}

void KavElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(style_.font);
    p.setPen(kav().*token_);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

KavGlyphView::KavGlyphView(const QString &glyph, int size, qreal stroke, QColor KavColors::*token, QWidget *parent)
    : QWidget(parent), glyph_(glyph), stroke_(stroke), token_(token)
{
    setFixedSize(size, size);
    // Clicks and hover pass through to the widget beneath, so a glyph does not block its parent.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    kavRepaintOnThemeChange(this);
}

void KavGlyphView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    KavIcons::instance().paint(p, QRectF(rect()), glyph_, kav().*token_, stroke_);
}

} // namespace varnel::ui
