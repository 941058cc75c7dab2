/*
 * Gates put themselves into one process-wide list when built and leave it when they fire or are
 * destroyed. A check is reached in two ways: through a gate's own queued check, started by
 * construction, by recheckAfterFrame() or by show, resize and move events, and through the shared
 * pass that resume() requests. Both end in check(), which looks at the scroll state, then at the
 * geometry, and only then fires. The scroll state sits in a child object of the scrollable and is
 * found by walking up the parents.
 */
#include "varnel/ui/message/kav_when_visible.h"

#include "varnel/ui/kit/kav_frame_scheduler.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace varnel::ui {

namespace {

// The gates that wait, in the order they were made.
std::vector<KavWhenVisible *> &waitingGates()
{
    static std::vector<KavWhenVisible *> gates;
    return gates;
}

bool recheckScheduled = false;

} // namespace

KavScrollActivity::KavScrollActivity(QWidget *scrollable) : QObject(scrollable) {}

KavScrollActivity &KavScrollActivity::forScrollable(QWidget *scrollable)
{
    // Direct children only, so the activity of a scrollable nested deeper inside is not taken for
    // this one's.
    if (auto *existing = scrollable->findChild<KavScrollActivity *>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new KavScrollActivity(scrollable);
}

KavScrollActivity *KavScrollActivity::of(const QWidget *widget)
{
    for (const QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *activity = w->findChild<KavScrollActivity *>(QString(), Qt::FindDirectChildrenOnly))
            return activity;
    }
    return nullptr;
}

void KavScrollActivity::pause()
{
    if (scrolling_)
        return;
    scrolling_ = true;
    emit scrollingChanged(true);
}

void KavScrollActivity::resume()
{
    const bool was = scrolling_;
    scrolling_ = false;
    if (was)
        emit scrollingChanged(false);
    // Requested even when no pause() came before. scrolling_ must be false by the time the pass
    // runs, or check() would return early.
    KavWhenVisible::scheduleRecheck();
}

KavWhenVisible::KavWhenVisible(QWidget *view, qreal margin, std::function<void()> onVisible)
    : QObject(view), view_(view), margin_(margin), onVisible_(std::move(onVisible))
{
    waitingGates().push_back(this);
    view->installEventFilter(this);
    recheckAfterFrame();
}

KavWhenVisible::~KavWhenVisible()
{
    leaveWaiting();
}

void KavWhenVisible::leaveWaiting()
{
    auto &gates = waitingGates();
    // Removes nothing when the gate has already left, so the destructor can also call it after a
    // gate has fired.
    gates.erase(std::remove(gates.begin(), gates.end(), this), gates.end());
}

void KavWhenVisible::recheckAfterFrame()
{
    if (fired_ || checkQueued_)
        return;
    checkQueued_ = true;
    KavFrameScheduler::instance().afterNextFrame(this, [this] {
        checkQueued_ = false;
        check();
    });
}

bool KavWhenVisible::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view_ && !fired_) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::Move: {
            const KavScrollActivity *activity = KavScrollActivity::of(view_);
            // A scroll moves views constantly; these events queue nothing then, since the pass
            // from resume() covers every waiting gate.
            if (!activity || !activity->isScrolling())
                recheckAfterFrame();
            break;
        }
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void KavWhenVisible::check()
{
    if (fired_ || !view_)
        return;
    // Asked again here because a scroll can start between the queueing and the frame.
    if (const KavScrollActivity *activity = KavScrollActivity::of(view_); activity && activity->isScrolling())
        return;
    if (!intersectsScreen(view_, margin_))
        return;
    // Settled before the callback runs, so a check() reached from inside it returns at once.
    fired_ = true;
    leaveWaiting();
    view_->removeEventFilter(this);
    // The callback may take the view, and this gate with it, down.
    const std::function<void()> callback = onVisible_;
    if (callback)
        callback();
}

void KavWhenVisible::scheduleRecheck()
{
    if (recheckScheduled)
        return;
    recheckScheduled = true;
    KavFrameScheduler &scheduler = KavFrameScheduler::instance();
    scheduler.afterNextFrame(&scheduler, [] {
        // Cleared before the gates run, so a callback that leads to scheduleRecheck() gets a new
        // pass.
        recheckScheduled = false;
        // Callbacks may destroy gates or make new ones, which changes the list; the copy keeps the
        // loop valid and QPointer turns a destroyed gate into null.
        std::vector<QPointer<KavWhenVisible>> snapshot;
        for (KavWhenVisible *gate : waitingGates())
            snapshot.emplace_back(gate);
        for (const QPointer<KavWhenVisible> &gate : snapshot) {
            if (gate)
                gate->check();
        }
    });
}

int KavWhenVisible::waitingCount()
{
    return int(waitingGates().size());
}

bool KavWhenVisible::intersectsScreen(const QWidget *view, qreal margin)
{
    if (!view || !view->isVisible() || view->width() <= 0 || view->height() <= 0)
        return false;
    const QWidget *window = view->window();
    const qreal top = view->mapTo(window, QPoint(0, 0)).y();
    const qreal h = view->height();
    const qreal windowHeight = window->height();
    // With a margin of 160, a window 800 high and a view 100 high, a top between -260 and 960,
    // both excluded, passes.
    return top + h + margin > 0 && top - margin < windowHeight;
}

} // namespace varnel::ui
