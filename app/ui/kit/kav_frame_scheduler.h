#pragma once
// "After the next frame": work that needs the layout of the frame about to be painted (a scroll
// offset, a measured height) queues here and runs once that frame has been painted.
//
// In the program a queued callback runs after the next repaint has been delivered; with nothing
// to repaint it runs once the event loop has delivered what was pending. It never asks a window
// for a frame: a Qt Widgets window answers QWindow::requestUpdate() by repainting all of itself. A test switches the
// scheduler to manual and runs the queue with pump(), one frame at a time. Callbacks queued while a frame runs wait for
// the next frame. A callback whose context object is gone by then is dropped. GUI thread only.

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace varnel::ui {

class KavFrameScheduler : public QObject {
    Q_OBJECT
public:
    static KavFrameScheduler &instance();

    // Runs `callback` after the next frame, unless `context` has been destroyed by then.
    void afterNextFrame(QObject *context, std::function<void()> callback);

    // Manual frames (tests): nothing runs until pump().
    void setManual(bool manual);
    bool isManual() const { return manual_; }
    // Ends one frame: runs what was queued before it. Returns how many ran.
    int pump();
    int pending() const { return int(queue_.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    KavFrameScheduler();
    void requestFrame();
    void autoFrame();

    struct Entry {
        QPointer<QObject> context;
        std::function<void()> callback;
    };
    std::vector<Entry> queue_;
    bool manual_ = false;
    bool frameRequested_ = false;
    bool flushPosted_ = false;
    quint64 frameSerial_ = 0;
};

} // namespace varnel::ui
