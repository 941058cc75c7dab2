/*
 * Keeps the pinned state, the jump button and the unseen count in step with a list laid out from
 * the bottom. Positions count pixels up from the newest row, so 0 is the bottom. Position changes
 * of the bound view run onScroll, which judges by distance unless the history anchor overrides it.
 * Moves that depend on a new layout wait for the next frame and test the state again there, since
 * the user may have scrolled meanwhile.
 */
#include "varnel/ui/chat/message_list_scroll_controller.h"

#include "varnel/ui/chat/chat_metrics.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"

#include <cmath>

namespace varnel::ui {

MessageListScrollController::MessageListScrollController(QObject *parent) : QObject(parent) {}

KavMessageScrollView *MessageListScrollController::view() const
{
    return view_.data();
}

void MessageListScrollController::bind(KavMessageScrollView *view)
{
    // Without this the old view would go on driving onScroll after a rebind. Binding null just
    // lets go of the old view.
    if (view_)
        view_->disconnect(this);
    view_ = view;
    if (view)
        connect(view, &KavMessageScrollView::positionChanged, this, &MessageListScrollController::onScroll);
}

void MessageListScrollController::onScroll()
{
    if (!view_ || !view_->hasPosition())
        return;
    // While anchored, the bottom of the window is not the newest message, so even position 0 must
    // not pin or clear the count.
    if (historyAnchored_) {
        pinned_ = false;
        setShowJump(true);
        return;
    }
    const bool near = view_->pixels() <= nearBottom;
    pinned_ = near;
    setShowJump(!near);
    if (near)
        setUnseen(0);
}

void MessageListScrollController::setHistoryAnchored(bool value)
{
    // False only drops the flag; pinned_ and the button stay as they are until onScroll works them
    // out again.
    historyAnchored_ = value;
    if (value) {
        pinned_ = false;
        setShowJump(true);
    }
}

void MessageListScrollController::followDetachedWindow(bool detached, std::optional<qreal> pixelsBeforeJoin)
{
    if (detached) {
        setHistoryAnchored(true);
        return;
    }
    if (!historyAnchored_)
        return;
    // The anchor goes first, or onScroll would unpin the list again after the jump. With 40 px
    // before the join, 440 now and a 600 px viewport, the 400 px shift fits and the list pins; in
    // a 300 px viewport onScroll sees 440 > 80 and leaves it unpinned.
    historyAnchored_ = false;
    // The rows below the view are all new; judged by the position after they joined, a single
    // tall row would leave the newest message below the fold. Pinning skips nothing unread as
    // long as the old lowest row stays in view.
    if (view_ && view_->hasPosition() && pixelsBeforeJoin && *pixelsBeforeJoin <= nearBottom &&
        view_->pixels() - *pixelsBeforeJoin < view_->viewportExtent()) {
        scrollToBottom(false);
        return;
    }
    onScroll();
}

void MessageListScrollController::scrollToBottom(bool animate)
{
    if (!view_ || !view_->hasPosition())
        return;
    pinned_ = true;
    setShowJump(false);
    setUnseen(0);
    if (animate)
        view_->animateTo(0, KavChatListMetrics::kScrollToBottomMs, KavCurves::easeOutCubic());
    else
        view_->jumpTo(0);
}

void MessageListScrollController::onMessagesChanged(int newAtBottom, bool headChanged)
{
    if (!headChanged || newAtBottom <= 0)
        return;
    if (pinned_) {
        KavFrameScheduler::instance().afterNextFrame(this, [this] {
            if (view_ && view_->hasPosition() && !view_->isScrolling() && pinned_)
                view_->jumpTo(0);
        });
        return;
    }
    setUnseen(unseen_ + newAtBottom);
}

void MessageListScrollController::compensatePaginationInsert(std::optional<qreal> oldMaxExtent,
                                                             std::optional<qreal> oldPixels)
{
    if (!oldMaxExtent || !oldPixels)
        return;
    const qreal oldMax = *oldMaxExtent, oldAt = *oldPixels;
    KavFrameScheduler::instance().afterNextFrame(this, [this, oldMax, oldAt] {
        // A list that is pinned, or stood within 80 px of the bottom, has no reading place to
        // restore.
        if (!view_ || !view_->hasPosition() || pinned_ || oldAt <= nearBottom || view_->isScrolling())
            return;
        const qreal growth = view_->maxExtent() - oldMax;
        if (growth <= 0)
            return;
        if (std::abs(view_->pixels() - oldAt) >= 1)
            view_->jumpTo(qBound<qreal>(0, oldAt + growth, view_->maxExtent()));
    });
}

void MessageListScrollController::onBlockResize(qreal delta, bool belowViewport)
{
    if (delta <= 0)
        return;
    // Growth below the view is already followed: the view keeps its lowest visible row where it
    // stands. Growth above it moves nothing in a list laid out from the bottom.
    Q_UNUSED(belowViewport);
    KavFrameScheduler::instance().afterNextFrame(this, [this] {
        if (!view_ || !view_->hasPosition() || view_->isScrolling())
            return;
        if (pinned_)
            scrollToBottom(false);
    });
}

void MessageListScrollController::setShowJump(bool show)
{
    // onScroll calls this for every position change, so the test limits the signal to real
    // changes. The field is set before the signal so that a slot reads the new value.
    if (show == showJump_)
        return;
    showJump_ = show;
    emit showJumpChanged(show);
}

void MessageListScrollController::setUnseen(int count)
{
    if (count == unseen_)
        return;
    unseen_ = count;
    emit unseenCountChanged(count);
}

} // namespace varnel::ui
