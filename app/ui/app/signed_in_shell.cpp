#include "varnel/ui/app/signed_in_shell.h"

#include "varnel/ui/app/app_views.h"
#include "varnel/ui/app/call_views.h"
#include "varnel/ui/app/chat_bloc_source.h"
#include "varnel/ui/app/chat_tools.h"
#include "varnel/ui/app/chat_views.h"
#include "varnel/ui/app/notification_frame.h"
#include "varnel/ui/app/program_calls.h"

#include "sorvo/async/detached.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/core/media/media_startup.h"
#include "varnel/core/notify/in_app_notifications.h"
#include "varnel/core/notify/push_bridge.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/app_settings.h"
#include "varnel/store/chat_database.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/desktop/desktop_integration.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/sheets/sheets_start.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/version/app_version.h"
#include "varnel/ui/version/version_badge.h"

#include <QGuiApplication>
#include <QWindow>

#include <memory>

namespace varnel::ui {

namespace {

UiLanguage uiLanguageOf(const LanguageController &language)
{
    return uiLanguageFor(language.resolve());
}

// The chats whose stored messages hold `term`, for the command palette; none without a store.
QCoro::Task<QSet<QString>> searchMessageBodies(QPointer<RootState> root, QString term)
{
    ChatDatabase *database = root ? root->database() : nullptr;
    if (!database)
        co_return QSet<QString>();
    QCoro::Task<QStringList> matching = database->chatJidsMatchingQuery(std::move(term));
    const QStringList chats = co_await std::move(matching);
    co_return QSet<QString>(chats.begin(), chats.end());
}

// The version chip beside the roster's title, in the window's language; it lets an update that
// installs close the window.
VersionBadge *placeVersionBadge(AdaptiveChatShell *shell, AppUpdater &updater, LanguageController *language,
                                DesktopIntegration *desktop)
{
    auto *badge = new VersionBadge(updater);
    badge->setLanguage(uiLanguageOf(*language));
    QObject::connect(language, &LanguageController::changed, badge,
                     [badge, language] { badge->setLanguage(uiLanguageOf(*language)); });
    badge->setBeforeQuitForUpdate([desktop] {
        if (desktop)
            desktop->setPreventClose(false);
    });
    shell->rosterPanel()->setTitleBadge(badge);
    return badge;
}

// A finished answer, for the shell's window questions.
QCoro::Task<std::optional<bool>> answer(bool value)
{
    co_return value;
}

// What the window follows beyond the chat state: the interface language (the shell, and through
// it the open chat pane) and the roster's nudge sound, which plays from the chat views.
void wireShellFollowers(AdaptiveChatShellInputs &inputs)
{
    inputs.playNudgeSound = [] {
        if (const ChatViews *views = chatViews())
            views->playNudgeSound();
    };
}

void followLanguage(AdaptiveChatShell *shell, LanguageController *language)
{
    QObject::connect(language, &LanguageController::changed, shell,
                     [shell, language] { shell->setLanguage(uiLanguageOf(*language)); });
}

// Places a call to `peer`: through the account's session, or on the controller alone (the demo).
std::function<void(const calls::CallPeer &)> callPlacer(QPointer<ProgramCalls> calls,
                                                        QPointer<AccountCallSession> handle)
{
    return [calls, handle](const calls::CallPeer &peer) {
        // Opening makes the account's session.
        if (!calls || !calls->open())
            return;
        calls->library()->place(*calls->controller(), handle ? handle->session() : nullptr, peer);
    };
}

// The controller's log as the shell reads it: empty until the calls open (nothing has been
// logged before), the controller's from then on.
class CallsOnDemandLog final : public ShellCallLog {
public:
    CallsOnDemandLog(ProgramCalls &calls, QObject *parent) : ShellCallLog(parent)
    {
        if (calls.isOpen())
            take(calls);
        else
            connect(&calls, &ProgramCalls::opened, this, [this, &calls] { take(calls); });
    }
    QList<LoggedCall> entries() const override { return log_ ? log_->entries() : QList<LoggedCall>(); }

private:
    void take(ProgramCalls &calls)
    {
        log_ = calls.library()->makeCallLog(*calls.controller(), this);
        connect(log_, &ShellCallLog::changed, this, &ShellCallLog::changed);
        if (!log_->entries().isEmpty())
            emit changed();
    }

