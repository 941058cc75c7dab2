#pragma once
// ChatBloc: the state holder of one signed-in account's chat interface. The interface reads one
// immutable ChatState (stateChanged, state()) and sends ChatEvents (dispatch); it never touches
// the store or the service. The root state makes the bloc after the account's ChatDatabase and
// its messaging service, and closes it before them.
//
// The bloc does not take messages from events: it watches the store, the conversation list and
// the newest 40 messages of the open chat, and the delivery marks of the window's own messages
// beyond those 40 that may still change (the server's acknowledgement, a receipt or a marker
// from the archive, the read-through a marker brings can reach a row far back). A message or mark
// watch result is applied at once when none was in the last 120 ms, else at the end of those
// 120 ms with whatever came meanwhile (the store changes in bursts), a conversation list is
// applied at once; while the archive sync runs, list results wait 120 ms of quiet and window
// results until the sync ends, so an archive import costs one window publication instead of
// hundreds.
//
// The open chat's window (ChatState::activeMessages, newest first; its rules in MessageWindow)
// starts as the newest 50 stored messages, widens 40 at a time towards older ones, asks the
// server archive for what the store lacks (a catch-up after opening, one hole at a time, one
// older page at a time), and can be re-centred on a search hit far back ("detached"). The bloc
// does the reads and hands their rows to the window; the window says what it holds.
//
// Threads: main thread only. dispatch() starts the event's handler and returns; handlers
// interleave at their waits. Work that belongs to one opened chat carries the selection
// generation and stops at its next wait once another chat was opened or the chat was closed.
// Every handler and background step logs and swallows its failure (through runDetached), so
// nothing escapes into the event loop; submitMessage alone hands its failure to the caller.
//
// Timers (the 120 ms debounces, the 400 ms read marker) run on the service's clock.

#include "varnel/core/chat/chat_bloc_service.h"
#include "varnel/core/chat/chat_events.h"
#include "varnel/core/chat/chat_state.h"
#include "varnel/core/chat/message_window.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/live_query.h"
#include "varnel/store/mam_cursor.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

// A notification the bloc decided to show for an incoming message.
struct ChatNotification {
    QString body;      // the message text as it came (empty for media)
    QString mediaMime; // the attachment's MIME type, when there is one
    QString key;       // replaces an earlier notification with the same key
    QString jid;       // bare JID of the conversation
    QString title;
    bool operator==(const ChatNotification &) const = default;
};

// What the root state plugs in: the window tests, the notification surfaces, the own presence
// and media sending. Every member may be empty; see the handlers for what that means.
struct ChatBlocHooks {
    // The window is visible, not minimized and focused. Empty, failing or none: focused.
    std::function<QCoro::Task<std::optional<bool>>()> isWindowFocused;
    // The notification style is "custom" (in-app toasts while the window shows).
    std::function<bool()> useCustomNotifications;
    // The window is visible and not minimized. Empty, failing or none: visible.
    std::function<QCoro::Task<std::optional<bool>>()> isWindowVisible;
    std::function<void(const ChatNotification &)> showInApp;
    std::function<QCoro::Task<>(ChatNotification)> showSystem;
    // A chat was opened: its notifications (system and in-app) are no longer wanted.
    std::function<void(const QString &jid)> clearChatNotifications;
    // After every connect and a granted subscription: the stored own presence is read back and
    // goes out again; the bloc publishes what it gives back.
    std::function<QCoro::Task<std::shared_ptr<const StoredPresence>>()> restoreOwnPresence;
    // Stores and broadcasts the own presence; the bloc publishes what it gives back.
    std::function<QCoro::Task<std::shared_ptr<const StoredPresence>>(SetOwnPresence)> setOwnPresence;
    // Uploads and sends a file to the chat.
    std::function<QCoro::Task<>(QString to, SendMedia media, std::optional<QString> replyToStanzaId)> sendMedia;
    std::function<QCoro::Task<>(QString to, QString path)> sendVoiceMessage;
};

