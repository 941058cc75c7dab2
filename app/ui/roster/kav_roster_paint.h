#pragma once
// Painting of the roster's rows and group heads: free functions over a QPainter and a value, the
// colours read from the palette in effect. The tree lays the boxes out; these only fill them.

#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/roster/kav_conv_row.h"

#include <QPainter>
#include <QRectF>

namespace varnel::ui {

// The height every conversation row takes: the padding around the taller of the avatar and the
// two text lines, never below the row's minimum.
int kavConvRowHeight();

struct ConvRowPaint {
    bool hovered = false;
    bool dark = false;
};
// The row inside `box` (its margins already taken off).
void paintConvRow(QPainter &painter, const QRectF &box, const RosterRowView &view, const ConvRowPaint &state,
                  const KavColors &c);

// An emoji alone in `box`, in the painter's font and pen, exactly where
// QPainter::drawText(box, Qt::AlignCenter | Qt::TextSingleLine, emoji) puts it; laid out once
// per emoji and font.
void paintRosterEmoji(QPainter &painter, const QRectF &box, const QString &emoji);

// Where the parts of a row sit, for hit tests (tool tips) and the unread badge.
QRectF convRowAvatarRect(const QRectF &box);
QRectF convRowBadgeRect(const QRectF &box);
QRectF convRowInlineStatusRect(const QRectF &box, const RosterRowView &view);

// The row's avatar as a value, so its rules can be checked without pixels.
struct RosterAvatarLook {
    QString text; // the initial, or empty when a glyph is drawn
    QString glyph;
    QColor fill;
    QColor border;
    QColor ink;
    bool gradient = false;
    bool operator==(const RosterAvatarLook &) const = default;
};
RosterAvatarLook rosterAvatarLook(const RosterRowView &view, const KavColors &c);

// The framed box of a group, like the look's section frame. A frame is as tall as its rows; only
// the part that meets `shown` (when given) is filled, with the fill still graded over the whole.
void paintTreeGroupFrame(QPainter &painter, const QRectF &frame, const KavColors &c, bool dark,
                         const QRectF &shown = {});
int kavTreeHeadHeight();
void paintTreeGroupHead(QPainter &painter, const QRectF &head, const QString &title, int count, bool collapsed,
                        bool hovered, const KavColors &c);

} // namespace varnel::ui
