/*
 * Draws a fixed-size square button from its current state: the setters store a value and ask for a
 * repaint, and paintEvent picks the fill and glyph colour anew each time.
 */
#include "varnel/ui/controls/kav_composer_icon_button.h"

#include "varnel/ui/controls/kav_controls_metrics.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QPainter>

namespace varnel::ui {

using BM = KavIconButtonMetrics;

KavComposerIconButton::KavComposerIconButton(QString glyph, const QString &tooltip, int box, int glyphSize,
                                             QWidget *parent)
    : KavPaintedButton(parent), glyph_(std::move(glyph)), box_(box), glyphSize_(glyphSize)
{
    setTooltipText(tooltip);
    setFixedSize(box, box);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches it; a click leaves the focus in the text being typed.
    setFocusPolicy(Qt::TabFocus);
}

void KavComposerIconButton::setTooltipText(const QString &tooltip)
{
    // Qt tooltips detect rich text by themselves; escaping makes a hint such as "<b>" appear as
    // typed.
    setToolTip(tooltip.toHtmlEscaped());
}

void KavComposerIconButton::setActive(bool active)
{
    if (active_ != active) {
        active_ = active;
        update();
    }
}

void KavComposerIconButton::setGlyph(const QString &glyph)
{
    glyph_ = glyph;
    update();
}

void KavComposerIconButton::setGlyphColor(std::function<QColor()> color)
{
    glyphColor_ = std::move(color);
    update();
}

void KavComposerIconButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = active_ ? c.hoverTint : isOver() ? c.pressedBg : QColor(Qt::transparent);
    if (fill.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(rect(), BM::kRadius, BM::kRadius);
    }
    // Active wins over hover, and hover over the resting colour. glyphColor_ is called at each
    // paint, so its result may change between paints; when unset, the default colour is used.
    const QColor glyph = active_ ? c.accent : isOver() ? c.text : glyphColor_ ? glyphColor_() : c.textSecondary;
    const QRectF box((width() - glyphSize_) / 2.0, (height() - glyphSize_) / 2.0, glyphSize_, glyphSize_);
    // Set after the fill is drawn, so only the glyph fades on a disabled button.
    if (!isEnabled())
        p.setOpacity(BM::kDisabledOpacity);
    KavIcons::instance().paint(p, box, glyph_, glyph);
}

} // namespace varnel::ui
