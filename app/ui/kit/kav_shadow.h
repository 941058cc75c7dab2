#pragma once
// A soft shadow under a rectangle, painted from a nine-slice picture that is blurred once per
// look and kept. A QGraphicsDropShadowEffect on a widget that holds others re-renders and
// re-blurs the whole widget whenever any child repaints (a message row, a caret, a spinner),
// which on a full window costs milliseconds per frame; this costs a few pixmap copies.
// GUI thread.

#include "varnel/ui/kit/kav_colors.h"

#include <QRect>

class QPainter;

namespace varnel::ui {

// Paints `shadow` (colour, offset, blur radius; spread is ignored) for a box at `box`. The box's
// own area is covered too: the caller paints the box over it.
void paintKavShadow(QPainter &painter, const QRect &box, const KavShadow &shadow);

} // namespace varnel::ui
