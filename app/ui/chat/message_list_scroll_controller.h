#pragma once
// Where the message list stands and how it moves, one per chat pane: whether it is pinned to the
// newest message, the jump-to-latest button and its count of messages that arrived below the
// view, and keeping the place when older messages arrive or a block inside a row grows.
//
// It follows the scroll view it is bound to; every routine that needs a position does nothing
// before the view has been laid out, and corrections after a frame skip themselves while the
// user is scrolling, so a correction never fights the user.

#include <QObject>
#include <QPointer>

#include <optional>

namespace varnel::ui {

class KavMessageScrollView;

class MessageListScrollController final : public QObject {
    Q_OBJECT
public:
    static constexpr qreal nearBottom = 80;

    explicit MessageListScrollController(QObject *parent = nullptr);

    // Follows the view's position from now on.
    void bind(KavMessageScrollView *view);
    KavMessageScrollView *view() const;

    bool pinned() const { return pinned_; }
    void setPinned(bool pinned) { pinned_ = pinned; }
    bool historyAnchored() const { return historyAnchored_; }
    // True unpins and shows the jump button.
    void setHistoryAnchored(bool value);
    // The model's window stops short of the newest messages (detached): anchored. Once it
    // reaches them again the anchor goes and the position decides, as a scroll would; when the
    // view stood at the bottom before the page that reached them (`pixelsBeforeJoin`) and that
    // page fits in the view, the list pins to the newest message.
    void followDetachedWindow(bool detached, std::optional<qreal> pixelsBeforeJoin = std::nullopt);
    bool showJump() const { return showJump_; }
    int unseenCount() const { return unseen_; }

    // Pins, hides the button, clears the count and goes to the newest row (gliding 280 ms).
    void scrollToBottom(bool animate = false);
    // New rows at the bottom: pinned, the list stays at the bottom after the frame; not
    // pinned, they count as unseen.
    void onMessagesChanged(int newAtBottom, bool headChanged);
    // Older rows arrived: after the frame, when the layout moved the place, put it back.
    void compensatePaginationInsert(std::optional<qreal> oldMaxExtent, std::optional<qreal> oldPixels);
    // A block inside a row grew by delta: pinned, stay at the bottom.
    void onBlockResize(qreal delta, bool belowViewport);

signals:
    void showJumpChanged(bool show);
    void unseenCountChanged(int count);

private:
    void onScroll();
    void setShowJump(bool show);
    void setUnseen(int count);

    QPointer<KavMessageScrollView> view_;
    bool pinned_ = true;
    bool historyAnchored_ = false;
    bool showJump_ = false;
    int unseen_ = 0;
};

} // namespace varnel::ui
