/*
 * Draws the soft shadow and the frame shared by popups, and passes icons on to the kit.
 * paintKavPopupFrameShadow() picks the theme's shadow values, fills in the colour and hands them
 * to paintKavShadow(), which layers rounded rectangles. kavPopupFrameExtent() is computed from the
 * same values, so the room a holder leaves stays in step with what is painted.
 */
#include "varnel/ui/controls/kav_controls_paint.h"

#include "varnel/ui/controls/kav_controls_metrics.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_painting.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QPainterPath>

namespace varnel::ui {

namespace {

using P = KavPopupMetrics;
constexpr qreal kFrameRadius = P::kFrameRadius;
constexpr qreal kFrameBorderOpacity = P::kFrameBorderOpacity;
constexpr qreal kDarkFrameShadowOpacity = P::kDarkShadowOpacity;
// The colour is left unset because it depends on the theme at paint time; the extent needs only
// the geometry.
const KavShadow kDarkFrameShadow{QColor(), QPointF(0, P::kDarkShadowOffset), P::kDarkShadowBlur, 0};
const KavShadow kLightFrameShadow{QColor(), QPointF(0, P::kLightShadowOffset), P::kLightShadowBlur, 0};

} // namespace

// Half the blur lies outside the box, and the larger offset is granted on all sides: 24 / 2 + 0 +
// 8 = 20 for the dark frame, 14 / 2 + 0 + 4 = 11 for the light one.
qreal kavShadowExtent(const KavShadow &shadow)
{
    return shadow.blurRadius / 2 + shadow.spread + std::max(std::abs(shadow.offset.x()), std::abs(shadow.offset.y()));
}

void paintKavShadow(QPainter &painter, const QRectF &box, qreal radius, const KavShadow &shadow)
{
    if (shadow.color.alpha() == 0)
        return;
    painter.save();
    painter.setPen(Qt::NoPen);
    const QRectF base =
        box.translated(shadow.offset).adjusted(-shadow.spread, -shadow.spread, shadow.spread, shadow.spread);
    // A blurred edge as a stack of rounded rectangles from the outer end of the blur to its inner
    // end, each adding an equal share of the colour: close to a Gaussian at these small radii.
    const int layers = std::clamp(int(std::ceil(shadow.blurRadius)), 1, 12);
    const qreal reach = shadow.blurRadius / 2;
    QColor layer = shadow.color;
    if (layers > 1)
        layer.setAlphaF(shadow.color.alphaF() / layers);
    painter.setBrush(layer);
    for (int i = 0; i < layers; ++i) {
        // With a blur of 14 there are 12 layers, and grow runs from 7 down to -7 in steps of about
        // 1.27. A single layer gets 0, which avoids a division by zero.
        const qreal grow = layers > 1 ? reach - i * (2 * reach / (layers - 1)) : 0;
        const QRectF ring = base.adjusted(-grow, -grow, grow, grow);
        const qreal r = std::max<qreal>(0, radius + grow);
        painter.drawRoundedRect(ring, r, r);
    }
    painter.restore();
}

void paintKavIcon(QPainter &painter, const QString &name, const QRectF &box, const QColor &color, qreal strokeWidth)
{
    KavIcons::instance().paint(painter, box, name, color, strokeWidth);
}

// The larger of both themes, so a theme change needs no new layout.
qreal kavPopupFrameExtent()
{
    return std::max(kavShadowExtent(kDarkFrameShadow), kavShadowExtent(kLightFrameShadow));
}

void paintKavPopupFrameShadow(QPainter &painter, const QRectF &frame)
{
    const KavColors &c = kav();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (kavIsDark()) {
        KavShadow shadow = kDarkFrameShadow;
        shadow.color = KavShadow::ink(kDarkFrameShadowOpacity);
        paintKavShadow(painter, frame, kFrameRadius, shadow);
    } else {
        KavShadow shadow = kLightFrameShadow;
        shadow.color = KavColors::windowShadow().color;
        paintKavShadow(painter, frame, kFrameRadius, shadow);
        // Without blur and with a spread of 1 this is a single layer that shows as a thin line
        // around the frame.
        paintKavShadow(painter, frame, kFrameRadius,
                       {KavColors::withOpacity(c.border, kFrameBorderOpacity), QPointF(), 0, 1});
    }
    painter.restore();
}

void paintKavPopupFrame(QPainter &painter, const QRectF &frame)
{
    paintKavCard(painter, frame, kFrameRadius);
}

} // namespace varnel::ui
