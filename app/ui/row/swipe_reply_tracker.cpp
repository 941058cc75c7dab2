/*
 * Turns pointer steps into how far a leftward swipe has revealed the reply button, and decides on
 * release whether it counts as a reply. A gesture runs from down() through move() to up() or
 * cancel(); none but move() changes the reveal here. The free functions give the button's scale
 * for a reveal and a spring's position over time.
 */
#include "varnel/ui/row/swipe_reply_tracker.h"

#include "varnel/ui/row/kav_row_metrics.h"

#include <cmath>

namespace varnel::ui {

using S = KavSwipeReplyMetrics;

void SwipeReplyTracker::down()
{
    dx_ = dy_ = 0;
    tracking_ = true;
    decided_ = false;
    horizontal_ = false;
}

qreal SwipeReplyTracker::move(qreal dx, qreal dy)
{
    if (!tracking_)
        return reveal_;
    dx_ += dx;
    dy_ += dy;
    if (!decided_) {
        // Until one axis reaches the slop no direction is chosen; the choice then holds until the
        // next down(), and a tie counts as vertical.
        if (std::abs(dx_) < S::kAxisSlop && std::abs(dy_) < S::kAxisSlop)
            return reveal_;
        decided_ = true;
        horizontal_ = std::abs(dx_) > std::abs(dy_);
    }
    if (horizontal_)
        reveal_ = qBound<qreal>(0, -dx_, S::kMaxReveal) / S::kMaxReveal;
    return reveal_;
}

bool SwipeReplyTracker::up(bool actionsOpen)
{
    if (!tracking_)
        return false;
    tracking_ = false;
    const qreal dx = dx_, dy = dy_;
    dx_ = dy_ = 0;
    // Judged on the net distance, so dragging back before release takes the reply back.
    return !actionsOpen && dx < -S::kThreshold && std::abs(dx) > std::abs(dy);
}

void SwipeReplyTracker::cancel()
{
    tracking_ = false;
    dx_ = dy_ = 0;
}

qreal swipeReplyButtonScale(qreal reveal)
{
    // Stays 0 up to the threshold's share: with a threshold of 40 and a maximum of 80, a reveal of
    // 0.75 gives 0.5.
    const qreal pass =
        qBound<qreal>(0, (reveal - S::kThreshold / S::kMaxReveal) / (1 - S::kThreshold / S::kMaxReveal), 1);
    return S::kMinScale + S::kGrowScale * reveal + S::kPassScale * pass;
}

qreal swipeSpringValue(qreal from, qreal ms)
{
    // x'' = -(k x + c x') / m from rest: over-, critically or under-damped in closed form.
    const qreal m = S::kSpringMass, k = S::kSpringStiffness, c = S::kSpringDamping;
    const qreal t = ms / 1000.0;
    const qreal disc = c * c - 4 * m * k;
    if (disc > 0) {
        const qreal root = std::sqrt(disc);
        const qreal r1 = (-c + root) / (2 * m), r2 = (-c - root) / (2 * m);
        // x(0) = from, x'(0) = 0.
        const qreal a = from * r2 / (r2 - r1), b = from - a;
        return a * std::exp(r1 * t) + b * std::exp(r2 * t);
    }
    const qreal alpha = -c / (2 * m);
    // Equal roots would make the formula above divide by zero.
    if (disc == 0)
        return from * (1 - alpha * t) * std::exp(alpha * t);
    const qreal omega = std::sqrt(-disc) / (2 * m);
    return from * std::exp(alpha * t) * (std::cos(omega * t) - alpha / omega * std::sin(omega * t));
}

} // namespace varnel::ui
