/*
 * Works out line, label and dash positions from the caller's box and draws them straight onto the
 * caller's painter. Both dividers take their label width, font and dashes from the same helpers,
 * so the gap measured for a label matches the text drawn in it. Every public painter restores the
 * painter's state before it returns.
 */
#include "varnel/ui/kit/kav_painting.h"

#include "varnel/ui/kit/kav_theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace varnel::ui {

namespace {

using M = KavDividerMetrics;

qreal labelWidth(const QString &label)
{
    return QFontMetricsF(kavDividerLabelStyle().font).horizontalAdvance(label);
}

// Leaves its font and pen set on the painter, so the caller must save and restore around it.
void paintElided(QPainter &painter, const QRectF &line, const QString &text, const KavTextStyle &style,
                 const QColor &color)
{
    painter.setFont(style.font);
    painter.setPen(color);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(style.font).elidedText(text, Qt::ElideRight, line.width()));
}

} // namespace

void paintKavCard(QPainter &painter, const QRectF &box, qreal radius, const KavCardArgs &args)
{
    const KavColors &c = kav();
    // A pen straddles its path, so the path is inset by half the border: at width 1 a box from 0
    // to 100 gets a path from 0.5 to 99.5, and the stroke stays inside the box.
    const qreal half = args.borderWidth / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(c.*args.border, args.borderWidth));
    painter.setBrush(c.*args.ground);
    painter.drawRoundedRect(box.adjusted(half, half, -half, -half), radius, radius);
    painter.restore();
}

void paintTwoLines(QPainter &painter, const QRectF &box, const KavTwoLines &lines)
{
    const bool second = lines.reserveSubtitle || !lines.subtitle.isEmpty();
    const qreal titleHeight = lines.titleStyle.lineHeightPx();
    const qreal total = titleHeight + (second ? lines.subtitleStyle.lineHeightPx() : 0);
    // With line heights 20 and 16 in a box 48 tall, the pair starts 6 down; a title alone starts
    // 14 down. Lines taller than the box overflow it equally above and below.
    const qreal top = box.top() + (box.height() - total) / 2;
    painter.save();
    paintElided(painter, QRectF(box.left(), top, box.width(), titleHeight), lines.title, lines.titleStyle,
                lines.titleColor);
    if (second)
        paintElided(painter, QRectF(box.left(), top + titleHeight, box.width(), lines.subtitleStyle.lineHeightPx()),
                    lines.subtitle, lines.subtitleStyle, lines.subtitleColor);
    painter.restore();
}

// Each pair is a start and an end, not a length: width 11 gives (0, 2), (5, 7), (10, 11). A zero
// or negative width gives none.
QList<QPair<qreal, qreal>> dottedRuleDashes(qreal width)
{
    QList<QPair<qreal, qreal>> dashes;
    for (qreal x = 0; x < width; x += M::kDashPeriod)
        dashes.append({x, qMin(x + M::kDash, width)});
    return dashes;
}

void paintDottedRule(QPainter &painter, const QPointF &start, qreal width, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // One pixel row under the line's y, so the rule is crisp at whole coordinates.
    for (const auto &dash : dottedRuleDashes(width))
        painter.fillRect(QRectF(start.x() + dash.first, start.y(), dash.second - dash.first, 1), color);
    painter.restore();
}

KavTextStyle kavDividerLabelStyle()
{
    return KavType::sansStyle({.size = M::kLabelSize});
}

QRectF kavDayDividerLabelRect(const QRectF &box, const QString &label)
{
    const qreal width = labelWidth(label) + 2 * M::kLabelPad;
    const qreal line = kavDividerLabelStyle().lineHeightPx();
    const qreal ruleY = box.top() + M::kDayPadV + M::kDayRuleTop;
    // Centred on the rule's y, which is 12 + 9 = 21 below the box's top.
    return QRectF(box.left() + (box.width() - width) / 2, ruleY - line / 2, width, line);
}

void paintKavDayDivider(QPainter &painter, const QRectF &box, const QString &label)
{
    const KavColors &c = kav();
    painter.save();
    paintDottedRule(painter, QPointF(box.left(), box.top() + M::kDayPadV + M::kDayRuleTop), box.width(),
                    c.borderStrong);
    const QRectF fill = kavDayDividerLabelRect(box, label);
    // Must follow the rule, which runs the full width: this fill is what opens the gap for the
    // label.
    painter.fillRect(fill, c.surface);
    painter.setFont(kavDividerLabelStyle().font);
    painter.setPen(c.textMuted);
    painter.drawText(fill, Qt::AlignCenter, label);
    painter.restore();
}

void paintKavNewMessagesDivider(QPainter &painter, const QRectF &box, const QString &label)
{
    const KavColors &c = kav();
    const qreal text = labelWidth(label) + 2 * M::kLabelPad;
    // A box 320 wide with a padded label of 100 leaves 188, so 94 for each rule. A label too wide
    // leaves 0 and no rules are drawn.
    const qreal free = qMax<qreal>(0, box.width() - 2 * M::kNewPadH - text);
    const qreal y = box.top() + std::round(box.height() / 2.0);
    const qreal left = box.left() + M::kNewPadH;
    painter.save();
    paintDottedRule(painter, QPointF(left, y), free / 2, c.borderStrong);
    paintDottedRule(painter, QPointF(left + free / 2 + text, y), free / 2, c.borderStrong);
    painter.setFont(kavDividerLabelStyle().font);
    painter.setPen(c.secondary);
    painter.drawText(QRectF(left + free / 2, box.top() + M::kNewPadV, text, box.height() - 2 * M::kNewPadV),
                     Qt::AlignCenter, label);
    painter.restore();
}

} // namespace varnel::ui
