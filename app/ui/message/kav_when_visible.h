#pragma once
// The visibility gate: holds back work that only makes sense on screen (a preview fetch, a
// picture's first decode, a video still) until its view comes within a margin of the window
// while the list around it is still.
//
// A KavWhenVisible is attached to the view it watches (it is that view's child and dies with
// it) and calls its callback once, the first time the view's box reaches within `margin` of the
// window's top or bottom edge, measured in window coordinates; only the vertical axis counts.
// Checks run after frames (KavFrameScheduler), never during layout: once after the gate is made,
// after the view is shown or resized, after recheckAfterFrame(), and for every waiting gate
// together once after a scroll ends. While the nearest enclosing scrollable reports that it is
// scrolling (KavScrollActivity), nothing is checked; its scroll end brings the re-check.
//
// A gate that fired never checks again; a gate destroyed before it fired is never called.
// GUI thread only.

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace varnel::ui {

// Whether a scrollable (the message list, or any scroll area) is scrolling right now. The list
// calls pause() on every scroll start and update and resume() when the scroll ends; a scrollable
// without an activity never counts as scrolling.
class KavScrollActivity : public QObject {
    Q_OBJECT
public:
    // The activity of `scrollable`, made on first use as its child.
    static KavScrollActivity &forScrollable(QWidget *scrollable);
    // The activity of the nearest ancestor of `widget` that has one, or null.
    static KavScrollActivity *of(const QWidget *widget);

    bool isScrolling() const { return scrolling_; }
    // A scroll started or moved.
    void pause();
    // The scroll ended: no longer scrolling, and the waiting gates re-check after the next frame.
    void resume();

signals:
    void scrollingChanged(bool scrolling);

private:
    explicit KavScrollActivity(QWidget *scrollable);
    bool scrolling_ = false;
};

class KavWhenVisible : public QObject {
    Q_OBJECT
public:
    KavWhenVisible(QWidget *view, qreal margin, std::function<void()> onVisible);
    ~KavWhenVisible() override;

    bool hasFired() const { return fired_; }
    qreal margin() const { return margin_; }
    // The view was rebuilt with new arguments: check again after the next frame (unless fired).
    void recheckAfterFrame();

    // Queues one re-check of every waiting gate after the next frame; further calls before that
    // frame do nothing.
    static void scheduleRecheck();
    // How many gates wait (mounted and not fired).
    static int waitingCount();

    // The view's box within `margin` of the window vertically: shown, sized, in a window.
    static bool intersectsScreen(const QWidget *view, qreal margin);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void check();
    void leaveWaiting();

    QPointer<QWidget> view_;
    qreal margin_;
    std::function<void()> onVisible_;
    bool fired_ = false;
    bool checkQueued_ = false;
};

} // namespace varnel::ui
