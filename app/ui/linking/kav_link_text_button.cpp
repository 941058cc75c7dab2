/*
 * Sizes and paints a flat button with an optional icon, at a scale that shrinks font, padding,
 * icon and height together. sizeHint() and paintEvent() use the same font and the same scaled
 * metrics, so the content fits exactly at the hinted width and is elided below it.
 */
#include "varnel/ui/linking/kav_link_text_button.h"

#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/linking/kav_linking_metrics.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace varnel::ui {

using LM = KavLinkScreenMetrics;

KavLinkTextButton::KavLinkTextButton(const QString &label, const QString &icon, QWidget *parent)
    : KavPaintedButton(parent), icon_(icon)
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    labelFont_ = KavType::sansStyle({.size = LM::kButtonPx, .weight = KavWeight::semibold}).font;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void KavLinkTextButton::setScale(qreal scale)
{
    // An unchanged scale returns early, which avoids a needless layout pass when callers set it
    // repeatedly.
    if (qFuzzyCompare(scale, scale_))
        return;
    scale_ = scale;
    labelFont_ = KavType::sansStyle({.size = LM::kButtonPx * scale, .weight = KavWeight::semibold}).font;
    // Layouts cache size hints, so they must be told that this one changed; update() alone would
    // only repaint at the old size.
    updateGeometry();
    update();
}

QSize KavLinkTextButton::sizeHint() const
{
    // At full scale a 100 px label with an icon needs 100 + 24 + 26 = 150 px.
    qreal width = QFontMetricsF(labelFont_).horizontalAdvance(text()) + 2 * LM::kButtonPadH * scale_;
    if (!icon_.isEmpty())
        width += (LM::kButtonIcon + LM::kButtonIconGap) * scale_;
    return QSize(int(std::ceil(width)), int(std::lround(LM::kButtonHeight * scale_)));
}

void KavLinkTextButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The label and icon stay centred however wide the layout makes the button; the tint and
    // ring hug them.
    const QSize hint = sizeHint();
    // With a hint of 150, a 300 px wide button gets a box from 75 to 225; at 120 px the box is the
    // whole width.
    const QRectF box(QPointF((width() - std::min(hint.width(), width())) / 2.0, 0),
                     QSizeF(std::min(hint.width(), width()), height()));
    if (isOver() || isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? c.pressedBg : c.hoverTint);
        painter.drawRoundedRect(box, LM::kButtonRadius, LM::kButtonRadius);
    }
    if (hasFocus()) {
        painter.setPen(QPen(c.accent, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), LM::kButtonRadius, LM::kButtonRadius);
    }
    const QColor ink = kavIsDark() ? c.accent : c.heading;
    const qreal pad = LM::kButtonPadH * scale_;
    const qreal icon = LM::kButtonIcon * scale_;
    qreal x = box.left() + pad;
    if (!icon_.isEmpty()) {
        const QRectF glyph(x, box.center().y() - icon / 2, icon, icon);
        paintKavIcon(painter, icon_, glyph, ink, LM::kButtonIconStroke);
        x += icon + LM::kButtonIconGap * scale_;
    }
    painter.setPen(ink);
    painter.setFont(labelFont_);
    // Space left for the label after icon and padding. In the 75 to 225 box the text starts at
    // 113, leaving 225 - 12 - 113 = 100 px; a narrower box leaves less and the label ends in an
    // ellipsis.
    const qreal room = box.right() - pad - x;
    painter.drawText(QRectF(x, box.top(), room, box.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     QFontMetricsF(labelFont_).elidedText(text(), Qt::ElideRight, room));
}

} // namespace varnel::ui
