#pragma once
// Swipe to reply: a finger dragged left over a message row slides it up to 72 px and grows a
// round reply button at the right edge; letting go past 56 px replies. The tracker holds the
// drag (deltas in, reveal out, the decision at release); the spring brings the reveal back to
// 0 afterwards. Only touch input reaches the tracker: a mouse drag selects text instead.
//
// The axis is decided once the finger has moved 8 px either way, and only a horizontal drag
// moves the row; the reply test at release looks at the totals alone, so the list can still
// scroll vertically under the same finger. Main thread only.

#include <QtGlobal>

namespace varnel::ui {

class SwipeReplyTracker {
public:
    void down();
    // Adds one move's delta; returns the new reveal (0..1).
    qreal move(qreal dx, qreal dy);
    // The finger lifted: true when it replies (never while the action strip is open).
    bool up(bool actionsOpen);
    void cancel();

    bool tracking() const { return tracking_; }
    bool axisDecided() const { return decided_; }
    bool horizontal() const { return horizontal_; }
    qreal reveal() const { return reveal_; }
    // The spring and a snap set the reveal directly.
    void setReveal(qreal reveal) { reveal_ = reveal; }

private:
    qreal dx_ = 0, dy_ = 0;
    bool tracking_ = false;
    bool decided_ = false;
    bool horizontal_ = false;
    qreal reveal_ = 0;
};

// The reply button's scale at reveal v: grows with the drag, 15 % more past the threshold.
qreal swipeReplyButtonScale(qreal reveal);

// The spring (mass 1, stiffness 500, damping 45) from `from` at rest towards 0, `ms` after its
// start.
qreal swipeSpringValue(qreal from, qreal ms);

} // namespace varnel::ui
