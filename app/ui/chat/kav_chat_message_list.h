#pragma once
// The open conversation's messages, newest at the bottom: the virtualised scroll view, the rows
// and their flags, the jump button and the empty state. It follows the chat model's state with
// two tests: a new chat, a new row sequence, a new unread banner or own JID rebuild the rows; a
// new chat, row sequence, content or scroll request runs the diff (MessageListDiff) and carries
// out its decisions: the enter of the newest row (280 ms), the flash of an edited row (420 ms),
// ghosts that collapse out, the unseen count, the kept place for an older page, and the jump to
// a message with its 2 s spotlight.
//
// Paging: local pages are asked for 1800 px before the top and while scrolling; server pages
// 600 px before the top once the scroll rested (re-checked every 90 ms); a list too short to
// scroll asks up to 6 times while its extent is at most 48 px. A window that stops short of the
// newest messages (detached) asks for newer pages within 1800 px of the bottom, also once after
// each page is laid out so a short slice keeps filling; while detached the list never sticks to
// the bottom, so a newer page joining there leaves the view where it is.
//
// Timers run on the given clock, animations on the kit's animation clock, work after a frame on
// the frame scheduler; every delayed step checks that the list still lives and its target is
// still current.

#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_message_row_base.h"
#include "varnel/ui/chat/message_list_diff.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace varnel::ui {

class KavAnimation;
class KavMessageScrollView;
class KavScrollToBottomButton;
class MessageListScrollController;

struct KavChatListContext {
    KavChatModel *model = nullptr; // outlives the list
    sorvo::Clock *clock = &sorvo::Clock::system();
    UiLanguage language = UiLanguage::English;
    // Makes the rows; none: the plain row.
    KavMessageRowFactory rowFactory;
    // The open chat changed from one conversation to another.
    std::function<void()> onActiveChatSwitch;
    // A tap on a picture of a row; none opens nothing.
    std::function<void(const KavMediaOpenRequest &request)> onOpenMedia;
    std::function<void(const ChatMessage &)> onForward;
    // A short notice ("Copied to clipboard"); none shows nothing.
    std::function<void(const QString &)> showNotice;
};

class KavChatMessageList final : public QWidget {
    Q_OBJECT
public:
    KavChatMessageList(KavChatListContext context, MessageListScrollController &controller, QWidget *parent = nullptr);
    ~KavChatMessageList() override;

    KavMessageScrollView *view() const { return view_; }
    KavScrollToBottomButton *jumpButton() const { return jump_; }
    const MessageListDiff &diff() const { return diff_; }
    const QList<ChatRowItem> &rows() const { return rows_; }
    int dividerRow() const { return dividerRow_; }
    bool isEmptyStateShown() const;
    int fillRequests() const { return fillRequests_; }
    const std::optional<QString> &spotlightId() const { return spotlightId_; }
    // A ghost's visible fraction (1 when it is no ghost).
    qreal ghostFraction(const QString &id) const;
    bool isScrolling() const;
    void setLanguage(UiLanguage language);

    // The user's delete: the row collapses at once, then the deletion goes to the model.
    void deleteMessage(const ChatMessage &message);
    // The jump button's tap.
    void jumpToLatest();

signals:
    // The scroll view's scrolls, for those that pause while the list moves.
    void scrollStarted();
    void scrollUpdated();
    void scrollEnded();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Exit;

    void onPublished();
    void onMessages(const ChatState &state);
    void rebuild();
    void refreshContent();
    void indexMessages(const ChatState &state);
    void configureRow(KavMessageRowBase *row, int index);
    void copyMessage(const ChatMessage &message);
    void stageExitClock(const QString &id);
    void onExitAnimComplete(const QString &id);
    void finishExit(const QString &id);
    void clearExitClocks();
    void armSpotlight(const QString &id);
    void placeOverlays();

    void maybeLoadOlder();
    void maybeLoadNewer();
    // The controller's history anchor follows the model's detached window.
    void followDetached();
    void armOlderTimer();
    bool nearOldestEdge(qreal distance) const;
    void requestOlder();
    void fillViewportIfNeeded();
    void scrollToLocalId(const QString &localId, int attempt);
    bool jumpToward(const QString &localId);
    bool jumpToOffset(qreal offset);
    qreal estimateOffset(int index) const;
    // Row i carries its day's divider: no row older than it that stays is of the same day.
    bool startsDay(int i) const;
    int rowIndexOf(const QString &localId) const;
    QCoro::Task<> returnToLatestAndScroll();

    KavChatListContext context_;
    KavChatModel &model_;
    MessageListScrollController &controller_;
    KavMessageScrollView *view_ = nullptr;
    KavScrollToBottomButton *jump_ = nullptr;
    QWidget *empty_ = nullptr;
    QLabel *emptyTitle_ = nullptr;
    QLabel *emptyBody_ = nullptr;

    ChatState last_;
    MessageListDiff diff_;
    QList<ChatRowItem> rows_;
    int dividerRow_ = -1;
    QString peerLabel_;
    bool groupChat_ = false;
    QString ownInitial_;
    // The window's messages by id: their places in byIdRows_.
    MessageList byIdRows_ = emptyMessageList();
    QHash<QString, qsizetype> byId_;
    std::unordered_map<QString, std::unique_ptr<Exit>> exits_;

    std::unique_ptr<sorvo::Timer> enterTimer_;
    std::unique_ptr<sorvo::Timer> flashTimer_;
    std::unique_ptr<sorvo::Timer> spotlightTimer_;
    std::unique_ptr<sorvo::Timer> olderTimer_;
    std::optional<QString> spotlightId_;
    std::optional<QString> targetId_;
    int fillRequests_ = 0;
    // The local day the rows' day labels were made in.
    qint64 todayStartMs_ = 0, todayEndMs_ = 0;

    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel::ui
