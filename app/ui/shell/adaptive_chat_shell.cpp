#include "varnel/ui/shell/adaptive_chat_shell.h"

#include "sorvo/async/detached.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_shadow.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/roster/kav_roster_filter.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/shell/kav_chat_motion.h"
#include "varnel/ui/shell/kav_empty_chat_hint.h"
#include "varnel/ui/shell/kav_phone_chat_stack.h"
#include "varnel/ui/shell/kav_phone_settings_stack.h"
#include "varnel/ui/shell/kav_rail.h"
#include "varnel/ui/shell/shell_metrics.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>

#include <utility>

namespace varnel::ui {

namespace {

// The framed window that holds the panes.
class ShellFrame final : public QWidget {
public:
    explicit ShellFrame(QWidget *parent) : QWidget(parent)
    {
        kavRepaintOnThemeChange(this);
        // It fills itself, so a repaint inside it stops here. Its shadow is the shell's to
        // paint: as a graphics effect it re-blurred the whole window on every row update.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), kav().appBg);
        p.setPen(QPen(kav().windowBorder, KavShellMetrics::kFrameBorder));
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

// Tells once that a chat may open soon: the pointer moved over the roster, a button went down on
// it, or a key was pressed in it or moved the focus into it. A person's pointer gets there well
// before the click that opens a chat; one that was there already when the window showed still
// presses a tenth of a second or so before the release that opens it. A window shown under a
// still pointer (an enter without a move) and focus given without a key (the window's first
// focus) say nothing.
class RosterApproach final : public QObject {
public:
    RosterApproach(QWidget *roster, std::function<void()> onApproach)
        : QObject(roster), roster_(roster), onApproach_(std::move(onApproach))
    {
        qApp->installEventFilter(this);
    }
    ~RosterApproach() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::HoverMove:
        case QEvent::MouseButtonPress:
            approachedThrough(watched);
            break;
        case QEvent::FocusIn: {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
                approachedThrough(watched);
            break;
        }
        case QEvent::KeyPress:
            approachedThrough(watched);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void approachedThrough(QObject *watched)
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && (widget == roster_ || roster_->isAncestorOf(widget)))
            approached();
    }
    void approached()
    {
        qApp->removeEventFilter(this);
        if (onApproach_)
            std::exchange(onApproach_, nullptr)();
    }

    QWidget *roster_;
    std::function<void()> onApproach_;
};

// The place of a view that a later part of the window provides: its title on the surface.
class TitledPane final : public QWidget {
public:
    QString title;
    TitledPane(QString text, QWidget *parent) : QWidget(parent), title(std::move(text))
    {
        kavRepaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), kav().surface);
        p.setFont(KavType::sansStyle({.size = 13, .weight = KavWeight::semibold}).font);
        p.setPen(kav().textSecondary);
        p.drawText(rect(), Qt::AlignCenter, title);
    }
};

// The row inside the frame: rail (when docked), roster, main pane, each with its edge.
class PaneRow final : public QWidget {
public:
    QPointer<QWidget> rail, roster, main;
    explicit PaneRow(QWidget *parent) : QWidget(parent) {}
    void place()
    {
        int x = 0;
        if (rail && rail->parentWidget() == this) {
            rail->setGeometry(0, 0, rail->width(), height());
            x += rail->width();
        }
        if (roster && roster->parentWidget() == this) {
            // The panel's fixed width holds its own right edge.
            roster->setGeometry(x, 0, roster->width(), height());
            x += roster->width();
        }
        if (main)
            main->setGeometry(x, 0, qMax(0, width() - x), height());
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
};

} // namespace