    QPointer<ShellCallLog> log_;
};

// Tells the bloc whether a person can see the open chat: the shell's window shown, not minimised
// and active, with the chats in front. A chat open in a minimised window, or behind the calls,
// is not read.
class ChatSight final : public QObject {
public:
    ChatSight(AdaptiveChatShell &shell, ChatBloc &bloc) : QObject(&shell), shell_(&shell), bloc_(&bloc)
    {
        shell.installEventFilter(this);
        connect(&shell, &AdaptiveChatShell::viewChanged, this, [this] { later(); });
        // A window shown again may become the active one without its widgets hearing of it.
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { later(); });
        later();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
        case QEvent::WindowStateChange:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::ActivationChange:
            later();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Once the event has run its course: a window's state reads as changed only after it.
    void later()
    {
        if (pending_)
            return;
        pending_ = true;
        QMetaObject::invokeMethod(
            this, [this] { update(); }, Qt::QueuedConnection);
    }
    void update()
    {
        pending_ = false;
        if (!shell_ || !bloc_ || bloc_->isClosed())
            return;
        QWidget *window = shell_->window();
        if (window != window_) {
            if (window_)
                window_->removeEventFilter(this);
            window_ = window;
            if (window_ && window_ != shell_)
                window_->installEventFilter(this);
        }
        // The desktop's word on activation is the window's: a window shown again keeps the focus
        // it had without its widgets being told.
        const QWindow *handle = window ? window->windowHandle() : nullptr;
        const bool active = window && (window->isActiveWindow() || (handle && handle->isActive()));
        const bool inSight =
            shell_->isVisible() && active && !window->isMinimized() && shell_->view() == KavShellView::messages;
        bloc_->setChatInSight(inSight);
    }

