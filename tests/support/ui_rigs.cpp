/*
 * Gives a test control over animation time and frames, and a window with an overlay to work in.
 * The guard changes process-wide state and puts it back when destroyed.
 */
#include "support/ui_rigs.h"

#include "support/wait.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"

#include <QWindow>

namespace varnel::test {

MotionGuard::MotionGuard(Frames frames) : manualFrames_(frames == Frames::manual)
{
    ui::KavAnimationClock::install(&clock_);
    if (manualFrames_)
        ui::KavFrameScheduler::instance().setManual(true);
}

MotionGuard::~MotionGuard()
{
    if (manualFrames_)
        ui::KavFrameScheduler::instance().setManual(false);
    // The installed clock is a member, so it must be uninstalled before it is destroyed.
    ui::KavAnimationClock::install(nullptr);
}

int MotionGuard::pumpFrame()
{
    return ui::KavFrameScheduler::instance().pump();
}

int MotionGuard::pumpFrames()
{
    int ran = 0;
    // Callbacks queued by a frame are run too, so this ends only when a frame leaves none pending.
    while (ui::KavFrameScheduler::instance().pending() > 0)
        ran += pumpFrame();
    return ran;
}

UiStage::UiStage(QSize size) : window_(std::make_unique<QWidget>())
{
    window_->resize(size);
    overlay_ = new ui::KavOverlay(window_.get());
}

UiStage::~UiStage() = default;

bool UiStage::show()
{
    window_->show();
    return waitUntil([this] { return window_->windowHandle() && window_->windowHandle()->isExposed(); });
}

} // namespace varnel::test