class ChatBloc : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kWatchDebounce{120};
    static constexpr std::chrono::milliseconds kReadMarkerDelay{400};
    static constexpr int kFirstPage = 50;
    static constexpr int kWidenPage = 40;
    static constexpr int kOlderMergePage = 25;
    static constexpr int kBridgeLimit = 80;
    static constexpr int kReadScan = 30;
    static constexpr int kCachedChats = MessageWindow::kRememberedChats;
    static constexpr int kCachedMessages = MessageWindow::kRememberedRows;
    static constexpr int kCatchUpPagesWhenEmpty = 2;
    // The most rows a paged window holds.
    static constexpr int kWindowLimit = MessageWindow::kLimit;

    // The store and the service outlive the bloc; the bloc subscribes at once.
    ChatBloc(ChatDatabase &database, ChatBlocService &service, ChatBlocHooks hooks = {}, QObject *parent = nullptr);
    ~ChatBloc() override;

    const ChatState &state() const { return state_; }
    bool isClosed() const { return closed_; }
    // The account's store, for the views' own reads (the in-chat search).
    ChatDatabase &database() const { return db_; }

    // Starts the event's handler and returns before its work is done.
    void dispatch(ChatEvent event);
    // The composer's send: the text to the open chat, completing after its first delivery
    // attempt; then the reply and edit targets clear. A failure to store reaches the caller
    // and leaves the state as it was.
    QCoro::Task<> submitMessage(QString text, std::optional<QString> replyToStanzaId);

    // Paging, for the message list.
    bool canLoadOlderHistory() const;
    bool canFetchOlderFromServer() const;
    bool canRequestOlderHistory() const { return canLoadOlderHistory() || canFetchOlderFromServer(); }
    void loadOlderMessages();
    // A window that stops short of the newest messages (a slice around a search hit, or one
    // paged far back) widens towards them a page at a time; the page that reaches them ends
    // the detached state.
    bool canLoadNewerHistory() const;
    void loadNewerMessages();
    // Brings a message of the open chat into view, loading or re-centring the window.
    QCoro::Task<> revealSearchHit(QString localId);
    // Leaves a window re-centred on a search hit for the newest messages.
    QCoro::Task<> returnToLatest();
    // While the list scrolls, changes of the row sequence wait; on its end they and a waiting
    // hole scan run.
    void setListScrolling(bool scrolling);
    // The window does not reach the newest messages (a search hit's slice, or paged far back).
    bool isDetached() const { return window_.isDetached(); }
    void closeChat();
    // Once the start has settled and no chat is open: reads what opening the chat most likely
    // opened first reads (the one open when the program last ended, else the newest), and drops
    // it. The click then finds the store's statements prepared and its pages cached; nothing the
    // views show comes from this read.
    void warmChatOpen();
    // Set by the views that show the chats: runs `then` once they have painted what was just
    // published, unless `context` is gone by then. None (no views): at once.
    using AfterShown = std::function<void(QObject *context, std::function<void()> then)>;
    void setAfterShown(AfterShown afterShown) { afterShown_ = std::move(afterShown); }
    // Set by the same views: whether a person can see the open chat (its window shown, not
    // minimised and active, the chats in front). Only then is what it shows read: the unread
    // count cleared, its messages marked read and the sender told. Coming into sight reads what
    // came meanwhile. Without views: in sight.
    void setChatInSight(bool inSight);
    bool chatInSight() const { return inSight_; }

    void noteAppForeground(bool foreground);
    std::optional<qint64> foregroundSinceMs() const { return foregroundSince_; }

    // Stops the watches and timers; nothing is published afterwards.
    QCoro::Task<> close();

signals:
    void stateChanged(const varnel::ChatState &state);
    // A chat is being selected: emitted before its first page is read, so that what will show
    // it can get ready meanwhile instead of after the page is out.
    void chatOpening(const QString &jid);

