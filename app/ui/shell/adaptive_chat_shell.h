#pragma once
// The signed-in window's content: which view is current (messages, calls, options, or a demo
// workspace view), how the window is split by width (rail, roster and main pane side by side;
// the rail as a drawer; one pane with a sliding detail), and what the main pane shows.
//
// It owns no account data: it follows the chat state through selectors and turns choices into
// the chat holder's events. Views that later parts of the window provide (the open
// conversation, the call views, the options pane, the workspace views) are made through
// factories; until one is given the pane shows that view's title.

#include "varnel/core/chat/chat_events.h"
#include "varnel/core/chat/chat_state.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_selector.h"
#include "varnel/ui/kit/kav_shell_view.h"
#include "varnel/ui/shell/options_host.h"
#include "varnel/ui/shell/shell_actions.h"
#include "varnel/ui/shell/shell_calls_view.h"
#include "varnel/ui/shell/shell_keyboard.h"
#include "varnel/ui/shell/shell_layout.h"
#include "varnel/ui/shell/shell_palette.h"
#include "varnel/ui/shell/shell_workspace.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QKeyEvent;
class QStackedWidget;

namespace varnel::ui {

class KavEmptyChatHint;
class KavLandingView;
class KavRosterPanel;
class RosterCollapseKeeper;
class KavPhoneChatStack;
class KavPhoneSettingsStack;
class KavRail;
class KavRailDrawerOverlay;
class KavTabletChatElevation;
class KavTabletRosterDim;

// What the root hands the shell; the values that change later have setters.
struct AdaptiveChatShellInputs {
    std::function<void()> onSignOut;
    std::function<void()> onWipeAll;
    std::function<void()> onRetryConnect;
    QString dataDir;
    // The profile's live settings (it outlives the shell): the options window commits into them,
    // the rail's theme toggle writes the theme there, and the shell follows the demo switch.
    // None: the shell keeps settings of its own over dataDir (memory only without one).
    AppSettings *settings = nullptr;
    // The address the account connects to; empty: the build's default endpoint.
    QString serviceEndpoint;
    // The account's chat state and the two things the shell asks of its holder.
    StateSource<ChatState> *state = nullptr;
    std::function<void()> closeChat;
    // Chat events from the views the shell places (the roster's selections, the status pickers).
    std::function<void(ChatEvent)> dispatch;
    // The short timers of those views; null: the system clock.
    sorvo::Clock *clock = nullptr;
    // Plays the nudge sound when a roster row shakes; none plays nothing.
    std::function<void()> playNudgeSound;
    // Opens the new-chat dialog; none hides the roster's new-chat button.
    std::function<void()> onNewChat;
    // Replaces the shell's own feedback chat (below) when set.
    std::function<void()> openFeedbackChat;
    // The shell's own feedback chat: the report, the diagnostic log and the inbox conversation.
    // Without an account JID, or for the feedback inbox itself, there is none.
    FeedbackChatHooks feedback;
    // The administration back-end, made on first need; none: nobody is an administrator.
    std::function<ShellAdmin *(QObject *parent)> makeAdmin;
    InviteNoticeHooks notices;
    // The call controller's log; none: no calls are logged into the chats.
    ShellCallLog *callLog = nullptr;
    // The rail's simulated incoming call (demo chrome only).
    std::function<void()> onSimulateCall;
    // Places a call to a one-to-one chat (bare JID, its label); none: the palette offers no calls.
    std::function<void(const QString &jid, const QString &label)> onCallChat;
    // The palette's message search over the account's store.
    std::function<QCoro::Task<QSet<QString>>(QString query)> bodySearch;
    CmdkRoomHooks roomHooks;
    QList<CmdkItem> extraCommands;
    // Puts the window back to its default place (offered by the options window).
    std::function<void()> onResetWindowGeometry;
};

// The views other parts of the window provide; each gets the shell as parent.
struct AdaptiveChatShellParts {
    // The open conversation: its close callback and whether to skip its entry animation. Made
    // when a chat first opens; it follows later switches to other chats by itself, and once
    // closed it stays hidden for the next chat to open in (the demo chrome switched drops it).
    // It may answer none (tried again when a chat next opens from none): a titled page.
    std::function<QWidget *(QWidget *parent, std::function<void()> onClose, bool skipEnterAnimation)> makeChatPane;
    // A chat may open soon: the pointer came over the roster, or the keyboard reached it. Called
    // once, so that what makeChatPane needs can be readied before the click. The shell then
    // makes the pane ahead, hidden, for the first chat to open in (as a closed chat's is).
    std::function<void()> prepareChatPane;
    // Whether makeChatPane would answer now, without waiting for what prepareChatPane readies;
    // none: it always would. The pane is made ahead only once it would.
    std::function<bool()> chatPaneReady;
    // Readies a pane made ahead for its first showing, step by step from 0, each step a turn of
    // the loop of its own, so that a click waits for one short step at most; false once nothing
    // is left. Steps stop once a chat opens in the pane.
    std::function<bool(QWidget *pane, int step)> warmChatPane;
    // The demo workspace views, made when the demo chrome first shows; owned by the shell (a
    // QObject child of `parent`). It may answer none (tried again the next time): a titled page.
    std::function<ShellWorkspace *(QWidget *parent)> makeWorkspace;
    // The command palette; none: Ctrl+K opens nothing. Its widget goes to the window's overlay,
    // which owns it.
    std::function<KavCommandPaletteState *()> makeCommandPalette;
    // The options pane, made the first time options show, with the shell as its widget's owner;
    // none, or none made (tried again the next time): a titled page.
    std::function<KavSettingsPaneView *(QWidget *parent)> makeSettingsPane;
    // The calls view (list and detail), owned by the shell (a QObject child of `parent`), made the
    // first time the calls view shows; none, or none made (tried again the next time): a titled
    // page.
    std::function<ShellCallsView *(QWidget *parent)> makeCallsView;
};

class AdaptiveChatShell final : public QWidget {
    Q_OBJECT
public:
    AdaptiveChatShell(AdaptiveChatShellInputs inputs, AdaptiveChatShellParts parts = {}, QWidget *parent = nullptr);
    ~AdaptiveChatShell() override;

