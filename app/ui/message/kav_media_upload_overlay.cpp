/*
 * Ties one upload's watcher to a painted veil. follow() makes or drops the watcher; its changes
 * and the widget's show and hide events all lead to syncSpin(), which takes or returns the hold on
 * the shared animation clock. While that hold lasts, onTick() turns time into angle_, and
 * paintEvent() draws the arc from it or from the upload's fraction.
 */
#include "varnel/ui/message/kav_media_upload_overlay.h"

#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/message/kav_media_metrics.h"

#include <QPainter>

#include <cmath>

namespace varnel::ui {

namespace {

using V = KavUploadVeilMetrics;

} // namespace

KavMediaUploadOverlay::KavMediaUploadOverlay(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

KavMediaUploadOverlay::~KavMediaUploadOverlay()
{
    // ticking_ means a holdFrames() still without its releaseFrames(), so the hold is given back
    // here exactly once.
    if (ticking_)
        KavAnimationClock::current().releaseFrames();
}

void KavMediaUploadOverlay::follow(MediaUploadProgress *progress, const QString &uploadKey, bool active)
{
    const bool wanted = active && progress && !uploadKey.isEmpty();
    if (wanted && watcher_ && watcher_->key() == uploadKey)
        return;
    // watcher_ is a QPointer and reads null after this, which isActive(), indicator() and
    // paintEvent() rely on when nothing is wanted.
    delete watcher_;
    if (wanted) {
        watcher_ = new UploadProgressWatcher(*progress, uploadKey, this);
        connect(watcher_, &UploadProgressWatcher::indicatorChanged, this, [this] {
            syncSpin();
            update();
        });
    }
    setVisible(wanted);
    syncSpin();
    update();
}

UploadIndicator KavMediaUploadOverlay::indicator() const
{
    return watcher_ ? watcher_->indicator() : UploadIndicator{};
}

void KavMediaUploadOverlay::showEvent(QShowEvent *)
{
    syncSpin();
}

void KavMediaUploadOverlay::hideEvent(QHideEvent *)
{
    syncSpin();
}

void KavMediaUploadOverlay::syncSpin()
{
    const bool spin = watcher_ && !watcher_->indicator().determinate && isVisible();
    if (spin == ticking_)
        return;
    ticking_ = spin;
    KavAnimationClock &clock = KavAnimationClock::current();
    if (spin) {
        // Marks a spin whose first tick has not come; onTick() counts from that tick, so each spin
        // begins at angle 0.
        spinStart_ = -1;
        tick_ = connect(&clock, &KavAnimationClock::tick, this, &KavMediaUploadOverlay::onTick);
        clock.holdFrames();
    } else {
        disconnect(tick_);
        clock.releaseFrames();
    }
}

void KavMediaUploadOverlay::onTick(qint64 nowMs)
{
    if (spinStart_ < 0)
        spinStart_ = nowMs;
    // The remainder keeps the angle below 360: a quarter of kTurnMs into any turn gives 90.
    angle_ = 360.0 * qreal((nowMs - spinStart_) % V::kTurnMs) / V::kTurnMs;
    update();
}

void KavMediaUploadOverlay::paintEvent(QPaintEvent *)
{
    if (!watcher_)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), KavShadow::ink(V::kVeilAlpha));
    const QRectF disc(QPointF(width() / 2.0 - V::kCircle / 2, height() / 2.0 - V::kCircle / 2),
                      QSizeF(V::kCircle, V::kCircle));
    p.setPen(Qt::NoPen);
    p.setBrush(KavShadow::ink(V::kCircleAlpha));
    p.drawEllipse(disc);
    // A pen is centred on its path, so half the stroke is added to keep the ring's outer edge
    // kInset inside the disc.
    const qreal inset = V::kInset + V::kStroke / 2;
    const QRectF ring = disc.adjusted(inset, inset, -inset, -inset);
    QPen pen(kMediaMark, V::kStroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A fraction of 0.25 spans -1440 sixteenths, from twelve to three o'clock; a spin angle of 90
    // starts at 0, which is three o'clock.
    const UploadIndicator shown = watcher_->indicator();
    // Qt's angles run counter-clockwise from three o'clock in 1/16 degree; the arc starts at
    // twelve and runs clockwise.
    if (shown.determinate)
        p.drawArc(ring, 90 * 16, -int(std::lround(shown.value * 360 * 16)));
    else
        p.drawArc(ring, int(std::lround((90 - angle_) * 16)), -V::kSpinSpanDegrees * 16);
}

} // namespace varnel::ui