AdaptiveChatShell::AdaptiveChatShell(AdaptiveChatShellInputs inputs, AdaptiveChatShellParts parts, QWidget *parent)
    : QWidget(parent), inputs_(std::move(inputs)), parts_(std::move(parts))
{
    kavRepaintOnThemeChange(this);
    dark_ = KavThemeController::instance().isDark();
    settings_ = inputs_.settings;
    if (!settings_) {
        settings_ = new AppSettings(inputs_.dataDir, this);
        sorvo::runDetached(settings_->load(), QStringLiteral("[shell] settings load"));
    }

    auto *frameHost = new QWidget(this);
    frame_ = new ShellFrame(frameHost);
    auto *row = new PaneRow(frame_);

    rail_ = new KavRail(this);
    rail_->setOnSelect([this](KavShellView view) { go(view); });
    rail_->setOnToggleTheme([this] { toggleTheme(); });
    rail_->setOnSimulateCall([this] {
        if (inputs_.onSimulateCall)
            inputs_.onSimulateCall();
    });
    drawer_ = new KavRailDrawerOverlay(frameHost, rail_, this);
    drawer_->setOnClose([this] { closeRailDrawer(); });

    KavRosterContext context;
    context.source = inputs_.state;
    context.dispatch = inputs_.dispatch;
    context.language = language_;
    context.playNudgeSound = inputs_.playNudgeSound;
    if (inputs_.clock)
        context.clock = inputs_.clock;
    roster_ = new KavRosterPanel(context, row);
    roster_->setOnNewChat(inputs_.onNewChat);
    roster_->setOnRetry(inputs_.onRetryConnect);
    if (parts_.makeCommandPalette)
        roster_->setOnOpenPalette([this] { openCmdk(); });
    if (parts_.prepareChatPane)
        new RosterApproach(roster_, [this] { onRosterApproach(); });
    connect(roster_, &KavRosterPanel::searchTextChanged, this, [this](const QString &text) {
        search_ = text;
        if (workspace_)
            workspace_->setQuery(text);
        refreshRoster();
    });
    if (!inputs_.dataDir.isEmpty()) {
        collapse_ = new RosterCollapseKeeper(UiPrefsStore(inputs_.dataDir), this);
        connect(collapse_, &RosterCollapseKeeper::changed, this,
                [this] { setTreeCollapse(collapse_->map(), [this](const QString &id) { collapse_->toggle(id); }); });
        setTreeCollapse(collapse_->map(), [this](const QString &id) { collapse_->toggle(id); });
        collapse_->load();
    } else {
        // No data directory to keep them in: the groups fold for this window only.
        showUnsavedCollapse();
    }
    main_ = new QStackedWidget(row);
    hint_ = new KavEmptyChatHint(main_);
    const QString &account = inputs_.feedback.accountJid;
    const bool ownFeedback = !account.isEmpty() && !isFeedbackInboxJid(account, account);
    if (inputs_.openFeedbackChat || ownFeedback)
        hint_->setFeedbackAction([this] { openFeedbackChat(); });
    landing_ = new KavLandingView(main_);
    // The calls view is made the first time it shows (ensureCallsView): most starts never open it.
    callsPane_ = placeholder(KavRail::label(KavShellView::calls, language_));
    options_ = new ShellOptionsHost(KavSettingsValues(), *settings_, this);
    connect(options_, &ShellOptionsHost::changed, this, [this] { refreshSettingsPane(); });
    // The options pane and the demo workspace are made the first time they show: most starts
    // never open them.
    if (!parts_.makeSettingsPane)
        settingsPane_ = placeholder(KavRail::label(KavShellView::settings, language_));
    if (!parts_.makeWorkspace)
        workspacePane_ = placeholder(QString());
    for (QWidget *page :
         {static_cast<QWidget *>(hint_), static_cast<QWidget *>(landing_), callsPane_, settingsPane_, workspacePane_}) {
        if (page)
            main_->addWidget(page);
    }
    row->rail = rail_;
    row->roster = roster_;
    row->main = main_;

    elevation_ = new KavTabletChatElevation(main_);
    dim_ = new KavTabletRosterDim(roster_);

    if (inputs_.state) {
        inputs_.state->select(
            roster_, [](const ChatState &s) { return s.storageFull; },
            [this](const bool &full) { roster_->setStorageFull(full); });
        inputs_.state->select(
            this,
            [](const ChatState &s) { return std::make_tuple(s.rosterEpoch, s.sessions, s.activeChatJid, s.ownJid); },
            [this](const std::tuple<qint64, SessionList, std::optional<QString>, std::optional<QString>> &selected) {
                const SessionList &sessions = std::get<1>(selected);
                const std::optional<QString> before = std::exchange(activeChatJid_, std::get<2>(selected));
                ownJid_ = std::get<3>(selected);
                sessions_ = sessions ? *sessions : QList<ChatSession>();
                unreadTotal_ = 0;
                unreadConversations_ = 0;
                for (const ChatSession &session : std::as_const(sessions_)) {
                    unreadTotal_ += session.unreadCount;
                    unreadConversations_ += session.unreadCount > 0 ? 1 : 0;
                }
                refreshRail();
                refreshRoster();
                refreshMain();
                // The options pane lists the online contacts.
                if (view_ == KavShellView::settings)
                    refreshSettingsPane();
                // An open palette follows the conversation list.
                if (paletteOpen_)
                    KavFrameScheduler::instance().afterNextFrame(this, [this] { refreshPalette(); });
                // A chat opened from outside the chats (a notification's click, a link) brings
                // them to the front: leaving the chats closes the chat, so it was opened since.
                if (activeChatJid_ && activeChatJid_ != before && view_ != KavShellView::messages)
                    go(KavShellView::messages);
            });
    }
    refreshRail();
    refreshMain();
    arrange();

    // The demo chrome as in force now (settings loaded before the shell), and from then on.
    connect(settings_, &AppSettings::showDemoChromeChanged, this, [this](bool show) { applyDemoChrome(show); });
    applyDemoChrome(settings_->showDemoChrome());
    keyboard_ = new ShellKeyboard(
        this, [this](QKeyEvent *event) { return onHardwareKey(event); },
        [this](const QKeyEvent &event) { return claimsKey(event); }, this);
    if (inputs_.callLog) {
        // Calls that ended before the shell appeared are already in their chats.
        seenCalls_ = int(inputs_.callLog->entries().size());
        connect(inputs_.callLog, &ShellCallLog::changed, this, [this] { onCallLog(); });
    }
    KavFrameScheduler::instance().afterNextFrame(this, [this] { ensureAdminChecked(); });
}

