#pragma once
// Painting pieces the link-preview card and its placeholder share: the box with its border,
// the strip path with rounded top corners, and text cut to a number of lines with an ellipsis.
// Text is always drawn as plain text.

#include "varnel/ui/kit/kav_type.h"

#include <QPainterPath>
#include <QRectF>
#include <QStringList>

class QPainter;

namespace varnel::ui {

struct LinkPreviewBoxColors;

// The lines `text` takes at `width`, at most `maxLines`; the last one ends with an ellipsis when
// text is left over. Hard line breaks in the text count.
QStringList clampedLines(const QString &text, const QFont &font, qreal width, int maxLines);
// One line, ended with an ellipsis when it does not fit.
QString siteLine(const QString &text, const QFont &font, qreal width);
// Draws the lines from `top`, one line height of `style` each, text centred in its line.
void drawPreviewLines(QPainter &p, const QStringList &lines, const KavTextStyle &style, const QColor &color, qreal left,
                      qreal top);

// A rectangle whose top corners are rounded and bottom corners square.
QPainterPath topRoundedPath(const QRectF &rect, qreal radius);
// The card's box: background, 1 px border, rounded corners.
void paintLinkPreviewBox(QPainter &p, const QRectF &box, const LinkPreviewBoxColors &colors);

} // namespace varnel::ui