    void setDark(bool dark);
    void setConnecting(bool connecting);
    void setConnectionError(const std::optional<QString> &error);
    // Every part follows: the rail, the roster (tree, footer), the panes, and through
    // languageChanged the chat pane that the program made.
    void setLanguage(UiLanguage language);
    UiLanguage language() const { return language_; }
    void setShowDemoChrome(bool show);

    KavShellView view() const { return view_; }
    bool isAdmin() const { return admin_; }
    int inviteRequestCount() const { return inviteRequestCount_; }
    int inviteDialogRequest() const { return inviteDialogRequest_; }
    ShellOptionsHost *options() const { return options_; }
    ShellArrangement arrangement() const { return arrangement_; }
    bool railDrawerOpen() const { return drawerOpen_; }
    bool demoChrome() const { return demoChrome_; }
    bool connecting() const { return connecting_; }
    const std::optional<QString> &connectionError() const { return connectionError_; }

    // Readies the chat pane ahead, as the pointer or the keyboard reaching the roster does (once
    // for both): the program asks once its start has settled, so that a first chat opened with
    // nothing before its click finds its pane made and readied.
    void prepareChatPaneAhead();

    // Switches view: ignored for a demo view while the demo chrome is off; closes the drawer;
    // leaving messages closes the open chat.
    void go(KavShellView view);
    void openRailDrawer();
    void closeRailDrawer();
    // Closes what the main pane shows (the open chat, the call, the workspace item).
    void closeActiveDetail();

    // Escape closers of the panels over the open conversation; the newest is asked first.
    EscapeClosers::Handle registerEscOverlay(EscapeClosers::Closer closer);
    void unregisterEscOverlay(EscapeClosers::Handle handle);
    // Raised by one for every request to search in the open chat (Ctrl+F, the palette).
    int findRequest() const { return findRequest_; }

    // The command palette.
    bool paletteOpen() const { return paletteOpen_; }
    KavCommandPaletteState *palette() const;
    void openCmdk();
    void closeCmdk();
    void toggleCmdk();
    void activatePaletteItem(const CmdkItem &item);
    KavCommandPaletteInputs paletteInputs();
    // The demo workspace's contacts without a conversation yet; none while the demo is hidden.
    QList<CmdkContact> paletteContacts() const;
    // Opens a conversation from the palette, closing the open workspace item; an options draft
    // stays for the return, as when the rail leaves Options. `create` starts it.
    void openPaletteChat(const QString &jid, bool create);

    // The options window.
    void selectSettingsTab(KavSettingsTab tab);
    void saveSettings();
    void cancelSettings();
    void settingsBack();
    // None until options first show.
    KavSettingsPaneView *settingsPane() const { return settingsView_; }
    KavSettingsPaneInputs settingsPaneInputs();

    // Actions.
    void openFeedbackChat();
    void openInvite();
    void ensureAdminChecked();
    // A tap on an invite-request notice: Options › Requests, for administrators only.
    void openInviteRequests();
    // A dialog, sheet or popup covers the window (toasts do not).
    bool hasOpenDialog() const;

