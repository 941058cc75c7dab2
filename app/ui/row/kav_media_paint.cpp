/*
 * Blends two colours and draws a turning arc whose angle comes from the animation clock's time,
 * not from a stored step. setSpinning ties the owner's repaints to the clock's ticks, and paint
 * works out the arc afresh on each one.
 */
#include "varnel/ui/row/kav_media_paint.h"

#include "varnel/ui/controls/kav_controls_metrics.h"
#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QPainter>

namespace varnel::ui {

namespace {

// One turn of the spinner, and the share of the circle its arc covers.
constexpr qint64 kTurnMs = 900;
// QPainter::drawArc counts in sixteenths of a degree, so this is three quarters of a turn.
constexpr int kArcSixteenths = 270 * 16;

} // namespace

QColor mixColors(const QColor &a, const QColor &b, qreal t)
{
    if (t >= 1)
        return b;
    if (t <= 0)
        return a;
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

KavMediaSpinner::~KavMediaSpinner()
{
    if (tick_) {
        QObject::disconnect(tick_);
        KavAnimationClock::current().releaseFrames();
    }
}

void KavMediaSpinner::setSpinning(QWidget *owner, bool spinning)
{
    const bool wanted = spinning && !KavMotion::reduced();
    // Repeated calls stop here, which keeps holdFrames and releaseFrames paired one to one.
    if (wanted == bool(tick_))
        return;
    KavAnimationClock &clock = KavAnimationClock::current();
    if (wanted) {
        tick_ = QObject::connect(&clock, &KavAnimationClock::tick, owner, qOverload<>(&QWidget::update));
        clock.holdFrames();
    } else {
        QObject::disconnect(tick_);
        tick_ = {};
        clock.releaseFrames();
    }
}

void KavMediaSpinner::paint(QPainter &painter, const QRectF &box, const QColor &color, qreal stroke) const
{
    const qint64 now = KavMotion::reduced() ? 0 : KavAnimationClock::current().nowMs();
    // Negative angles turn clockwise in Qt: 225 ms into a turn gives -(225 * 5760 / 900) = -1440,
    // a quarter turn.
    const int start = -int((now % kTurnMs) * 360 * 16 / kTurnMs);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The pen straddles its path, so half its width inwards keeps the stroke inside the box.
    const qreal inset = stroke / 2;
    painter.drawArc(box.adjusted(inset, inset, -inset, -inset), start, kArcSixteenths);
    painter.restore();
}

} // namespace varnel::ui
