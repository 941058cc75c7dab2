/*
 * Paints the day and new-messages dividers of a message list, and provides a wrapper that lights
 * up the row inside it for a short time. The dividers hold a label and leave the drawing to shared
 * paint functions. The wrapper starts its animation in its constructor, repaints on each new value
 * and turns the progress into a fill opacity through the strength function its subclass passes in.
 * At the end it emits ended() and stays in place around its child.
 */
#include "varnel/ui/row/kav_dividers.h"

#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/row/kav_row_metrics.h"
#include "varnel/ui/row/row_texts.h"

#include <QFontMetricsF>
#include <QPainter>

namespace varnel::ui {

namespace {

using namespace row_text;

using DM = KavDividerMetrics;

qreal labelWidth(const QString &label)
{
    return QFontMetricsF(kavDividerLabelStyle().font).horizontalAdvance(label);
}

} // namespace

qreal searchSpotlightStrength(qreal t)
{
    if (t < DM::kSpotlightHold)
        return 1;
    return qBound<qreal>(0, (1 - t) / (1 - DM::kSpotlightHold), 1);
}

// Climbs in a straight line to 1 at the peak, then falls in another to 0 at t = 1; the bounds hold
// the result in 0..1 if t runs outside.
qreal editFlashStrength(qreal t)
{
    if (t < DM::kFlashPeak)
        return qBound<qreal>(0, t / DM::kFlashPeak, 1);
    return qBound<qreal>(0, (1 - t) / (1 - DM::kFlashPeak), 1);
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
    return {int(std::ceil(labelWidth(label_) + 2 * DM::kLabelPad)), int(DM::kDayHeight)};
}

QRectF KavDayDivider::labelRect() const
{
    return kavDayDividerLabelRect(QRectF(rect()), label_);
}

void KavDayDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintKavDayDivider(p, QRectF(rect()), label_);
}

// The label is looked up once here and has no setter, so another language needs a new divider.
KavNewMessagesDivider::KavNewMessagesDivider(UiLanguage language, QWidget *parent)
    : QWidget(parent), label_(kNewMessages.in(language))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    kavRepaintOnThemeChange(this);
}

QSize KavNewMessagesDivider::sizeHint() const
{
    return {int(std::ceil(labelWidth(label_) + 2 * (DM::kLabelPad + DM::kNewPadH))), int(DM::kNewHeight)};
}

void KavNewMessagesDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintKavNewMessagesDivider(p, QRectF(rect()), label_);
}

KavRowHighlight::KavRowHighlight(QWidget *child, int durationMs, const QEasingCurve &curve, qreal alpha,
                                 qreal (*strength)(qreal), QWidget *parent)
    : QWidget(parent), child_(child), animation_(durationMs, curve), alpha_(alpha), strengthOf_(strength)
{
    // The wrapper becomes the child's Qt parent and so deletes it with itself. A null child is
    // allowed and leaves just the fill.
    if (child_)
        child_->setParent(this);
    // Takes over the child's policy so that a layout treats the wrapped row like the bare one.
    setSizePolicy(child_ ? child_->sizePolicy() : sizePolicy());
    kavRepaintOnThemeChange(this);
    connect(&animation_, &KavAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&animation_, &KavAnimation::finished, this, [this] {
        update();
        emit ended();
    });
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

// Qt paints a parent before its children, so the fill lies behind the row.
void KavRowHighlight::paintEvent(QPaintEvent *)
{
    const qreal f = strength();
    if (f <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(KavColors::withOpacity(kav().accent, alpha_ * f));
    p.drawRoundedRect(QRectF(rect()), DM::kHighlightRadius, DM::kHighlightRadius);
}

// The linear curve makes t plain elapsed time, so the hold lasts its exact share of the duration.
KavSearchSpotlight::KavSearchSpotlight(QWidget *child, QWidget *parent)
    : KavRowHighlight(child, DM::kSpotlightMs, QEasingCurve(QEasingCurve::Linear), DM::kSpotlightAlpha,
                      &searchSpotlightStrength, parent)
{
}

// The ease-out curve runs ahead of elapsed time, so the peak comes earlier than its share of the
// duration.
KavEditFlash::KavEditFlash(QWidget *child, QWidget *parent)
    : KavRowHighlight(child, DM::kFlashMs, KavCurves::easeOut(), DM::kFlashAlpha, &editFlashStrength, parent)
{
}

} // namespace varnel::ui