    KavRail *rail() const { return rail_; }
    KavRailDrawerOverlay *drawer() const { return drawer_; }
    KavRosterPanel *rosterPanel() const { return roster_; }
    // The widget the main pane shows now.
    QWidget *mainPane() const;
    KavPhoneChatStack *phoneStack() const { return phoneStack_; }
    // The options window in the single-pane layout; none until first needed.
    KavPhoneSettingsStack *settingsStack() const { return settingsStack_; }
    KavEmptyChatHint *emptyHint() const { return hint_; }
    // None until the demo chrome first shows.
    ShellWorkspace *workspace() const { return workspace_; }
    ShellCallsView *callsView() const { return callsView_; }

signals:
    void viewChanged(varnel::ui::KavShellView view);
    void languageChanged(varnel::ui::UiLanguage language);
    void findRequested(int request);
    void paletteOpenChanged(bool open);
    void adminChanged(bool isAdmin);
    // Every administrator check that landed, with its answer.
    void adminChecked(bool isAdmin);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool onHardwareKey(QKeyEvent *event);
    bool claimsKey(const QKeyEvent &event) const;
    bool wantsFind() const;
    void onEsc();
    void applyDemoChrome(bool show);
    void toggleTheme();
    void refreshSettingsPane();
    void ensureSettingsPane();
    void ensureCallsView();
    void ensureWorkspace();
    void placeSettingsStack();
    void refreshPalette();
    void dispatch(ChatEvent event);
    void resetToMessages();
    QCoro::Task<> checkAdmin(quint64 generation);
    QCoro::Task<> refreshInviteRequestCount();
    QCoro::Task<> onInviteRequestEvent(XmppEvent event);
    QCoro::Task<> runFeedbackChat();
    void onCallLog();
    void onState(const ChatState &state);
    void arrange();
    void refreshRail();
    void refreshMain();
    void refreshRoster();
    void showUnsavedCollapse();
    void setTreeCollapse(const QHash<QString, bool> &collapse, std::function<void(const QString &)> onToggle);
    QWidget *placeholder(const QString &title);
    QWidget *makeChatPane();
    void onRosterApproach();
    void makePaneAhead();
    void warmPaneAhead(const QPointer<QWidget> &pane, int step);
    QRect frameRect() const;

    AdaptiveChatShellInputs inputs_;
    AdaptiveChatShellParts parts_;
    const QDateTime createdAt_ = QDateTime::currentDateTimeUtc();
    KavShellView view_ = KavShellView::messages;
    ShellArrangement arrangement_ = ShellArrangement::wide;
    bool drawerOpen_ = false;
    bool demoChrome_ = false;
    bool dark_ = false;
    bool connecting_ = false;
    std::optional<QString> connectionError_;
    UiLanguage language_ = UiLanguage::English;

    // What the shell selects of the chat state.
    std::optional<QString> activeChatJid_;
    // The chat the pane shows, and the one whose row takes the keyboard back when it closes.
    std::optional<QString> paneChatJid_;
    std::optional<QString> keyboardBackTo_;
    int unreadTotal_ = 0;
    int unreadConversations_ = 0;

    QWidget *frame_ = nullptr;
    KavRail *rail_ = nullptr;
    KavRailDrawerOverlay *drawer_ = nullptr;
    KavRosterPanel *roster_ = nullptr;
    RosterCollapseKeeper *collapse_ = nullptr;
    QHash<QString, bool> unsavedCollapse_; // without a data directory
    QList<ChatSession> sessions_;
    std::optional<QString> ownJid_;
    QString search_;
    QStackedWidget *main_ = nullptr;
    KavEmptyChatHint *hint_ = nullptr;
    KavLandingView *landing_ = nullptr;
    QWidget *callsPane_ = nullptr;
    QWidget *settingsPane_ = nullptr;
    QWidget *workspacePane_ = nullptr;
    ShellWorkspace *workspace_ = nullptr;
    ShellCallsView *callsView_ = nullptr;
    QPointer<QWidget> chatPane_;
    // The pane of the last chat closed, hidden, for the next chat to open in: making one (its
    // header, list, viewport and composer) costs milliseconds of the click.
    QPointer<QWidget> sparePane_;
    // Whether chatPane_ came from makeChatPane (not the titled stand-in).
    bool chatPaneMade_ = false;
    bool paneAheadAsked_ = false; // prepareChatPane was called
    // Closed panes waiting for the loop to delete them (the close may come from inside one).
    std::vector<QPointer<QWidget>> closedPanes_;
    KavPhoneChatStack *phoneStack_ = nullptr;
    KavPhoneSettingsStack *settingsStack_ = nullptr;
    KavTabletChatElevation *elevation_ = nullptr;
    KavTabletRosterDim *dim_ = nullptr;

    ShellKeyboard *keyboard_ = nullptr;
    EscapeClosers closers_;
    int findRequest_ = 0;
    QPointer<QWidget> paletteWidget_;
    KavCommandPaletteState *palette_ = nullptr; // valid while paletteWidget_ lives
    bool paletteOpen_ = false;
    ShellOptionsHost *options_ = nullptr;
    KavSettingsPaneView *settingsView_ = nullptr;
    QPointer<AppSettings> settings_;
    ShellAdmin *adminService_ = nullptr;
    bool admin_ = false;
    quint64 adminGeneration_ = 0;
    int inviteRequestCount_ = 0;
    int inviteDialogRequest_ = 0;
    int handledInviteDialogRequest_ = 0;
    int seenCalls_ = 0;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel::ui
