#pragma once
// Painting shared by many widgets, as free functions over a painter and a box: the card (a
// 1 px border on elevated ground), an elided title over a subtitle, and the two dividers of a
// message list (the day over a dotted rule, "New messages" between two rules). Each reads the
// palette in effect when it paints, so callers follow a theme change by repainting. GUI thread.

#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_type.h"

#include <QList>
#include <QPair>
#include <QRectF>
#include <QString>

class QPainter;

namespace varnel::ui {

// A card: `ground` inside a `borderWidth` line of `border`, drawn inside `box` with `radius`.
struct KavCardArgs {
    QColor KavColors::*border = &KavColors::border;
    QColor KavColors::*ground = &KavColors::bgElevated;
    qreal borderWidth = 1;
};
void paintKavCard(QPainter &painter, const QRectF &box, qreal radius, const KavCardArgs &args = {});

// A title over a subtitle, each on one line cut with an ellipsis to the box's width, the pair
// centred on the box's height. An empty subtitle takes no line unless `reserveSubtitle`.
struct KavTwoLines {
    QString title;
    KavTextStyle titleStyle;
    QColor titleColor;
    QString subtitle;
    KavTextStyle subtitleStyle;
    QColor subtitleColor;
    bool reserveSubtitle = false;
};
void paintTwoLines(QPainter &painter, const QRectF &box, const KavTwoLines &lines);

struct KavDividerMetrics {
    static constexpr qreal kDash = 2;
    static constexpr qreal kDashPeriod = 5;
    static constexpr qreal kDayHeight = 40;
    static constexpr qreal kDayPadV = 12;
    static constexpr qreal kDayRuleTop = 9;
    static constexpr qreal kLabelSize = 11;
    static constexpr qreal kLabelPad = 8;
    static constexpr qreal kNewHeight = 32;
    static constexpr qreal kNewPadH = 16;
    static constexpr qreal kNewPadV = 8;
    static constexpr int kSpotlightMs = 2000;
    static constexpr qreal kSpotlightHold = 0.72;
    static constexpr qreal kSpotlightAlpha = 0.32;
    static constexpr int kFlashMs = 420;
    static constexpr qreal kFlashPeak = 0.25;
    static constexpr qreal kFlashAlpha = 0.22;
    static constexpr qreal kHighlightRadius = 8;
};

// The dashes of a dotted rule `width` wide: 2 px every 5 px from the left edge, the last one
// cut at the edge.
QList<QPair<qreal, qreal>> dottedRuleDashes(qreal width);
void paintDottedRule(QPainter &painter, const QPointF &start, qreal width, const QColor &color);

// The label style of both dividers.
KavTextStyle kavDividerLabelStyle();
// The day divider in `box` (kDayHeight tall): a dotted rule broken by the label on the surface.
void paintKavDayDivider(QPainter &painter, const QRectF &box, const QString &label);
// Where the label's fill interrupts the day divider's rule in `box`.
QRectF kavDayDividerLabelRect(const QRectF &box, const QString &label);
// The "New messages" divider in `box`: the label between two dotted rules at its middle.
void paintKavNewMessagesDivider(QPainter &painter, const QRectF &box, const QString &label);

} // namespace varnel::ui
