#pragma once
// The rigs every interface test stands on.
//
// MotionGuard holds the interface's time for as long as it lives: a manual animation clock
// installed for the process and, unless asked otherwise, manual frames; both go back to the
// real ones when it goes. Declare it as a member of the test class (it installs when the test
// object is made, after the application) or on a test's stack.
//
// UiStage is a top-level window with the overlay layer over it; show() shows it and waits until
// the platform has exposed it, so routes, popups and hit tests see real geometry.

#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_overlay.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <memory>

namespace varnel::test {

class MotionGuard {
public:
    enum class Frames { manual, real };

    explicit MotionGuard(Frames frames = Frames::manual);
    ~MotionGuard();
    MotionGuard(const MotionGuard &) = delete;
    MotionGuard &operator=(const MotionGuard &) = delete;

    ui::KavManualAnimationClock &clock() { return clock_; }
    void advance(qint64 ms) { clock_.advance(ms); }
    // Ends one frame; how many queued callbacks ran.
    int pumpFrame();
    // Ends frames until none is queued; how many ran in all.
    int pumpFrames();

private:
    ui::KavManualAnimationClock clock_;
    bool manualFrames_;
};

class UiStage {
public:
    explicit UiStage(QSize size = {900, 720});
    ~UiStage();
    UiStage(const UiStage &) = delete;
    UiStage &operator=(const UiStage &) = delete;

    QWidget *window() const { return window_.get(); }
    ui::KavOverlay *overlay() const { return overlay_; }
    // Shows the window; false when it was not exposed within the wait limit.
    [[nodiscard]] bool show();

private:
    std::unique_ptr<QWidget> window_;
    QPointer<ui::KavOverlay> overlay_;
};

} // namespace varnel::test