AdaptiveChatShell::~AdaptiveChatShell()
{
    lifetime_.end();
    delete keyboard_;
    keyboard_ = nullptr;
    closeCmdk();
    // A chat pane takes its panels off the Escape list as it goes, so it goes while the list is
    // here: the open one, and the closed ones the loop has not deleted yet, which would otherwise
    // go with the child widgets after the list.
    delete chatPane_;
    delete sparePane_;
    for (const QPointer<QWidget> &closed : closedPanes_)
        delete closed.data();
}

QWidget *AdaptiveChatShell::placeholder(const QString &title)
{
    return new TitledPane(title, this);
}

QWidget *AdaptiveChatShell::makeChatPane()
{
    if (!parts_.makeChatPane)
        return nullptr;
    const bool skip = createdAt_.msecsTo(QDateTime::currentDateTimeUtc()) < KavShellMetrics::kSkipEnterAnimationMs;
    auto onClose = [this] {
        if (arrangement_ == ShellArrangement::singlePane && phoneStack_ && phoneStack_->canClose())
            phoneStack_->close();
        else if (inputs_.closeChat)
            inputs_.closeChat();
    };
    return parts_.makeChatPane(main_, onClose, skip);
}

void AdaptiveChatShell::prepareChatPaneAhead()
{
    if (parts_.prepareChatPane)
        onRosterApproach();
}

void AdaptiveChatShell::onRosterApproach()
{
    if (std::exchange(paneAheadAsked_, true))
        return;
    parts_.prepareChatPane();
    // Not inside the move or key that told: that one is answered first.
    QTimer::singleShot(0, this, [this] { makePaneAhead(); });
}

