/*
 * Draws the arc from the animation clock's time instead of counting steps, so a late or skipped
 * frame does not slow the turn. showEvent() holds the clock's frames and repaints on each tick;
 * hideEvent() and the destructor give the hold back through release().
 */
#include "varnel/ui/recovery/kav_busy_spinner.h"

#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/recovery/recovery_metrics.h"

#include <QPainter>

namespace varnel::ui {

KavBusySpinner::KavBusySpinner(int size, qreal stroke, std::function<QColor()> color, QWidget *parent)
    : QWidget(parent), size_(size), stroke_(stroke), color_(std::move(color))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    kavRepaintOnThemeChange(this);
}

KavBusySpinner::~KavBusySpinner()
{
    release();
}

void KavBusySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A second show event while the clock is held must not take another hold, as release() gives
    // back just one.
    if (clock_ || KavMotion::reduced())
        return;
    clock_ = &KavAnimationClock::current();
    clock_->holdFrames();
    tick_ = connect(clock_, &KavAnimationClock::tick, this, [this] { update(); });
}

void KavBusySpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    release();
}

void KavBusySpinner::release()
{
    disconnect(tick_);
    if (clock_)
        clock_->releaseFrames();
    clock_.clear();
}

void KavBusySpinner::paintEvent(QPaintEvent *)
{
    using M = KavRecoveryDialogMetrics;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color_(), stroke_);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const qreal inset = stroke_ / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt angles are in sixteenths of a degree, counter-clockwise; the arc turns clockwise.
    const qint64 phase = clock_ ? clock_->nowMs() % M::kSpinnerTurnMs : 0;
    // Starts at twelve o'clock and goes back as time passes: at 225 of 900 ms, 1440 is taken from
    // 1440, so the arc starts at three o'clock, a quarter turn clockwise.
    const int start = 90 * 16 - int(phase * 360 * 16 / M::kSpinnerTurnMs);
    p.drawArc(box, start, -M::kSpinnerSweepDegrees * 16);
}

} // namespace varnel::ui
