/*
 * Carries one pending callback and one remembered height across a send, with a single timer that
 * clears both if nothing else does. tailReveal asks for the floor on each call, so a composer
 * still shrinking counts in the next frame. Widgets find their hand-off through a dynamic property
 * that holds a bare pointer and owns nothing.
 */
#include "varnel/ui/chat/send_handoff.h"

#include "varnel/ui/chat/chat_metrics.h"

#include <QVariant>

#include <chrono>
#include <cmath>

namespace varnel::ui {

namespace {

constexpr char kScopeProperty[] = "varnelSendHandoff";

} // namespace

SendHandoff::SendHandoff(sorvo::Clock &clock) : fallback_(clock.createTimer()) {}

SendHandoff::~SendHandoff()
{
    fallback_->cancel();
}

void SendHandoff::begin(std::function<void()> hold)
{
    hold_ = std::move(hold);
    heightAtSend = composerHeight;
    armFallback();
}

void SendHandoff::armFallback()
{
    if (!hold_ && !heightAtSend)
        return;
    fallback_->cancel();
    fallback_->start(std::chrono::milliseconds(KavRevealMetrics::kFallbackMs), [this] {
        releaseHold();
        end();
    });
}

void SendHandoff::releaseHold()
{
    // Emptied before the call, so a hold that calls releaseHold or end itself finds nothing and
    // cannot run twice.
    if (auto hold = std::exchange(hold_, nullptr))
        hold();
}

void SendHandoff::end()
{
    releaseHold();
    heightAtSend.reset();
    fallback_->cancel();
}

bool SendHandoff::fallbackPending() const
{
    return fallback_->isPending();
}

qreal SendHandoff::floor() const
{
    if (!heightAtSend)
        return 0;
    // Sent at 96 px and now at 40 gives 56; a composer that grew gives a negative gap and so 0.
    const qreal gap = *heightAtSend - composerHeight;
    return (std::isnan(gap) || gap <= KavRevealMetrics::kIgnoredGap) ? 0 : gap;
}

SendHandoff *SendHandoff::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kScopeProperty);
        // A stored null is still a valid property, so it ends the search here instead of reaching
        // an outer pane.
        if (v.isValid())
            return static_cast<SendHandoff *>(v.value<void *>());
    }
    return nullptr;
}

void SendHandoff::setScope(QWidget *scope, SendHandoff *handoff)
{
    scope->setProperty(kScopeProperty, QVariant::fromValue(static_cast<void *>(handoff)));
}

TailReveal tailReveal(qreal naturalHeight, qreal shown, const SendHandoff *handoff, bool slide, bool clip,
                      bool accelerateFade)
{
    TailReveal r;
    const qreal v = qBound<qreal>(0, shown, 1);
    qreal h = naturalHeight * v;
    if (clip && accelerateFade && v > 0 && v < KavRevealMetrics::kGhostVanish)
        h = 0;
    // A natural height of 100 at fraction 0.3 is 30, which a floor of 56 lifts to 56; at 0.6 the
    // row's own 60 wins.
    if (handoff) {
        const qreal floor = handoff->floor();
        if (h < floor)
            h = floor;
    }
    r.height = h;
    r.offsetY = slide ? (1 - v) * KavRevealMetrics::kSlide : 0;
    r.opacity = v <= 0 ? 0 : (accelerateFade ? v * v : v);
    r.clickable = shown >= KavRevealMetrics::kClickableFrom;
    return r;
}

} // namespace varnel::ui