void AdaptiveChatShell::makePaneAhead()
{
    // A chat that opened meanwhile made its pane, or one is waiting already.
    if (chatPane_ || sparePane_ || !parts_.makeChatPane)
        return;
    if (parts_.chatPaneReady && !parts_.chatPaneReady()) {
        // What the pane needs is readied on a thread, which tells nothing back: asked again
        // shortly, on this one.
        QTimer::singleShot(KavShellMetrics::kPaneAheadPollMs, this, [this] { makePaneAhead(); });
        return;
    }
    // None made: the first chat tries again, as without this.
    QWidget *pane = makeChatPane();
    if (!pane)
        return;
    // Hidden in the stack behind the shown page, where a closed chat's pane waits.
    main_->addWidget(pane);
    sparePane_ = pane;
    if (parts_.warmChatPane)
        QTimer::singleShot(0, this, [this, pane = QPointer<QWidget>(pane)] { warmPaneAhead(pane, 0); });
}

void AdaptiveChatShell::warmPaneAhead(const QPointer<QWidget> &pane, int step)
{
    // Only while it waits: a chat opened in it, or the demo chrome dropped it.
    if (!pane || pane != sparePane_ || chatPane_)
        return;
    if (parts_.warmChatPane(pane, step))
        QTimer::singleShot(0, this, [this, pane, step] { warmPaneAhead(pane, step + 1); });
}

void AdaptiveChatShell::ensureSettingsPane()
{
    if (settingsView_ || !parts_.makeSettingsPane)
        return;
    settingsView_ = parts_.makeSettingsPane(this);
    if (!settingsView_) {
        // Without its views Options shows its title, as with no pane at all.
        if (!settingsPane_) {
            settingsPane_ = placeholder(KavRail::label(KavShellView::settings, language_));
            main_->addWidget(settingsPane_);
        }
        return;
    }
    if (settingsPane_) {
        main_->removeWidget(settingsPane_);
        settingsPane_->deleteLater();
    }
    settingsPane_ = settingsView_->widget();
    if (QWidget *navigation = settingsView_->navigation())
        roster_->setViewBody(KavShellView::settings, navigation);
    main_->addWidget(settingsPane_);
    settingsView_->setInputs(settingsPaneInputs());
}

void AdaptiveChatShell::ensureCallsView()
{
    if (callsView_ || !parts_.makeCallsView)
        return;
    callsView_ = parts_.makeCallsView(this);
    if (!callsView_)
        return;
    roster_->setViewBody(KavShellView::calls, callsView_->list());
    main_->removeWidget(callsPane_);
    callsPane_->deleteLater();
    callsPane_ = callsView_->detail();
    main_->addWidget(callsPane_);
    callsView_->setLanguage(language_);
    callsView_->setNarrow(arrangement_ != ShellArrangement::wide);
    callsView_->setOnChanged([this] { refreshMain(); });
    callsView_->setOnMessage([this](const QString &jid) {
        go(KavShellView::messages);
        dispatch(SelectChat{jid});
    });
}

void AdaptiveChatShell::ensureWorkspace()
{
    if (workspace_ || !parts_.makeWorkspace)
        return;
    workspace_ = parts_.makeWorkspace(this);
    if (!workspace_) {
        if (!workspacePane_) {
            workspacePane_ = placeholder(QString());
            main_->addWidget(workspacePane_);
        }
        return;
    }
    if (workspacePane_) {
        main_->removeWidget(workspacePane_);
        workspacePane_->deleteLater();
    }
    for (int view = 0; view <= int(KavShellView::settings); ++view) {
        if (isWorkspace(KavShellView(view)))
            roster_->setViewBody(KavShellView(view), workspace_->list(KavShellView(view)));
    }
    workspace_->setOnChanged([this] {
        refreshRail();
        refreshMain();
    });
    workspace_->setOnMessageContact([this](const QString &jid) {
        go(KavShellView::messages);
        if (inputs_.dispatch)
            inputs_.dispatch(ChatEvent(CreateChat{jid}));
    });
    workspacePane_ = workspace_->detail();
    main_->addWidget(workspacePane_);
    // It takes on what the shell already shows.
    workspace_->setLanguage(language_);
    workspace_->setQuery(search_);
    workspace_->setNarrow(arrangement_ != ShellArrangement::wide);
    if (collapse_)
        setTreeCollapse(collapse_->map(), [this](const QString &id) { collapse_->toggle(id); });
    else
        showUnsavedCollapse();
}