private:
    // ---- state holder ---------------------------------------------------------------------------
    void emitState(ChatState next);
    void publish(const ChatStateChange &change);
    void spawn(QCoro::Task<> task, const char *what);

    // ---- events (chat_bloc.cpp) -------------------------------------------------------------------
    void handle(const ChatEvent &event);
    void onXmppEvent(const XmppEvent &event);
    // Leaves reply and edit mode (a message went out, or the user cancelled).
    void endReplyAndEdit();
    QCoro::Task<> sendMessageTo(QString text, std::optional<QString> jid, std::optional<QString> replyToStanzaId);
    QCoro::Task<> sendMediaToOpen(SendMedia media);
    QCoro::Task<> sendVoiceToOpen(QString path);
    QCoro::Task<> editOpen(QString text);
    // Deletes the message, and the older messages of its album with it.
    QCoro::Task<> deleteInOpen(ChatMessage message, QList<ChatMessage> albumOlder);
    QCoro::Task<> deleteConversation(std::optional<QString> jid);
    QCoro::Task<> toggleReaction(ChatMessage message, QString emoji);
    void repaintReactionRow(const QString &chatJid, const QString &localId);
    void applyReactionEvent(const XmppEvent &event);
    void maybeNudgeSignal(const XmppEvent &event);
    QCoro::Task<> maybeLocalPush(XmppEvent event);
    QCoro::Task<> handlePresenceEvent(XmppEvent event);
    QCoro::Task<> maybeRetryOutboundForPeer(QString jid, std::optional<quint64> selectGen = std::nullopt);
    QCoro::Task<> refreshPeerDeviceState(QString jid, quint64 gen, bool refresh);
    QCoro::Task<bool> localPeerNoDevice(QString jid);
    QCoro::Task<> readAsOpenWould();
    QCoro::Task<> forwardMessage(ForwardMessage event);
    QCoro::Task<> logCall(LoggedCall entry);
    QCoro::Task<> createChat(CreateChat event);
    QCoro::Task<> setOwnPresence(SetOwnPresence event);
    QCoro::Task<> restoreOwnPresence();
    void emitFeedbackPack(std::optional<QString> draft, std::optional<QString> logPath);
    bool isOpen(const QString &jid) const;
    // A row of the open chat's window leaves it (the person deleted it).
    void dropFromWindow(const QString &jid, const QString &localId);

    // ---- watches and window (chat_bloc_window.cpp) --------------------------------------------
    void subscribe();
    QCoro::Task<> hydrateFromDisk();
    // Reads every session and publishes the visible ones; false when the bloc closed or went
    // away meanwhile (then nothing of it may be touched).
    QCoro::Task<bool> reloadSessions();
    void publishOwnJidIfMissing();
    void onRosterWatch(QList<ChatSession> list);
    void flushRosterWatch();
    void cancelRosterDebounce();
    void applyRosterWatch(QList<ChatSession> list);
    QCoro::Task<> emitVisibleSessions(QList<ChatSession> list);
    void emitSessions(const QList<ChatSession> &list);
    // `newest`: the chat's newest rows, read just now with a limit of at least
    // ChatDatabase::kWatchedMessages.
    void watchActiveMessagesFor(const QString &jid, const QList<ChatMessage> *newest = nullptr);
    void onMessagesWatch(QList<ChatMessage> list);
    // Follows the marks of the window's unsettled own messages beyond the watched newest ones,
    // after every change of its rows.
    void watchOwnMarks();
    void onMarksWatch();
    // Follows retractions and corrections of every row the window holds, after every change of
    // its rows. `rowsJustRead`: the window's rows were all read from the store in this turn, so a
    // new watch takes their own corrections as its first result instead of reading them again.
    void watchAltered(bool rowsJustRead = false);
    void onAlteredWatch();
    // Both of the above: the window's rows changed.
    void followWindowRows(bool rowsJustRead = false);
    // The next application of the watch results: at once, after the debounce, or at the end of
    // the archive sync.
    void scheduleMessagesFlush();
    void flushMessagesWatch();
    void cancelMessagesDebounce();
    // `fresh`: the newest rows as the watch read them; none: only marks, retractions or
    // corrections changed.
    void applyMessagesWatch(const QList<ChatMessage> *fresh);
    void mergeIntoActive(const QString &jid, const QList<ChatMessage> &rows,
                         MessageWindow::Trim trim = MessageWindow::Trim::none);
    // `paged`: the window moved (a page or a jump), so the change raises pageEpoch.
    void emitActiveMessages(const QString &jid, QList<ChatMessage> list, bool ignoreScrollGate = false,
                            std::optional<QString> scrollToLocalId = std::nullopt, bool paged = false);
    // Publishes the window's rows; `idsChanged`: their sequence changed.
    void publishWindow(const QString &jid, bool idsChanged, std::optional<QString> scrollToLocalId, bool paged);
    // Tells the views that the detached flag changed when no row did.
    void publishWindowFlags();
    void flushPendingReactionRepaint();
    void onArchiveSyncing(bool syncing);
    const QList<ChatMessage> &window() const { return window_.rows(); }
    bool syncRunning() const { return service_.archiveSyncDepth() > 0; }

    // ---- opening and paging (chat_bloc_history.cpp) ------------------------------------------------
    QCoro::Task<> selectChat(QString jid, std::optional<QString> draft, std::optional<QString> logPath);
    // What opening a chat starts once its first rows are out: the active conversation, the
    // read state and the last open chat, the peer's devices and the read marker.
    void noteChatOpened(const QString &jid, quint64 gen);
    void noteChatShown(const QString &jid, quint64 gen);
    // What a person seeing the open chat reads: its unread count, notifications, read marks.
    void readShownChat(const QString &jid, quint64 gen);
    // Coming into sight: the chat is read when something came while nobody saw it.
    QCoro::Task<> readWhatCameUnseen(QString jid, quint64 gen);
    // Runs `then` once the views painted what was published (at once without the hook); not
    // after close.
    void whenShown(std::function<void()> then);
    QCoro::Task<> markReadLatest(QString jid);
    QCoro::Task<> retryOutboundOnOpen(QString jid, quint64 gen);
    std::optional<qint64> syncAnchor(const QString &jid, std::optional<qint64> latest,
                                     std::optional<qint64> tailTs) const;
    QCoro::Task<> catchUpHistory(QString jid, quint64 gen);
    QCoro::Task<> scanAndFillHoles(QString jid);
    QCoro::Task<> loadOlderPage();
    QCoro::Task<> hydrateAllLocal(QString jid, quint64 gen, bool paged = false);
    QCoro::Task<> loadNewerPage();
    QCoro::Task<> widenLocalWindow(QString jid);
    QCoro::Task<> fetchOlderFromServer(QString jid);
    void markArchiveComplete(const QString &jid, MamCursor cursor);
    void requestScroll(const QString &localId);
    void flushScrollPending();
    void startReadMarkerDelay(const QString &jid, quint64 gen);

    ChatDatabase &db_;
    ChatBlocService &service_;
    ChatBlocHooks hooks_;
    AfterShown afterShown_;
    sorvo::Clock &clock_;
    ChatState state_;
    bool emitted_ = false;
    bool closed_ = false;
    std::optional<qint64> foregroundSince_;

    std::unique_ptr<LiveQuery<QList<ChatSession>>> rosterWatch_;
    std::unique_ptr<LiveQuery<QList<ChatMessage>>> messagesWatch_;
    std::unique_ptr<LiveQuery<QHash<QString, int>>> marksWatch_;
    std::shared_ptr<QStringList> marksIds_; // the local ids marksWatch_ reads, kept as the window moves
    std::optional<QString> marksJid_;       // the chat marksWatch_ reads
    bool marksPending_ = false;
    std::unique_ptr<LiveQuery<QList<ChatMessage>>> alteredWatch_;
    std::shared_ptr<QStringList> alteredIds_; // the local ids alteredWatch_ reads: the window's rows
    std::optional<QString> alteredJid_;       // the chat alteredWatch_ reads
    bool alteredPending_ = false;
    QList<QMetaObject::Connection> serviceConnections_;

    MessageWindow window_;
    bool archiveComplete_ = false;
    bool fetchingOlder_ = false;
    bool loadingOlder_ = false;
    bool loadingNewer_ = false;
    bool fillingHole_ = false;
    bool listScrolling_ = false;
    bool holeScanPending_ = false;
    // A watch result that changed the row sequence while the list scrolled: applied again,
    // against the window as it then stands, when scrolling ends.
    bool parkedWatch_ = false;
    std::optional<QString> parkedJid_;
    std::optional<QString> watchedJid_;
    QHash<QString, bool> archiveCompleteByJid_;
    std::unique_ptr<sorvo::Timer> rosterDebounce_;
    std::optional<QList<ChatSession>> pendingRoster_;
    std::unique_ptr<sorvo::Timer> messagesDebounce_;
    std::optional<QList<ChatMessage>> pendingMessages_;
    // When the message watch was last applied (the clock's steady time): the next change waits
    // for the rest of kWatchDebounce after it.
    std::optional<std::chrono::milliseconds> messagesAppliedAt_;
    quint64 selectGen_ = 0;
    // The open that reached the screen last (its selectGen_), and whether a person can see it.
    quint64 shownGen_ = 0;
    bool inSight_ = true;
    // Reaction changes that arrived during an archive sync, applied and shown once it ends.
    struct ReactionPatch {
        QString chatJid;
        QString targetId;
        QString reactor;
        QStringList emojis;
    };
    QList<ReactionPatch> reactionPatches_;
    bool reactionRepaintPending_ = false;
    // The read marker of the chat opened last waits this long; it goes with the bloc.
    std::unique_ptr<sorvo::Timer> readMarkerTimer_;

    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
