#pragma once
// Time for the interface's animations: one clock that ticks once per frame while something
// moves, the reduced-motion switch, the named curves, and a small animation driven by the
// clock.
//
// The program runs on the real clock (a monotonic timer and a frame timer that runs only while
// an animation is running). A test installs a KavManualAnimationClock and moves it by hand, so
// "100 ms into the theme change" is an exact state rather than a race. Everything runs on the
// GUI thread.

#include <QEasingCurve>
#include <QObject>
#include <QPointer>

#include <optional>

namespace varnel::ui {

// How often a holder of frames needs them: at the display's pace, or every 33 ms for a movement
// that steps no faster (the smileys' clock).
enum class KavFramePace { display, slow };

class KavAnimationClock : public QObject {
    Q_OBJECT
public:
    // Milliseconds on a monotonic scale; only differences mean anything.
    virtual qint64 nowMs() const = 0;

    // The installed clock, or the real one when none is installed.
    static KavAnimationClock &current();
    // Installs a clock for the whole process (tests); nullptr goes back to the real one. The
    // caller keeps ownership and uninstalls it before deleting it.
    static void install(KavAnimationClock *clock);

    static constexpr int kDisplayFrameMs = 16;
    static constexpr int kSlowFrameMs = 33;

    // Running animations hold frames; the real clock ticks only while someone holds one, at the
    // display's pace while any holder needs it, else every kSlowFrameMs: a program whose only
    // movement is its smileys wakes half as often. A release names the pace its hold named.
    void holdFrames(KavFramePace pace = KavFramePace::display);
    void releaseFrames(KavFramePace pace = KavFramePace::display);
    int frameHolders() const { return holders_; }
    // The interval frames come at for the holders now; 0 with none.
    int frameIntervalMs() const;

signals:
    void tick(qint64 nowMs);

protected:
    // The holders or their pace changed: frames are wanted at frameIntervalMs() (0: none).
    virtual void framesChanged() {}

private:
    int holders_ = 0;
    int slowHolders_ = 0;
};

// Moves only when told; each advance is one frame.
class KavManualAnimationClock final : public KavAnimationClock {
    Q_OBJECT
public:
    using KavAnimationClock::KavAnimationClock;
    qint64 nowMs() const override { return now_; }
    void advance(qint64 ms);

private:
    qint64 now_ = 1000000;
};

// "The platform disables animations": on while VARNEL_REDUCE_MOTION is set to anything but
// "0" or empty, unless code decides otherwise. Animations then jump to their end at once.
namespace KavMotion {
bool reduced();
// A value set here wins over the environment; nullopt hands the decision back to it.
void setReduced(std::optional<bool> reduced);
} // namespace KavMotion

// The named cubic curves of the look.
namespace KavCurves {
QEasingCurve ease();         // (0.25, 0.1, 0.25, 1)
QEasingCurve easeOut();      // (0, 0, 0.58, 1)
QEasingCurve easeOutCubic(); // (0.215, 0.61, 0.355, 1)
QEasingCurve standard();     // (0.2, 0, 0, 1)
QEasingCurve cubic(qreal x1, qreal y1, qreal x2, qreal y2);
} // namespace KavCurves

// Runs from 0 to 1 over a duration on the current clock; value() is the eased progress.
// Under reduced motion start() lands on the end at once (valueChanged(1), then finished()).
class KavAnimation : public QObject {
    Q_OBJECT
public:
    explicit KavAnimation(int durationMs, QEasingCurve curve = QEasingCurve(QEasingCurve::Linear),
                          QObject *parent = nullptr);
    ~KavAnimation() override;

    void setDuration(int durationMs) { duration_ = durationMs; }
    int duration() const { return duration_; }
    void setCurve(const QEasingCurve &curve) { curve_ = curve; }

    // `aheadMs`: as if started that long ago, so the first value shown has already moved (a
    // first frame at the start point shows nothing new).
    void start(int aheadMs = 0);
    // Stops where it stands; no finished().
    void stop();
    bool isRunning() const { return clock_ != nullptr; }
    qreal progress() const { return progress_; }
    qreal value() const { return curve_.valueForProgress(progress_); }

signals:
    void valueChanged(qreal value);
    void finished();

private:
    void onTick(qint64 nowMs);
    void detach();

    int duration_;
    QEasingCurve curve_;
    qreal progress_ = 0;
    qint64 startMs_ = 0;
    QPointer<KavAnimationClock> clock_;
    QMetaObject::Connection tickConnection_;
};

} // namespace varnel::ui