void AdaptiveChatShell::setDark(bool dark)
{
    if (dark_ == dark)
        return;
    dark_ = dark;
    refreshRail();
    arrange();
    refreshSettingsPane();
}

void AdaptiveChatShell::setConnecting(bool connecting)
{
    connecting_ = connecting;
    roster_->setConnection(connecting_, connectionError_);
}

void AdaptiveChatShell::setConnectionError(const std::optional<QString> &error)
{
    connectionError_ = error;
    roster_->setConnection(connecting_, connectionError_);
}

void AdaptiveChatShell::setLanguage(UiLanguage language)
{
    if (language_ == language)
        return;
    language_ = language;
    roster_->setLanguage(language);
    hint_->setLanguage(language);
    landing_->setLanguage(language);
    if (callsView_)
        callsView_->setLanguage(language);
    else
        static_cast<TitledPane *>(callsPane_)->title = KavRail::label(KavShellView::calls, language_);
    if (!settingsView_ && settingsPane_)
        static_cast<TitledPane *>(settingsPane_)->title = KavRail::label(KavShellView::settings, language_);
    if (workspace_)
        workspace_->setLanguage(language);
    refreshRail();
    refreshMain();
    refreshSettingsPane();
    emit languageChanged(language);
}

void AdaptiveChatShell::setShowDemoChrome(bool show)
{
    if (settings_)
        settings_->setShowDemoChrome(show);
}

void AdaptiveChatShell::toggleTheme()
{
    // The theme in use flips; the program puts the settings' theme in force.
    if (settings_)
        settings_->setThemeDark(!dark_);
}

void AdaptiveChatShell::applyDemoChrome(bool show)
{
    if (demoChrome_ == show)
        return;
    demoChrome_ = show;
    // The composer's extras follow the demo chrome from the pane's making: the spare pane goes.
    if (sparePane_) {
        main_->removeWidget(sparePane_);
        sparePane_->deleteLater();
        closedPanes_.push_back(std::exchange(sparePane_, nullptr));
    }
    if (show)
        ensureWorkspace();
    roster_->setShowDemoChrome(show);
    if (!show && isDemoChrome(view_))
        go(KavShellView::messages);
    refreshRail();
    refreshSettingsPane();
}

void AdaptiveChatShell::go(KavShellView view)
{
    if (!demoChrome_ && isDemoChrome(view))
        return;
    closeRailDrawer();
    if (view == KavShellView::settings) {
        ensureAdminChecked();
        options_->open(arrangement_ == ShellArrangement::singlePane);
    }
    const bool changed = view_ != view;
    // A call chosen before leaving the calls view is not brought back with it: the view opens on
    // its list, as the chats do.
    if (changed && view_ == KavShellView::calls && callsView_)
        callsView_->clearSelection();
    view_ = view;
    if (view != KavShellView::messages && inputs_.closeChat)
        inputs_.closeChat();
    roster_->setView(view);
    if (!search_.isEmpty())
        roster_->searchField()->lineEdit()->clear();
    if (workspace_ && isWorkspace(view))
        workspace_->open(view, arrangement_ == ShellArrangement::singlePane);
    refreshRail();
    refreshMain();
    if (changed)
        emit viewChanged(view);
}

void AdaptiveChatShell::openRailDrawer()
{
    if (drawerOpen_ || arrangement_ == ShellArrangement::wide)
        return;
    drawerOpen_ = true;
    drawer_->setOpen(true);
}

void AdaptiveChatShell::closeRailDrawer()
{
    if (!drawerOpen_)
        return;
    drawerOpen_ = false;
    drawer_->setOpen(false);
}

