#pragma once
// The send hand-off: when the composer sends a text, its text stays on screen until the new
// message row begins to appear, and that row, while it grows in, is never shorter than the
// height the composer has lost since the send, so the list above does not jump twice. A 500 ms
// fallback ends it when no row takes over.
//
// One per chat pane. It never notifies: the viewport writes composerHeight on every layout pass
// and the entering row reads the floor during its own layout, so writing from inside a layout
// is safe. GUI thread only; the fallback runs on the given clock.
//
// States: idle -> held (begin) -> released (releaseHold: the composer cleared, the floor stays)
// -> idle (end, or the fallback).

#include "sorvo/async/clock.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace varnel::ui {

class SendHandoff {
public:
    explicit SendHandoff(sorvo::Clock &clock = sorvo::Clock::system());
    ~SendHandoff();
    SendHandoff(const SendHandoff &) = delete;
    SendHandoff &operator=(const SendHandoff &) = delete;

    qreal composerHeight = 0;
    std::optional<qreal> heightAtSend;

    // A new send: keep `hold` (what the composer does when the row takes over), remember the
    // composer's height, start the fallback. A hold still waiting is replaced, not run.
    void begin(std::function<void()> hold);
    // Restarts the 500 ms fallback, unless the hand-off is idle.
    void armFallback();
    // Runs the hold once, if one waits.
    void releaseHold();
    // Runs the hold, drops the floor and the fallback.
    void end();

    bool isHolding() const { return bool(hold_); }
    bool fallbackPending() const;

    // The least height an entering row may have now: the height the composer lost since the
    // send, or 0 for a gap of 0.5 px or less.
    qreal floor() const;

    // The hand-off of the nearest chat pane around `widget`, or none.
    static SendHandoff *of(const QWidget *widget);
    // Makes `handoff` the one `of` finds for `scope` and everything inside it.
    static void setScope(QWidget *scope, SendHandoff *handoff);

private:
    std::function<void()> hold_;
    std::unique_ptr<sorvo::Timer> fallback_;
};

// How a row that grows in (or collapses out) stands in one frame.
struct TailReveal {
    qreal height = 0;  // the box's height
    qreal offsetY = 0; // where the content sits inside it
    qreal opacity = 1; // 0..1
    bool clickable = false;
};

// The reveal of content `naturalHeight` tall at visible fraction `shown`: the entering row
// slides up and has the hand-off's floor; a ghost is clipped, fades with the square of the
// fraction and takes no space below 2 %.
TailReveal tailReveal(qreal naturalHeight, qreal shown, const SendHandoff *handoff, bool slide, bool clip,
                      bool accelerateFade);

} // namespace varnel::ui
