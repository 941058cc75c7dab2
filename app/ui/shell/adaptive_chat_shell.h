#pragma once
// The signed-in window's content: which view is current (messages, calls, options, or a demo
// workspace view), how the window is split by width (rail, roster and main pane side by side;
// the rail as a drawer; one pane with a sliding detail), and what the main pane shows.
//
// It owns no account data: it follows the chat state through selectors and turns choices into
// the chat holder's events. Views that later parts of the window provide (the open
// conversation, the call views, the options pane, the workspace views) are made through
// factories; until one is given the pane shows that view's title.

#include "varnel/core/chat_events.h"
#include "varnel/core/chat_state.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_selector.h"
#include "varnel/ui/shell/kav_shell_view.h"
#include "varnel/ui/shell/shell_layout.h"
#include "varnel/ui/shell/shell_workspace.h"

#include "sorvo/async/clock.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;

namespace varnel::ui {

class KavEmptyChatHint;
class KavLandingView;
class KavRosterPanel;
class RosterCollapseKeeper;
class KavPhoneChatStack;
class KavRail;
class KavRailDrawerOverlay;
class KavTabletChatElevation;
class KavTabletRosterDim;

// What the root hands the shell; the values that change later have setters.
struct AdaptiveChatShellInputs {
    std::function<void()> onSignOut;
    std::function<void()> onWipeAll;
    std::function<void()> onToggleTheme;
    std::function<void()> onRetryConnect;
    QString dataDir;
    QString languagePref = QStringLiteral("system");
    std::function<void(const QString &)> onSetLanguage;
    QString notificationStyle = QStringLiteral("custom");
    std::function<void(const QString &)> onSetNotificationStyle;
    // The account's chat state and the two things the shell asks of its holder.
    StateSource<ChatState> *state = nullptr;
    std::function<void()> closeChat;
    // Chat events from the views the shell places (the roster's selections, the status pickers).
    std::function<void(ChatEvent)> dispatch;
    // The short timers of those views; null: the system clock.
    sorvo::Clock *clock = nullptr;
    // Opens the new-chat dialog; none hides the roster's new-chat button.
    std::function<void()> onNewChat;
    // Opens the feedback chat; none when the account is the feedback inbox itself.
    std::function<void()> openFeedbackChat;
};

// The views other parts of the window provide; each gets the shell as parent.
struct AdaptiveChatShellParts {
    // The open conversation: its close callback and whether to skip its entry animation.
    std::function<QWidget *(QWidget *parent, std::function<void()> onClose, bool skipEnterAnimation)> makeChatPane;
    // The demo workspace views; owned by the shell (a QObject child of `parent`).
    std::function<ShellWorkspace *(QWidget *parent)> makeWorkspace;
};

class AdaptiveChatShell final : public QWidget {
    Q_OBJECT
public:
    AdaptiveChatShell(AdaptiveChatShellInputs inputs, AdaptiveChatShellParts parts = {}, QWidget *parent = nullptr);
    ~AdaptiveChatShell() override;

    void setDark(bool dark);
    void setConnecting(bool connecting);
    void setConnectionError(const std::optional<QString> &error);
    void setLanguage(UiLanguage language);
    void setShowDemoChrome(bool show);

    KavShellView view() const { return view_; }
    ShellArrangement arrangement() const { return arrangement_; }
    bool railDrawerOpen() const { return drawerOpen_; }
    bool demoChrome() const { return demoChrome_; }
    bool connecting() const { return connecting_; }
    const std::optional<QString> &connectionError() const { return connectionError_; }

    // Switches view: ignored for a demo view while the demo chrome is off; closes the drawer;
    // leaving messages closes the open chat.
    void go(KavShellView view);
    void openRailDrawer();
    void closeRailDrawer();
    // Closes what the main pane shows (the open chat, the call, the workspace item).
    void closeActiveDetail();

    KavRail *rail() const { return rail_; }
    KavRailDrawerOverlay *drawer() const { return drawer_; }
    KavRosterPanel *rosterPanel() const { return roster_; }
    // The widget the main pane shows now.
    QWidget *mainPane() const;
    KavPhoneChatStack *phoneStack() const { return phoneStack_; }
    KavEmptyChatHint *emptyHint() const { return hint_; }
    ShellWorkspace *workspace() const { return workspace_; }

signals:
    void viewChanged(varnel::ui::KavShellView view);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void onState(const ChatState &state);
    void arrange();
    void refreshRail();
    void refreshMain();
    void refreshRoster();
    void showUnsavedCollapse();
    void setTreeCollapse(const QHash<QString, bool> &collapse, std::function<void(const QString &)> onToggle);
    QWidget *placeholder(const QString &title);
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
    QPointer<QWidget> chatPane_;
    QString chatPaneJid_;
    KavPhoneChatStack *phoneStack_ = nullptr;
    KavTabletChatElevation *elevation_ = nullptr;
    KavTabletRosterDim *dim_ = nullptr;
};

} // namespace varnel::ui