void AdaptiveChatShell::closeActiveDetail()
{
    if (phoneStack_ && arrangement_ == ShellArrangement::singlePane && phoneStack_->canClose()) {
        phoneStack_->close();
        return;
    }
    if (view_ == KavShellView::messages && inputs_.closeChat)
        inputs_.closeChat();
    if (workspace_ && isWorkspace(view_))
        workspace_->closeItem();
    if (callsView_ && view_ == KavShellView::calls)
        callsView_->clearSelection();
}

QWidget *AdaptiveChatShell::mainPane() const
{
    if (arrangement_ == ShellArrangement::singlePane && phoneStack_)
        return phoneStack_->isOpen() ? phoneStack_->detail() : phoneStack_->roster();
    return main_->currentWidget();
}

void AdaptiveChatShell::showUnsavedCollapse()
{
    setTreeCollapse(unsavedCollapse_, [this](const QString &id) {
        unsavedCollapse_.insert(id, !rosterGroupCollapsed(unsavedCollapse_, id));
        showUnsavedCollapse();
    });
}

void AdaptiveChatShell::setTreeCollapse(const QHash<QString, bool> &collapse,
                                        std::function<void(const QString &)> onToggle)
{
    roster_->setTreeCollapse(collapse, onToggle);
    if (workspace_)
        workspace_->setTreeCollapse(collapse, std::move(onToggle));
}

void AdaptiveChatShell::refreshRoster()
{
    // The shell's tree is always grouped, and groups and orders what it is given itself: with no
    // search it shares the state's list instead of holding a sorted copy.
    roster_->setSessions(matchRosterSessions(sessions_, search_));
}

void AdaptiveChatShell::refreshRail()
{
    KavRailState state;
    state.view = view_;
    state.unreadTotal = unreadTotal_;
    state.unreadConversations = unreadConversations_;
    state.dark = dark_;
    state.demoChrome = demoChrome_;
    state.language = language_;
    if (workspace_)
        state.workspaceBadges = workspace_->badges();
    state.inviteRequests = admin_ ? inviteRequestCount_ : 0;
    rail_->setState(state);
}

