/*
 * Drives animations from a shared clock that produces frames only while they are held.
 * KavAnimation::start() picks the current clock, connects to its tick and holds frames; onTick()
 * turns elapsed time into progress, and detach() gives the hold back at the end, on stop or on
 * destruction. Holds and releases must balance, because their counts decide whether the real
 * clock's timer runs and how fast.
 */
#include "varnel/ui/kit/kav_animation.h"

#include <QElapsedTimer>
#include <QPointF>
#include <QTimer>

namespace varnel::ui {

namespace {

QPointer<KavAnimationClock> &installedClock()
{
    // A QPointer clears itself when the installed clock is deleted, so current() then falls back
    // to the real one.
    static QPointer<KavAnimationClock> clock;
    return clock;
}

QElapsedTimer &steadyTimer()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

std::optional<bool> &reducedOverride()
{
    static std::optional<bool> value;
    return value;
}

// The program's clock: the steady timer's time, and a frame timer that runs only while someone
// holds frames, at the pace they ask for.
class KavRealAnimationClock final : public KavAnimationClock {
public:
    KavRealAnimationClock() : frames_(new QTimer(this))
    {
        frames_->setTimerType(Qt::PreciseTimer);
        connect(frames_, &QTimer::timeout, this, [this] { emit tick(nowMs()); });
    }
    qint64 nowMs() const override { return steadyTimer().elapsed(); }

protected:
    void framesChanged() override
    {
        const int interval = frameIntervalMs();
        // Starting an active timer restarts its countdown, so an unchanged interval is left alone;
        // otherwise new holders could keep postponing the next frame.
        if (interval == 0)
            frames_->stop();
        else if (!frames_->isActive() || frames_->interval() != interval)
            frames_->start(interval);
    }

private:
    QTimer *frames_;
};

} // namespace

KavAnimationClock &KavAnimationClock::current()
{
    if (KavAnimationClock *clock = installedClock())
        return *clock;
    // Made on first use and kept for the life of the process, like the GUI thread it ticks on.
    static KavRealAnimationClock *real = new KavRealAnimationClock;
    return *real;
}

// Affects later calls of current(). An animation already running stays on the clock it started
// with.
void KavAnimationClock::install(KavAnimationClock *clock)
{
    installedClock() = clock;
}

void KavAnimationClock::holdFrames(KavFramePace pace)
{
    // Slow holders are counted in both totals, so the difference is the number that need display
    // pace.
    ++holders_;
    if (pace == KavFramePace::slow)
        ++slowHolders_;
    framesChanged();
}

void KavAnimationClock::releaseFrames(KavFramePace pace)
{
    // A release without a hold is ignored, which keeps the count from going negative.
    if (holders_ <= 0)
        return;
    --holders_;
    if (pace == KavFramePace::slow && slowHolders_ > 0)
        --slowHolders_;
    framesChanged();
}

int KavAnimationClock::frameIntervalMs() const
{
    if (holders_ <= 0)
        return 0;
    // With three holders, two of them slow, 3 > 2 gives 16 ms; once the display holder leaves, 2 >
    // 2 fails and frames come every 33 ms.
    return holders_ > slowHolders_ ? kDisplayFrameMs : kSlowFrameMs;
}

void KavManualAnimationClock::advance(qint64 ms)
{
    // Time moves before the signal, so a slot that calls nowMs() sees the same time as the tick.
    now_ += ms;
    emit tick(now_);
}

bool KavMotion::reduced()
{
    if (reducedOverride())
        return *reducedOverride();
    const QByteArray env = qgetenv("VARNEL_REDUCE_MOTION");
    return !env.isEmpty() && env != "0";
}

void KavMotion::setReduced(std::optional<bool> reduced)
{
    reducedOverride() = reduced;
}

QEasingCurve KavCurves::cubic(qreal x1, qreal y1, qreal x2, qreal y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

QEasingCurve KavCurves::ease()
{
    return cubic(0.25, 0.1, 0.25, 1);
}

QEasingCurve KavCurves::easeOut()
{
    return cubic(0, 0, 0.58, 1);
}

QEasingCurve KavCurves::easeOutCubic()
{
    return cubic(0.215, 0.61, 0.355, 1);
}

QEasingCurve KavCurves::standard()
{
    return cubic(0.2, 0, 0, 1);
}

KavAnimation::KavAnimation(int durationMs, QEasingCurve curve, QObject *parent)
    : QObject(parent), duration_(durationMs), curve_(std::move(curve))
{
}

KavAnimation::~KavAnimation()
{
    detach();
}

void KavAnimation::start(int aheadMs)
{
    // A restart gives back the earlier hold first, so one animation never holds frames twice.
    detach();
    progress_ = 0;
    // The duration test also guards the division below. In this branch both signals fire inside
    // start(), so listeners must be connected beforehand.
    if (KavMotion::reduced() || duration_ <= 0 || aheadMs >= duration_) {
        progress_ = 1;
        emit valueChanged(value());
        emit finished();
        return;
    }
    KavAnimationClock &clock = KavAnimationClock::current();
    clock_ = &clock;
    // Backdating the start moves the first value: 16 ms ahead in a 200 ms animation begins at
    // 0.08. A negative lead counts as zero.
    startMs_ = clock.nowMs() - qMax(0, aheadMs);
    progress_ = qreal(clock.nowMs() - startMs_) / duration_;
    tickConnection_ = connect(&clock, &KavAnimationClock::tick, this, &KavAnimation::onTick);
    clock.holdFrames();
    emit valueChanged(value());
}

void KavAnimation::stop()
{
    detach();
}

void KavAnimation::onTick(qint64 nowMs)
{
    // A late frame can overshoot, such as 250 ms into 200 ms, and is held at 1.
    progress_ = qBound<qreal>(0, qreal(nowMs - startMs_) / duration_, 1);
    const bool done = progress_ >= 1;
    // Detaching before the signals lets a slot call start() again without this tick cancelling the
    // new run.
    if (done)
        detach();
    emit valueChanged(value());
    if (done)
        emit finished();
}

void KavAnimation::detach()
{
    // Harmless when not running: the null clock_ skips the release, so calling it repeatedly gives
    // back one hold only.
    disconnect(tickConnection_);
    if (clock_)
        clock_->releaseFrames();
    clock_ = nullptr;
}

} // namespace varnel::ui
