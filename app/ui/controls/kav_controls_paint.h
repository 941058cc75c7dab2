#pragma once
// Painting shared by the controls: soft shadows, the glossy highlight, line icons and the
// popup frame. Free functions over a QPainter, colours always from the palette.

#include "varnel/ui/kit/kav_colors.h"

#include <QPainter>
#include <QRectF>
#include <QString>

namespace varnel::ui {

// A box shadow of a rounded rectangle: the colour spread by `spread`, moved by the offset and
// softened over the blur radius.
void paintKavShadow(QPainter &painter, const QRectF &box, qreal radius, const KavShadow &shadow);
// The room a shadow needs around its box on every side.
qreal kavShadowExtent(const KavShadow &shadow);

// A line icon of the kit's set, drawn as an outline in `color`.
void paintKavIcon(QPainter &painter, const QString &name, const QRectF &box, const QColor &color, qreal strokeWidth);

// The frame of popups and menus: elevated fill, border and radius; its shadow, in the theme's
// look, is painted by whatever holds the frame, in the room kavPopupFrameExtent() gives around it.
void paintKavPopupFrame(QPainter &painter, const QRectF &frame);
void paintKavPopupFrameShadow(QPainter &painter, const QRectF &frame);
qreal kavPopupFrameExtent();

// A widget that sets this property to true is a framed popup body: its holder paints the frame's
// shadow around it.
inline constexpr const char *kKavFramedBody = "kavFramedBody";

} // namespace varnel::ui