void AdaptiveChatShell::refreshMain()
{
    const bool chatOpen = view_ == KavShellView::messages && activeChatJid_.has_value();
    // One pane for as long as a chat is open: it follows the switch to another conversation
    // itself, so its list, scroll place and hand-off survive. A closed chat's pane stays hidden
    // and the next chat opens in it, as in a switch (through no chat, which empties it).
    if (chatOpen && !chatPane_) {
        chatPane_ = std::exchange(sparePane_, nullptr);
        chatPaneMade_ = !chatPane_.isNull();
        if (!chatPane_) {
            chatPane_ = makeChatPane();
            chatPaneMade_ = !chatPane_.isNull();
        }
        // Without its views (none made) the chat shows its title, as with no pane at all; the
        // next chat opened from none tries again.
        if (!chatPane_)
            chatPane_ = placeholder(KavRail::label(KavShellView::messages, language_));
        // A spare pane left in the single pane's stack goes back in there below.
        if (main_->indexOf(chatPane_) < 0 && !(phoneStack_ && chatPane_->parentWidget() == phoneStack_))
            main_->addWidget(chatPane_);
    } else if (!chatOpen && chatPane_) {
        // The keyboard that was in the closed chat goes back to its row, not to whatever control
        // comes first once the pane hides.
        keyboardBackTo_ = chatPane_->isAncestorOf(QApplication::focusWidget()) ? paneChatJid_ : std::nullopt;
        if (phoneStack_ && phoneStack_->detail() == chatPane_)
            phoneStack_->setDetail(nullptr);
        if (chatPaneMade_) {
            // It stays where it is, hidden (the stack hides what it lets go; the main stack
            // shows one page), and empties as the chat state goes to no chat.
            sparePane_ = chatPane_;
        } else {
            main_->removeWidget(chatPane_);
            chatPane_->deleteLater();
            std::erase_if(closedPanes_, [](const QPointer<QWidget> &closed) { return closed.isNull(); });
            closedPanes_.push_back(chatPane_);
        }
        chatPane_ = nullptr;
    }

    if (chatOpen)
        paneChatJid_ = activeChatJid_;

    QWidget *page = hint_;
    switch (view_) {
    case KavShellView::settings:
        ensureSettingsPane();
        page = settingsPane_;
        break;
    case KavShellView::search:
        page = landing_;
        break;
    case KavShellView::calls:
        ensureCallsView();
        page = callsPane_;
        break;
    case KavShellView::messages:
        page = chatOpen ? chatPane_.data() : hint_;
        break;
    default:
        page = workspacePane_;
        break;
    }
    if (arrangement_ == ShellArrangement::singlePane && phoneStack_) {
        // One pane: the open chat slides in over the roster; the other views fill the window.
        const bool detail = view_ == KavShellView::messages ? chatOpen : view_ != KavShellView::messages;
        if (chatOpen && phoneStack_->detail() != chatPane_) {
            main_->removeWidget(chatPane_);
            phoneStack_->setDetail(chatPane_);
        }
        if (view_ != KavShellView::messages) {
            phoneStack_->setDetail(nullptr);
            if (main_->indexOf(page) >= 0)
                main_->setCurrentWidget(page);
        }
        phoneStack_->setOpen(view_ == KavShellView::messages && detail);
        // A workspace view with nothing open shows its list.
        const bool listOnly = (workspace_ && isWorkspace(view_) && !workspace_->hasSelection(view_)) ||
                              (callsView_ && view_ == KavShellView::calls && !callsView_->hasSelection());
        main_->setVisible(view_ != KavShellView::messages && !listOnly);
        if (view_ != KavShellView::messages)
            main_->raise();
        // What the main pane covers is out of the keyboard's reach.
        phoneStack_->setVisible(main_->isHidden());
    } else {
        // Back from one pane: the stack hands the open chat back to the main pane.
        if (chatPane_ && main_->indexOf(chatPane_) < 0) {
            if (phoneStack_ && phoneStack_->detail() == chatPane_)
                phoneStack_->setDetail(nullptr);
            main_->addWidget(chatPane_);
        }
        if (page && main_->indexOf(page) >= 0)
            main_->setCurrentWidget(page);
        main_->setVisible(true);
    }
    bool selection = view_ == KavShellView::messages ? chatOpen : workspace_ && workspace_->hasSelection(view_);
    if (view_ == KavShellView::calls)
        selection = callsView_ && callsView_->hasSelection();
    elevation_->setActive(arrangement_ == ShellArrangement::tablet && selection);
    dim_->setActive(arrangement_ == ShellArrangement::tablet && selection);
    placeSettingsStack();
    if (const std::optional<QString> jid = std::exchange(keyboardBackTo_, std::nullopt);
        jid && !chatOpen && view_ == KavShellView::messages) {
        KavRosterTree *tree = roster_->tree();
        tree->placeKeyboardOn(*jid);
        tree->setFocus(Qt::OtherFocusReason);
    }
}

void AdaptiveChatShell::placeSettingsStack()
{
    const bool active =
        settingsView_ && arrangement_ == ShellArrangement::singlePane && phoneStack_ && view_ == KavShellView::settings;
    if (!active) {
        // The list and the pane go back where the other layouts show them.
        if (settingsStack_ && !settingsStack_->isHidden()) {
            settingsStack_->setRoster(nullptr);
            settingsStack_->setPane(nullptr);
            settingsStack_->hide();
            if (main_->indexOf(settingsPane_) < 0)
                main_->addWidget(settingsPane_);
            if (arrangement_ == ShellArrangement::singlePane && phoneStack_)
                phoneStack_->setRoster(roster_);
            if (view_ == KavShellView::settings)
                main_->setCurrentWidget(settingsPane_);
        }
        return;
    }
    QWidget *row = phoneStack_->parentWidget();
    const bool entering = !settingsStack_ || settingsStack_->isHidden();
    if (!settingsStack_) {
        settingsStack_ = new KavPhoneSettingsStack(row);
        settingsStack_->setOnClose([this] { settingsBack(); });
    }
    if (entering) {
        phoneStack_->setRoster(nullptr);
        main_->removeWidget(settingsPane_);
        settingsStack_->setRoster(roster_);
        settingsStack_->setPane(settingsPane_);
        settingsStack_->setDetailOpen(options_->detailOpen(), false);
    }
    settingsStack_->setParent(row);
    settingsStack_->setGeometry(row->rect());
    settingsStack_->show();
    settingsStack_->raise();
    main_->hide();
}

