#pragma once
// The single-pane layout (below 768 pixels): the roster fills the window and the open detail
// slides in over it from the right. A swipe from the left edge, a tap on the dimmed roster, or
// the shell closes it.

#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <optional>

class QTimer;

namespace varnel::ui {

class KavAnimation;

class KavPhoneChatStack final : public QWidget {
    Q_OBJECT
public:
    KavPhoneChatStack(QWidget *roster, QWidget *parent = nullptr);

    // The roster underneath; the owner may take it elsewhere (null: none here).
    void setRoster(QWidget *roster);
    QWidget *roster() const { return roster_; }
    // The detail shown over the roster (null: an empty box); its owner keeps it, and one handed
    // back by a later call is hidden, not deleted.
    void setDetail(QWidget *detail);
    QWidget *detail() const { return detail_; }
    void setOpen(bool open);
    bool isOpen() const { return open_; }
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

    // 0 closed .. 1 open.
    qreal value() const { return value_; }
    bool canClose() const { return open_ && value_ > 0; }
    // Slides out when it can, then calls the close callback; at once otherwise.
    void close();

    // Whether the roster under the sliding detail is shown as its picture (while the detail
    // slides in) rather than painted itself.
    bool paintsRosterPicture() const;

    // A drag released at this openness and rightward speed closes the detail.
    static bool closesOnRelease(qreal value, qreal velocityPxPerSecond);

    // The drag on the left-edge strip, in window pixels (tests drive it like the mouse does).
    void beginDrag();
    void dragBy(qreal dx);
    void endDrag(qreal velocityPxPerSecond);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runTo(qreal target, int durationMs, int aheadMs = 0);
    void slideIn();
    void pictureRoster();
    QPixmap rosterAsShown();
    void releaseRosterPicture();
    void place();
    bool onEdgeMouse(QMouseEvent *event);

    QPointer<QWidget> roster_;
    QPointer<QWidget> detail_;
    QWidget *backdrop_;
    // A press on the left-edge strip stays a press of whatever lies under it until it turns
    // into a horizontal drag.
    struct EdgePress {
        QPointer<QWidget> receiver;
        QPointF start;
        qreal last = 0;
        qreal velocity = 0;
        QElapsedTimer clock;
    };
    std::optional<EdgePress> edgePress_;
    QPointer<QWindow> watchedWindow_; // the window whose pointer events the strip watches
    KavAnimation *animation_;
    std::function<void()> onClose_;
    bool open_ = false;
    bool dragging_ = false;
    bool closing_ = false;
    bool rosterStill_ = false; // the slide's first frame: the roster stays as it stands
    QImage rosterBefore_;      // the roster as the window showed it before the slide, when at hand
    // An image of the roster's size, its memory touched, readied while nothing happens: a fresh
    // one costs the click milliseconds of page faults. Pictures go back to it once done with.
    QImage spare_;
    QTimer *readySpare_;
    void readySparePicture();
    qreal value_ = 0, from_ = 0, to_ = 0;
};

} // namespace varnel::ui
