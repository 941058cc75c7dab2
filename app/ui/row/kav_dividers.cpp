#include "varnel/ui/row/kav_dividers.h"

#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/row/kav_row_metrics.h"

#include <QFontMetricsF>
#include <QPainter>

namespace varnel::ui {

namespace {

using M = KavDividerMetrics;

const UiText kNewMessages{"New messages", "Новые сообщения", "Нові повідомлення"};

KavTextStyle labelStyle()
{
    return KavType::sansStyle({.size = M::kLabelSize});
}

qreal labelWidth(const QString &label)
{
    return QFontMetricsF(labelStyle().font).horizontalAdvance(label);
}

} // namespace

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

qreal searchSpotlightStrength(qreal t)
{
    if (t < M::kSpotlightHold)
        return 1;
    return qBound<qreal>(0, (1 - t) / (1 - M::kSpotlightHold), 1);
}

qreal editFlashStrength(qreal t)
{
    if (t < M::kFlashPeak)
        return qBound<qreal>(0, t / M::kFlashPeak, 1);
    return qBound<qreal>(0, (1 - t) / (1 - M::kFlashPeak), 1);
}

KavDayDivider::KavDayDivider(const QString &label, QWidget *parent) : QWidget(parent), label_(label)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    kavRepaintOnThemeChange(this);
}

void KavDayDivider::setLabel(const QString &label)
{
    label_ = label;
    update();
}

QSize KavDayDivider::sizeHint() const
{
    return {int(std::ceil(labelWidth(label_) + 2 * M::kLabelPad)), int(M::kDayHeight)};
}

QRectF KavDayDivider::labelRect() const
{
    const qreal width = labelWidth(label_) + 2 * M::kLabelPad;
    const qreal line = labelStyle().lineHeightPx();
    const qreal ruleY = M::kDayPadV + M::kDayRuleTop;
    return QRectF((this->width() - width) / 2, ruleY - line / 2, width, line);
}

void KavDayDivider::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    paintDottedRule(p, QPointF(0, M::kDayPadV + M::kDayRuleTop), width(), c.borderStrong);
    const QRectF box = labelRect();
    p.fillRect(box, c.surface);
    p.setFont(labelStyle().font);
    p.setPen(c.textMuted);
    p.drawText(box, Qt::AlignCenter, label_);
}

KavNewMessagesDivider::KavNewMessagesDivider(UiLanguage language, QWidget *parent)
    : QWidget(parent), label_(kNewMessages.in(language))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    kavRepaintOnThemeChange(this);
}

QSize KavNewMessagesDivider::sizeHint() const
{
    return {int(std::ceil(labelWidth(label_) + 2 * (M::kLabelPad + M::kNewPadH))), int(M::kNewHeight)};
}

void KavNewMessagesDivider::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    const qreal label = labelWidth(label_) + 2 * M::kLabelPad;
    const qreal free = qMax<qreal>(0, width() - 2 * M::kNewPadH - label);
    const qreal y = std::round(height() / 2.0);
    paintDottedRule(p, QPointF(M::kNewPadH, y), free / 2, c.borderStrong);
    paintDottedRule(p, QPointF(M::kNewPadH + free / 2 + label, y), free / 2, c.borderStrong);
    p.setFont(labelStyle().font);
    p.setPen(c.secondary);
    p.drawText(QRectF(M::kNewPadH + free / 2, M::kNewPadV, label, height() - 2 * M::kNewPadV), Qt::AlignCenter, label_);
}

KavRowHighlight::KavRowHighlight(QWidget *child, int durationMs, const QEasingCurve &curve, qreal alpha,
                                 qreal (*strength)(qreal), QWidget *parent)
    : QWidget(parent), child_(child), animation_(durationMs, curve), alpha_(alpha), strengthOf_(strength)
{
    if (child_)
        child_->setParent(this);
    setSizePolicy(child_ ? child_->sizePolicy() : sizePolicy());
    kavRepaintOnThemeChange(this);
    connect(&animation_, &KavAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&animation_, &KavAnimation::finished, this, qOverload<>(&QWidget::update));
    // Runs once, from when the row is wrapped; a wrapper that stays in place does not restart.
    animation_.start();
}

qreal KavRowHighlight::strength() const
{
    return strengthOf_(animation_.value());
}

QSize KavRowHighlight::sizeHint() const
{
    return child_ ? child_->sizeHint() : QSize();
}

bool KavRowHighlight::hasHeightForWidth() const
{
    return child_ && child_->hasHeightForWidth();
}

int KavRowHighlight::heightForWidth(int width) const
{
    return child_ ? child_->heightForWidth(width) : -1;
}

void KavRowHighlight::resizeEvent(QResizeEvent *)
{
    if (child_)
        child_->setGeometry(rect());
}

void KavRowHighlight::paintEvent(QPaintEvent *)
{
    const qreal f = strength();
    if (f <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(KavColors::withOpacity(kav().accent, alpha_ * f));
    p.drawRoundedRect(QRectF(rect()), M::kHighlightRadius, M::kHighlightRadius);
}

KavSearchSpotlight::KavSearchSpotlight(QWidget *child, QWidget *parent)
    : KavRowHighlight(child, M::kSpotlightMs, QEasingCurve(QEasingCurve::Linear), M::kSpotlightAlpha,
                      &searchSpotlightStrength, parent)
{
}

KavEditFlash::KavEditFlash(QWidget *child, QWidget *parent)
    : KavRowHighlight(child, M::kFlashMs, KavCurves::easeOut(), M::kFlashAlpha, &editFlashStrength, parent)
{
}

} // namespace varnel::ui