QRect AdaptiveChatShell::frameRect() const
{
    const int pad = KavShellMetrics::kFramePadding;
    const int w = qMin(width() - 2 * pad, KavShellMetrics::kFrameMaxWidth);
    return QRect((width() - w) / 2, pad, qMax(0, w), qMax(0, height() - 2 * pad));
}

void AdaptiveChatShell::arrange()
{
    const ShellArrangement next = shellArrangementFor(width());
    PaneRow *paneRow = frame_->findChild<PaneRow *>(QString(), Qt::FindDirectChildrenOnly);
    if (next != arrangement_ || !paneRow->roster) {
        arrangement_ = next;
        if (next != ShellArrangement::singlePane) {
            // Roster and main pane side by side; the rail in the frame or in the drawer.
            if (phoneStack_) {
                phoneStack_->setRoster(nullptr);
                phoneStack_->hide();
            }
            roster_->setParent(paneRow);
            roster_->show();
            main_->setParent(paneRow);
            main_->show();
            paneRow->roster = roster_;
            drawer_->setDocked(next == ShellArrangement::wide);
            if (next == ShellArrangement::wide) {
                closeRailDrawer();
                rail_->setParent(paneRow);
                rail_->show();
            }
        } else {
            drawer_->setDocked(false);
            if (!phoneStack_) {
                phoneStack_ = new KavPhoneChatStack(nullptr, paneRow);
                phoneStack_->setOnClose([this] {
                    if (view_ == KavShellView::messages && inputs_.closeChat)
                        inputs_.closeChat();
                });
            }
            phoneStack_->setParent(paneRow);
            phoneStack_->show();
            phoneStack_->setRoster(roster_);
            paneRow->roster = nullptr;
            main_->setParent(paneRow);
        }
        refreshMain();
        if (options_)
            refreshSettingsPane();
    }
    const bool docked = arrangement_ == ShellArrangement::wide;
    if (workspace_)
        workspace_->setNarrow(!docked);
    if (callsView_)
        callsView_->setNarrow(!docked);
    roster_->setLayoutMode(arrangement_ == ShellArrangement::singlePane, arrangement_ == ShellArrangement::tablet);
    roster_->setThemeToggle(dark_, docked ? std::function<void()>() : std::function<void()>([this] { toggleTheme(); }));
    roster_->setOnOpenRailDrawer(docked ? std::function<void()>()
                                        : std::function<void()>([this] { openRailDrawer(); }));
    frame_->parentWidget()->setGeometry(rect());
    frame_->setGeometry(frameRect());
    paneRow->setGeometry(frame_->rect().adjusted(KavShellMetrics::kFrameBorder, KavShellMetrics::kFrameBorder,
                                                 -KavShellMetrics::kFrameBorder, -KavShellMetrics::kFrameBorder));
    if (arrangement_ == ShellArrangement::singlePane) {
        phoneStack_->setGeometry(paneRow->rect());
        main_->setGeometry(paneRow->rect());
        if (view_ != KavShellView::messages)
            main_->raise();
        if (settingsStack_ && !settingsStack_->isHidden()) {
            settingsStack_->setGeometry(paneRow->rect());
            settingsStack_->raise();
        }
    } else {
        paneRow->place();
    }
    drawer_->setGeometry(rect());
    drawer_->lower();
}

void AdaptiveChatShell::resizeEvent(QResizeEvent *)
{
    arrange();
}

void AdaptiveChatShell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kav().desktopBg(rect()));
    paintKavShadow(p, frameRect(), KavColors::windowShadow());
}

} // namespace varnel::ui
