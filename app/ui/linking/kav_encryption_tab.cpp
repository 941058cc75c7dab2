/*
 * Measures and paints a fixed-size outline button. The constructor sets a bold font on the widget,
 * and both sizeHint() and paintEvent() read it back, so the measured label is the one drawn.
 * Colours are looked up at each paint, and a theme change triggers a repaint.
 */
#include "varnel/ui/linking/kav_encryption_tab.h"

#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/linking/kav_linking_metrics.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace varnel::ui {

using EM = KavEncryptionTabMetrics;

KavOptionsOutlineButton::KavOptionsOutlineButton(const QString &label, QWidget *parent) : KavPaintedButton(parent)
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(KavType::sansStyle({.size = EM::kButtonPx, .weight = KavWeight::bold}).font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    kavRepaintOnThemeChange(this);
}

QSize KavOptionsOutlineButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Rounded up so a fractional text width is never cut: a label of 80.3 px gives 80.3 + 28 =
    // 108.3, hence 109.
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()) + 2 * EM::kButtonPadH)),
                 int(std::ceil(metrics.height() + 2 * EM::kButtonPadV)));
}

void KavOptionsOutlineButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the 1 px border, so the stroke stays inside the widget and falls on whole pixels.
    const qreal inset = EM::kButtonBorder / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(hasFocus() ? c.accent : c.border, EM::kButtonBorder));
    painter.setBrush(isDown() ? c.pressedBg : c.bgElevated);
    painter.drawRoundedRect(box, EM::kButtonRadius, EM::kButtonRadius);
    // The tint is a second pass over the fill and the border; a pressed button skips it and shows
    // pressedBg alone.
    if (isOver() && !isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(c.hoverTint);
        painter.drawRoundedRect(box, EM::kButtonRadius, EM::kButtonRadius);
    }
    painter.setPen(c.text);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace varnel::ui