    QPointer<AdaptiveChatShell> shell_;
    QPointer<ChatBloc> bloc_;
    QPointer<QWidget> window_;
    bool pending_ = false;
};

} // namespace

SignedInShell makeSignedInShell(const SignedInShellContext &context, QWidget *parent)
{
    RootState *root = context.root;
    LanguageController *language = context.language;
    AppSettings *settings = context.settings;
    DesktopIntegration *desktop = context.desktop;
    const QString dataDirectory = context.dataDirectory;
    ChatBloc *bloc = root->bloc();
    // The shell is made below; the new-chat dialog opens over it.
    auto shellHolder = std::make_shared<QPointer<AdaptiveChatShell>>();

    auto *source = new ChatBlocSource(*bloc);
    AdaptiveChatShellInputs inputs;
    inputs.onSignOut = [root] { root->onSignOut(); };
    inputs.onWipeAll = [root] { root->onWipeAll(); };
    inputs.onRetryConnect = [root] { root->retryConnect(); };
    inputs.dataDir = dataDirectory;
    inputs.settings = settings;
    inputs.serviceEndpoint = root->options().serviceEndpoint;
    inputs.state = source;
    inputs.closeChat = [bloc] { bloc->closeChat(); };
    inputs.dispatch = [bloc](ChatEvent event) { bloc->dispatch(std::move(event)); };
    inputs.onNewChat = [shellHolder, root, language] {
        const ChatTools *tools = *shellHolder ? chatTools() : nullptr;
        if (tools)
            tools->openNewChat(shellHolder->data(), root->service(), root->bloc(), uiLanguageOf(*language));
    };
    QPointer<XmppService> service = root->service();
    if (service) {
        const AppPackageInfo package = appPackageInfo();
        inputs.feedback.accountJid = service->ownBareJid();
        inputs.feedback.version = package.version;
        inputs.feedback.buildNumber = package.buildNumber;
        inputs.makeAdmin = [service](QObject *owner) -> ShellAdmin * {
            return service ? new XmppShellAdmin(*service, owner) : nullptr;
        };
    }
    inputs.notices.isWindowVisible = [desktop] { return answer(desktop->isWindowVisible()); };
    inputs.notices.showInApp = [](const QString &body, const QString &route, const QString &title) {
        InAppNotifications::instance().show(body, route, route, title);
    };
    inputs.notices.showSystem = [](QString body, QString route, QString title) {
        return VarnelPush::showLocal(body, route, route, title);
    };
    inputs.onResetWindowGeometry = context.onResetWindowGeometry;
    wireShellFollowers(inputs);
    // The program's calls open on first use; a test's controller is opened over at once.
    ProgramCalls *calls = context.programCalls;
    ProgramCalls *ownCalls = nullptr;
    if (!calls && context.calls) {
        calls = ownCalls = new ProgramCalls(*context.calls, context.callTones);
        calls->open();
    }
    ShellCallLog *callLog = nullptr;
    std::function<void(const calls::CallPeer &)> placeCall;
    if (calls) {
        callLog = new CallsOnDemandLog(*calls, nullptr);
        inputs.callLog = callLog;
        QPointer<ProgramCalls> opening(calls);
        inputs.onSimulateCall = [opening] {
            if (opening && opening->open())
                opening->library()->simulateIncoming(*opening->controller());
        };
        placeCall = callPlacer(calls, context.callSession);
        inputs.onCallChat = [opening, placeCall](const QString &jid, const QString &label) {
            if (opening && opening->open())
                placeCall(opening->library()->peerOf(jid, label));
        };
    }

    // The command palette: Ctrl+K and the roster's chip open it; it searches the account's messages.
    inputs.bodySearch = [root](QString term) { return searchMessageBodies(root, std::move(term)); };
    AdaptiveChatShellParts shellParts;
    shellParts.makeCommandPalette = [language]() -> KavCommandPaletteState * {
        const ChatTools *tools = chatTools();
        return tools ? tools->makeCommandPalette(uiLanguageOf(*language)) : nullptr;
    };
    shellParts.makeWorkspace = [](QWidget *shellWidget) -> ShellWorkspace * {
        const AppViews *views = appViews();
        return views ? views->makeWorkspace(shellWidget) : nullptr;
    };
    if (calls) {
        QPointer<ProgramCalls> opening(calls);
        shellParts.makeCallsView = [opening, placeCall](QWidget *shellWidget) -> ShellCallsView * {
            if (!opening || !opening->open())
                return nullptr;
            const CallViews *views = callViews();
            return views ? views->makeCallsView(*opening->controller(), placeCall, shellWidget) : nullptr;
        };
    }
    // The open chat's pane comes from the chat views, which the first chat opened loads.
    ChatPaneSetup paneSetup;
    paneSetup.bloc = bloc;
    paneSetup.service = service;
    paneSetup.language = language;
    paneSetup.callChat = inputs.onCallChat;
    paneSetup.makeAudioRecorder = context.makeAudioRecorder;
    // The root closes and drops the account's bloc before the window drops its shell: a pane made
    // ahead, or readied, in between would be made over a bloc that is going or gone.
    const QPointer<ChatBloc> liveBloc(bloc);
    // What an open writes waits for its rows on screen: these views paint them.
    bloc->setAfterShown([](QObject *context, std::function<void()> then) {
        KavFrameScheduler::instance().afterNextFrame(context, std::move(then));
    });
    shellParts.makeChatPane = [paneSetup, liveBloc](QWidget *paneParent, std::function<void()> onClose,
                                                    bool skip) -> QWidget * {
        if (!liveBloc || liveBloc->isClosed())
            return nullptr;
        const ChatViews *views = chatViews();
        return views ? views->makeChatPane(paneSetup, paneParent, std::move(onClose), skip) : nullptr;
    };
    // The views open on a thread of their own once a chat may soon be opened.
    shellParts.prepareChatPane = [] { prefetchChatViews(); };
    shellParts.chatPaneReady = [] { return chatViewsReady(); };
    shellParts.warmChatPane = [liveBloc](QWidget *pane, int step) {
        if (!liveBloc || liveBloc->isClosed())
            return false;
        const ChatViews *views = chatViews();
        if (views && views->warmChatPane(pane, step))
            return true;
        // The pane is ready: the store's part of the first open next.
        liveBloc->warmChatOpen();
        return false;
    };

    // The options window; its encryption tasks run for the account's service.
    shellParts.makeSettingsPane = [service](QWidget *shellWidget) -> KavSettingsPaneView * {
        const AppViews *views = appViews();
        return views ? views->makeSettingsPane(service, shellWidget) : nullptr;
    };

    auto *shell = new AdaptiveChatShell(inputs, shellParts, parent);
    *shellHolder = shell;
    new ChatSight(*shell, *bloc);
    source->setParent(shell);
    if (callLog)
        callLog->setParent(shell);
    if (ownCalls)
        ownCalls->setParent(shell);
    CallSurfaceSlot *surface = nullptr;
    if (calls) {
        QPointer<AccountCallSession> handle = context.callSession;
        QPointer<ProgramCalls> opened(calls);
        // Made at the first call, when the calls are open.
        auto make = [shell, handle, opened, service]() -> CallSurface * {
            const CallViews *views = callViews();
            if (!views || !opened)
                return nullptr;
            CallSurfaceSetup callSetup;
            callSetup.cubit = opened->controller();
            callSetup.session = [handle]() -> calls::CallSession * { return handle ? handle->session() : nullptr; };
            callSetup.tones = opened->tones();
            callSetup.service = service;
            return views->makeCallSurface(callSetup, shell);
        };
        surface = new CallSurfaceSlot(*calls, make, shell);
        // A call that rings while the window is in the tray, minimised or behind others brings it
        // up with the call on top, as a second launch does.
        if (desktop)
            QObject::connect(surface, &CallSurfaceSlot::incomingCallRinging, desktop, &DesktopIntegration::showWindow);
    }
    // The rail's toggle writes the theme into the settings; the theme in use follows them.
    if (settings)
        QObject::connect(settings, &AppSettings::themeDarkChanged, shell,
                         [](bool dark) { KavThemeController::instance().setDark(dark); });
    VersionBadge *badge = context.updater ? placeVersionBadge(shell, *context.updater, language, desktop) : nullptr;
    shell->setLanguage(uiLanguageOf(*language));
    followLanguage(shell, language);
    // A chat opened with nothing before it (a notification, a link, a click under a pointer
    // that was there already) has its views opened while its first page is read.
    QObject::connect(bloc, &ChatBloc::chatOpening, shell, [] { prefetchChatViews(ChatViewsAhead::viewsOnly); });
    shell->setConnecting(root->busy());
    shell->setConnectionError(root->connectionError());
    NotificationOverlayHost *frame = frameWithNotifications(shell, *root, InAppNotifications::instance(), parent);
    frame->setLanguage(language->resolvedLanguageCode());
    // Decrypted pictures do not stay in memory after the account's window has gone.
    QObject::connect(frame, &QObject::destroyed, [] { MediaStartup::releaseDecoded(); });
    return {shell, badge, frame, surface};
}

} // namespace varnel::ui
