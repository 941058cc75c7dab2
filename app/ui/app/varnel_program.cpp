#include "varnel/ui/app/varnel_program.h"

#include "varnel/ui/app/app_views.h"
#include "varnel/ui/app/call_views.h"
#include "varnel/ui/app/desktop_root_host.h"
#include "varnel/ui/app/notification_frame.h"
#include "varnel/ui/app/own_presence_wiring.h"
#include "varnel/ui/app/program_calls.h"
#include "varnel/ui/app/program_settings.h"
#include "varnel/ui/app/recovery_views.h"
#include "varnel/ui/app/root_window.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/app/signin_views.h"
#include "varnel/ui/app/system_wake_wiring.h"

#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"
#include "varnel/core/account/account_graph.h"
#include "varnel/core/account/account_network.h"
#include "varnel/core/account/credential_store.h"
#include "varnel/core/devices/system_wake.h"
#include "varnel/core/diagnostics/feedback_log.h"
#include "varnel/core/invite/invite_channel.h"
#include "varnel/core/invite/invite_link_bus.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/core/media/media_startup.h"
#include "varnel/core/notify/freedesktop_push_channel.h"
#include "varnel/core/notify/in_app_notifications.h"
#include "varnel/core/notify/notification_choice.h"
#include "varnel/core/notify/notification_hooks.h"
#include "varnel/core/notify/push_bridge.h"
#include "varnel/core/start/app_updater.h"
#include "varnel/core/start/data_dir.h"
#include "varnel/core/start/root_state.h"
#include "varnel/core/start/single_instance.h"
#include "varnel/core/start/startup_arguments.h"
#include "varnel/service/e2e/e2e_manager.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/app_settings.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/desktop/desktop_integration.h"
#include "varnel/ui/geometry/window_geometry.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_style.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/signin/login_screen.h"

#include "sorvo/log/log.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QTimer>

#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace varnel::ui {

namespace {

constexpr std::chrono::milliseconds kSmokeLimit{120000};
// How often the smoke run looks whether the account's encryption has finished starting.
constexpr std::chrono::milliseconds kSmokePoll{100};
// What a start frees (the store's first pages, parsing, the first layouts) stays in the
// allocator's arenas as scattered free chunks, megabytes of them; a while after the shell shows,
// their pages go back to the system.
constexpr std::chrono::milliseconds kSettleAfterShell{2000};

void releaseFreedStartMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
// Off by default: set, the program says on its standard output when it is ready for later
// launches, when it waits for the program that holds its profile, and which invite token the root
// took from a later launch, for the hand-off test.
const char kInstanceReportVariable[] = "VARNEL_TEST_INSTANCE_REPORT";

bool reportsInstance()
{
    return qEnvironmentVariableIntValue(kInstanceReportVariable) != 0;
}

void reportInstance(const QString &line)
{
    if (!reportsInstance())
        return;
    std::fprintf(stdout, "instance: %s\n", qPrintable(line));
    std::fflush(stdout);
}

UiLanguage uiLanguageOf(const LanguageController &language)
{
    return uiLanguageFor(language.resolve());
}

// The invite endpoint on the server the program talks to: its web origin when a server URL is
// set, else the service's own.
QUrl inviteEndpoint(const ServiceSettings &settings)
{
    QUrl endpoint = inviteRegisterUrl(settings.domain);
    if (!settings.webSocketUrl.isEmpty()) {
        QUrl origin = settings.webSocketUrl;
        origin.setScheme(origin.scheme() == QLatin1String("ws") ? QStringLiteral("http") : QStringLiteral("https"));
        origin.setPath(endpoint.path());
        origin.setQuery(QString());
        endpoint = origin;
    }
    return endpoint;
}

// A finished answer, for the bloc's window questions.
QCoro::Task<std::optional<bool>> answer(bool value)
{
    co_return value;
}

void reportFolderFailure(const QString &reason)
{
    sorvo::Log::warning(QStringLiteral("[main] no data folder: ") + reason);
    std::fprintf(stderr, "varnel: %s\n", qPrintable(reason));
}

// The wipe from the store's error screen: the options' confirmation first, then the root's wipe.
QCoro::Task<> wipeAfterConfirming(QPointer<QWidget> screen, QPointer<RootState> root, UiLanguage language)
{
    const AppViews *views = appViews();
    if (!views || !screen)
        co_return;
    QCoro::Task<bool> asking = views->confirmWipeAll(KavOverlay::of(screen), language);
    const bool confirmed = co_await asking;
    if (!confirmed || !root)
        co_return;
    QCoro::Task<> wiping = root->onWipeAll();
    co_await wiping;
}

} // namespace

struct VarnelProgram::Components {
    QString dataDirectory;
    StartupArguments startup;
    std::unique_ptr<SingleInstance> instance;
    // The desktop's side of the invite links (the launch link and later launches' hand-overs)
    // and the bus the root listens on.
    std::unique_ptr<InviteChannel> inviteChannel;
    std::unique_ptr<InviteLinkBus> invites;
    std::unique_ptr<DesktopIntegration> desktop;
    std::unique_ptr<AppcastUpdater> updater;
    // The profile's live settings: the language, the notification style, the theme, the demo
    // chrome, who can call and the call preferences. Everything below follows them.
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<LanguageController> language;
    std::unique_ptr<CredentialStore> credentials;
    std::unique_ptr<DesktopRootHost> host;
    // The own presence's entry, shared by every account of the installation; outlives them.
    std::unique_ptr<PresenceStore> presence;
    // One call controller for the process, across sign-ins, made when the calls first open; it
    // outlives the root's accounts.
    std::unique_ptr<ProgramCalls> calls;
    // The signed-in account's call session, for the window's call views.
    std::unique_ptr<AccountCallSession> callSession;
    QPointer<CallSurfaceSlot> callSurface;
    std::unique_ptr<RootState> root;
    std::unique_ptr<RootWindow> window;
    std::unique_ptr<WindowGeometry> geometry;
    // The queue that shows new recovery phrases, made with the first one; until it can be made,
    // the phrases wait here.
    std::unique_ptr<QObject> phrases;
    QStringList unshownPhrases;
    std::unique_ptr<SystemWake> wake;
    QPointer<AdaptiveChatShell> shell;
    QPointer<NotificationOverlayHost> notificationHost;
    // Links later launches handed over before the root existed.
    QStringList earlyLinks;
};

VarnelProgram::VarnelProgram(VarnelProgramOptions options, QObject *parent)
    : QObject(parent), options_(std::move(options)), parts_(std::make_unique<Components>())
{
}

VarnelProgram::~VarnelProgram()
{
    // The window goes before the state it shows.
    if (parts_) {
        parts_->geometry.reset();
        parts_->window.reset();
    }
}

RootState *VarnelProgram::root() const
{
    return parts_ ? parts_->root.get() : nullptr;
}

AppSettings *VarnelProgram::settings() const
{
    return parts_ ? parts_->settings.get() : nullptr;
}

QCoro::Task<bool> VarnelProgram::start()
{
    installDiagnostics();
    if (!readArguments() || !claimProfile())
        co_return false;
    attachDesktop();
    QCoro::Task<bool> updating = startUpdater();
    const bool updaterStarted = co_await updating;
    if (!updaterStarted)
        co_return false;
    QCoro::Task<bool> preparing = prepareDataFolder();
    const bool folderReady = co_await preparing;
    if (!folderReady)
        co_return false;
    QCoro::Task<bool> loading = loadPreferences();
    const bool preferencesLoaded = co_await loading;
    if (!preferencesLoaded)
        co_return false;
    makeRoot();
    makeWindow();
    followRoot();
    attachQuit();
    QCoro::Task<bool> placing = placeWindow();
    const bool placed = co_await placing;
    if (!placed)
        co_return false;
    followShownWindow();
    run();
    co_return true;
}

void VarnelProgram::installDiagnostics()
{
    // Every stock control (dialog buttons, scroll bars, line edits) in the kit's look, as the
    // gallery draws them, before the first widget exists.
    KavStyle::install();

    // The diagnostic log first, so the library's lines from here on reach it.
    FeedbackLog &log = FeedbackLog::instance();
    log.install();
    sorvo::Log::setAppHook([&log](const QString &text) { log.add(text); });
}

bool VarnelProgram::readArguments()
{
    Components &p = *parts_;
    p.startup =
        parseStartupArguments(options_.arguments, [](const QString &text) { return inviteTokenFromText(text, false); });
    if (!p.startup.ok()) {
        std::fprintf(stderr, "varnel: %s\n", qPrintable(p.startup.error));
        exitCode_ = 2;
        return false;
    }
    // Every cache of the program lives in this profile's own cache folder from here on.
    setProcessProfile(p.startup.instanceProfile);
    return true;
}

bool VarnelProgram::claimProfile()
{
    Components &p = *parts_;
    // One program per profile: a later launch hands its invite link over and ends, and so does
    // one that can neither hand over nor take the profile, saying why.
    p.instance = std::make_unique<SingleInstance>(SingleInstance::serverNameFor(p.startup.instanceProfile));
    const auto waiting = [] {
        sorvo::Log::info(QStringLiteral("[main] another program holds this profile: waiting for it to answer"));
        reportInstance(QStringLiteral("waiting"));
    };
    switch (p.instance->claim(p.startup.inviteArg.value_or(QString()), SingleInstance::kClaimWaitMs, waiting)) {
    case SingleInstance::Claim::HandedOver:
        exitCode_ = 0;
        return false;
    case SingleInstance::Claim::Failed:
        sorvo::Log::warning(QStringLiteral("[main] profile not taken: ") + p.instance->errorString());
        std::fprintf(stderr, "varnel: %s\n", qPrintable(p.instance->errorString()));
        exitCode_ = 1;
        return false;
    case SingleInstance::Claim::First:
        break;
    }
    p.inviteChannel = std::make_unique<InviteChannel>(p.startup.inviteArg);
    p.inviteChannel->follow(p.instance.get());
    p.invites = std::make_unique<InviteLinkBus>();
    p.invites->setInitialLink(p.inviteChannel->getInitialLink());
    Components *parts = &p;
    connect(p.inviteChannel.get(), &InviteChannel::onLink, this, [parts](const QString &link) {
        if (!parts->root) {
            parts->earlyLinks.append(link);
            return;
        }
        parts->invites->deliver(QStringLiteral("onLink"), link);
        reportInstance(QStringLiteral("invite token ") + parts->root->inviteToken().value_or(QStringLiteral("none")));
    });
    return true;
}

void VarnelProgram::attachDesktop()
{
    parts_->desktop = DesktopIntegration::forThisDesktop();
    VarnelPush::setChannel(std::make_shared<FreedesktopPushChannel>());
    VarnelPush::loadClientVersion();

    // Before any HTTP client runs: updates, invite registration and media trust what the
    // connection trusts.
    setAccountTlsConfiguration(programServiceSettings(QProcessEnvironment::systemEnvironment()));
}

QCoro::Task<bool> VarnelProgram::startUpdater()
{
    const sorvo::OwnerGuard guard(this);
    Components &p = *parts_;
    p.updater = std::make_unique<AppcastUpdater>(programUpdaterSettings());
    QCoro::Task<> updaterStarting = p.updater->init();
    co_await updaterStarting;
    co_return bool(guard);
}

QCoro::Task<bool> VarnelProgram::prepareDataFolder()
{
    const sorvo::OwnerGuard guard(this);
    Components &p = *parts_;
    QCoro::Task<QString> preparing = prepareInstanceDataDirectory(p.startup.instanceProfile);
    std::optional<QString> folderFailure;
    try {
        p.dataDirectory = co_await preparing;
    } catch (const std::exception &e) {
        folderFailure = QString::fromUtf8(e.what());
    }
    if (!guard)
        co_return false;
    // Nothing of an account can be kept without the folder: the start ends here and says why,
    // instead of leaving a program without a window running.
    if (folderFailure) {
        reportFolderFailure(*folderFailure);
        exitCode_ = 1;
        co_return false;
    }
    // The decrypted media players read lives in this profile's cache folder, and so does the index
    // of pictures shown in earlier runs (they draw at once, before the first frame of a
    // conversation); the media library reads both when a view first needs it. A run that ended
    // without closing its players left their copies behind.
    MediaStartup::begin(profileCacheDirectory());
    co_return true;
}

QCoro::Task<bool> VarnelProgram::loadPreferences()
{
    const sorvo::OwnerGuard guard(this);
    Components &p = *parts_;
    // In force before the first widget, before any account can be called and before the options
    // window reads them.
    p.settings = std::make_unique<AppSettings>(p.dataDirectory);
    QCoro::Task<> loadingSettings = p.settings->load();
    co_await loadingSettings;
    if (!guard)
        co_return false;
    KavThemeController::instance().setDark(p.settings->themeDark(), false);
    p.language = std::make_unique<LanguageController>(*p.settings);
    co_return true;
}

void VarnelProgram::makeRoot()
{
    Components &p = *parts_;
    Components *parts = &p;
    AppSettings *appSettings = p.settings.get();
    const ServiceSettings settings = programServiceSettings(QProcessEnvironment::systemEnvironment());
    InviteRegistrationOptions invites;
    invites.endpoint = inviteEndpoint(settings);
    invites.testCaFile = settings.testCaFile;
    p.credentials = std::make_unique<CredentialStore>();
    LanguageController *language = p.language.get();
    p.host = std::make_unique<DesktopRootHost>(*p.credentials, *p.desktop, invites,
                                               [language] { return language->resolvedLanguageCode(); });
    p.host->setProfile(p.startup.instanceProfile, p.dataDirectory);

    AccountGraphOptions graph;
    graph.dataDirectory = p.dataDirectory;
    graph.settings = settings;
    DesktopIntegration *desktop = p.desktop.get();
    graph.hooks.isWindowFocused = [desktop] { return answer(desktop->isWindowFocused()); };
    graph.hooks.isWindowVisible = [desktop] { return answer(desktop->isWindowVisible()); };
    NotificationSurfaces surfaces;
    surfaces.settings = appSettings;
    attachNotificationHooks(graph.hooks, surfaces);
    p.presence = std::make_unique<PresenceStore>();
    wireOwnPresence(graph, *p.presence);
    RootOptions rootOptions;
    rootOptions.dataDirectory = p.dataDirectory;
    rootOptions.instanceProfile = p.startup.instanceProfile;
    rootOptions.serviceDomain = settings.domain;
    rootOptions.serviceEndpoint = settings.endpointText();
    rootOptions.inviteArg = p.startup.inviteArg;
    rootOptions.invites = p.invites.get();
    p.calls = std::make_unique<ProgramCalls>();
    p.callSession = std::make_unique<AccountCallSession>();
    AccountCallsOptions callOptions;
    callOptions.published = p.callSession.get();
    // A call rings only where the window shows it.
    callOptions.canRing = [parts] { return bool(parts->callSurface); };
    callOptions.settings = appSettings;
    p.root = std::make_unique<RootState>(*p.host, withCallsOnDemand(accountFactory(graph), *p.calls, callOptions),
                                         rootOptions);
}

void VarnelProgram::makeWindow()
{
    Components &p = *parts_;
    RootState *root = p.root.get();
    LanguageController *language = p.language.get();
    AppSettings *appSettings = p.settings.get();

    RootWindowParts windowParts;
    windowParts.setLanguage = [appSettings](const QString &pref) { appSettings->setLanguagePref(pref); };
    windowParts.languagePref = [language] { return language->languagePref(); };
    windowParts.makeLinkDevice = [root, language](RootState &, QWidget *parent) {
        const SignInViews *views = signInViews();
        return views ? views->makeLinkDevice(*root, *language, parent) : new QWidget(parent);
    };
    windowParts.updateLinkDevice = [](QWidget *screen, RootState &state) {
        if (const SignInViews *views = signInViews())
            views->updateLinkDevice(screen, state);
    };
    windowParts.makeStoreError = [this](RootState &, QWidget *parent) { return makeStoreErrorScreen(parent); };
    windowParts.updateStoreError = [language](QWidget *screen, RootState &state) {
        if (const SignInViews *views = signInViews())
            views->updateStoreError(screen, state, uiLanguageOf(*language));
    };
    windowParts.makeShell = [this](RootState &, QWidget *parent) { return makeShell(parent); };
    p.window = std::make_unique<RootWindow>(*p.root, windowParts);
    // Every screen's dialogs open on the window's overlay: one there from the start, so the first
    // screen shown (the link screen of a device without the account's keys, a shell whose first
    // action is the new-chat pencil) has one too.
    new KavOverlay(p.window.get());
}

// An account whose store cannot be opened: its ways out are the program's own.
QWidget *VarnelProgram::makeStoreErrorScreen(QWidget *parent)
{
    const SignInViews *views = signInViews();
    if (!views)
        return new QWidget(parent);
    Components *parts = parts_.get();
    RootState *root = parts->root.get();
    LanguageController *language = parts->language.get();
    StoreErrorScreenActions actions;
    actions.onSignOut = [root] { root->onSignOut(); };
    actions.onWipe = [root, language](QWidget *screen) {
        sorvo::runDetached(wipeAfterConfirming(screen, root, uiLanguageOf(*language)), QStringLiteral("[main] wipe"));
    };
    actions.onQuit = [parts] {
        if (parts->desktop)
            parts->desktop->quit();
    };
    return views->makeStoreError(std::move(actions), parent);
}

QWidget *VarnelProgram::makeShell(QWidget *parent)
{
    Components *parts = parts_.get();
    SignedInShellContext context;
    context.root = parts->root.get();
    context.dataDirectory = parts->dataDirectory;
    context.language = parts->language.get();
    context.settings = parts->settings.get();
    context.desktop = parts->desktop.get();
    context.programCalls = parts->calls.get();
    context.callSession = parts->callSession.get();
    context.updater = parts->updater.get();
    context.onResetWindowGeometry = [parts] {
        if (parts->window)
            sorvo::runDetached(WindowGeometry::resetToDefault(UiPrefsStore(parts->dataDirectory), parts->window.get()),
                               QStringLiteral("[shell] window reset"));
    };
    const SignedInShell made = makeSignedInShell(context, parent);
    parts->shell = made.shell;
    parts->notificationHost = made.frame;
    parts->callSurface = made.callSurface;
    return made.frame;
}

void VarnelProgram::followRoot()
{
    Components &p = *parts_;
    Components *parts = &p;
    RootState *root = p.root.get();
    LanguageController *language = p.language.get();
    DesktopIntegration *desktop = p.desktop.get();
    connect(p.window.get(), &RootWindow::screenShown, this, [this, parts](RootScreen screen) {
        if (screen != RootScreen::shell)
            return;
        QTimer::singleShot(kSettleAfterShell, this, [parts] {
            // The start has settled: the first chat's pane is made and readied now, so that a
            // click with nothing before it does not wait for that.
            if (parts->shell)
                parts->shell->prepareChatPaneAhead();
            releaseFreedStartMemory();
        });
    });
    // A tap on an invite-request notice opens the administrator's requests.
    connect(p.root.get(), &RootState::inviteRequestsOpened, this, [parts] {
        if (parts->shell)
            parts->shell->openInviteRequests();
    });
    connect(p.root.get(), &RootState::changed, this, [parts, root] {
        if (parts->shell) {
            parts->shell->setConnecting(root->busy());
            parts->shell->setConnectionError(root->connectionError());
        }
    });
    connect(&KavThemeController::instance(), &KavThemeController::darkChanged, this, [parts](bool isDark) {
        if (parts->shell)
            parts->shell->setDark(isDark);
    });
    desktop->setLanguage(uiLanguageOf(*language));
    connect(p.language.get(), &LanguageController::changed, this, [parts, language, desktop] {
        desktop->setLanguage(uiLanguageOf(*language));
        if (parts->shell)
            parts->shell->setLanguage(uiLanguageOf(*language));
        if (parts->phrases)
            recoveryViews()->setPhraseLanguage(parts->phrases.get(), uiLanguageOf(*language));
        if (parts->notificationHost)
            parts->notificationHost->setLanguage(language->resolvedLanguageCode());
    });
}

void VarnelProgram::attachQuit()
{
    Components &p = *parts_;
    RootState *root = p.root.get();
    // Quitting tears the account down first; the store closes inside that tear-down.
    OrderedQuit quit;
    quit.tearDownAccount = [root] { return root->teardownConnection(); };
    quit.quitApplication = [] { QCoreApplication::quit(); };
    p.desktop->setOrderedQuit(quit);
    p.desktop->init(p.window.get());
}

QCoro::Task<bool> VarnelProgram::placeWindow()
{
    const sorvo::OwnerGuard guard(this);
    Components &p = *parts_;
    p.geometry = std::make_unique<WindowGeometry>(UiPrefsStore(p.dataDirectory), p.window.get());
    QCoro::Task<> placing = p.geometry->init();
    co_await placing;
    if (!guard)
        co_return false;
    p.window->show();
    co_return true;
}

void VarnelProgram::followShownWindow()
{
    Components &p = *parts_;
    Components *parts = &p;
    LanguageController *language = p.language.get();
    // A new recovery phrase waits for the window and is shown once.
    connect(p.root.get(), &RootState::keyBackupRequired, this, [parts, language](const QString &phrase) {
        parts->unshownPhrases.append(phrase);
        const RecoveryViews *views = recoveryViews();
        if (!views || !parts->window)
            return;
        if (!parts->phrases)
            parts->phrases.reset(
                views->makePhraseQueue(uiLanguageOf(*language), KavOverlay::of(parts->window.get()), nullptr));
        for (const QString &waiting : std::exchange(parts->unshownPhrases, {}))
            views->enqueuePhrase(parts->phrases.get(), waiting);
    });
    connect(p.instance.get(), &SingleInstance::activationRequested, p.desktop.get(), &DesktopIntegration::showWindow);
    connect(p.root.get(), &RootState::windowWanted, p.desktop.get(), &DesktopIntegration::showWindow);
    connect(p.host.get(), &DesktopRootHost::credentialsNotRemembered, this,
            [] { sorvo::Log::warning(QStringLiteral("[main] no protected storage: the password is not remembered")); });

    // Sleep and a lost network leave the socket dead without it knowing: reconnect on waking.
    p.wake = std::make_unique<SystemWake>();
    wireSystemWake(*p.wake, *p.root, *p.desktop);
    wireApplicationState(*p.root);
}

void VarnelProgram::run()
{
    Components &p = *parts_;
    if (options_.smoke)
        startSmoke();
    p.root->bootstrap();
    for (const QString &link : std::exchange(p.earlyLinks, {}))
        p.invites->deliver(QStringLiteral("onLink"), link);
    reportInstance(QStringLiteral("ready"));
}

void VarnelProgram::startSmoke()
{
    const auto account = firstDemoAccount(qEnvironmentVariable("VARNEL_DEMO_ACCOUNTS"));
    if (!account) {
        std::fprintf(stderr, "smoke: no demo account (VARNEL_DEMO_ACCOUNTS)\n");
        QTimer::singleShot(0, this, [this] { endSmoke(1); });
        return;
    }
    RootState *root = parts_->root.get();
    auto tried = std::make_shared<bool>(false);
    auto shown = std::make_shared<bool>(false);
    connect(root, &RootState::changed, this, [this, root, account, tried, shown] {
        if (smokeEnded_)
            return;
        if (root->screen() == RootScreen::signIn && !root->busy() && !*tried) {
            *tried = true;
            std::fprintf(stderr, "smoke: signing in as %s\n", qPrintable(account->first));
            root->onLogin(account->first, account->second, root->options().serviceDomain);
        } else if (root->screen() == RootScreen::signIn && *tried && !root->busy() && root->signInError()) {
            std::fprintf(stderr, "smoke: sign-in failed: %s\n", qPrintable(*root->signInError()));
            endSmoke(1);
        } else if (root->screen() == RootScreen::linkDevice) {
            std::fprintf(stderr, "smoke: the account's keys are on another device: this one must be linked\n");
            endSmoke(1);
        } else if (root->screen() == RootScreen::storeFailed) {
            std::fprintf(stderr, "smoke: the account's store could not be opened: %s\n",
                         qPrintable(root->storeFailure()->path));
            endSmoke(1);
        } else if (root->screen() == RootScreen::shell && !root->busy() && !*shown) {
            *shown = true;
            std::fprintf(stderr, "smoke: signed in, the main window shows\n");
            awaitSmokeEncryption();
        }
    });
    QTimer::singleShot(kSmokeLimit, this, [this] {
        if (smokeEnded_)
            return;
        std::fprintf(stderr, "smoke: not ready within the time limit\n");
        endSmoke(1);
    });
}

// The window shows once the account is connected, while its encryption still starts beside it.
// The run ends only after that start has ended: ended sooner, the account would have no device
// identity, no kept keys and no published device list, and no peer could write to it.
void VarnelProgram::awaitSmokeEncryption()
{
    auto *poll = new QTimer(this);
    poll->setInterval(kSmokePoll);
    connect(poll, &QTimer::timeout, this, [this, poll] {
        RootState *root = parts_->root.get();
        const XmppService *service = root ? root->service() : nullptr;
        if (smokeEnded_) {
            poll->deleteLater();
            return;
        }
        if (!service || !service->e2e().bootstrapStarted() || service->e2e().bootstrapRunning())
            return;
        poll->deleteLater();
        sorvo::runDetached(reportSmokeEncryption(), QStringLiteral("[smoke] encryption"));
    });
    poll->start();
}

QCoro::Task<> VarnelProgram::reportSmokeEncryption()
{
    const sorvo::OwnerGuard guard(this);
    XmppService *service = parts_->root ? parts_->root->service() : nullptr;
    bool ready = false;
    if (service && service->e2e().attached() && !service->e2e().needsLink()) {
        QCoro::Task<bool> asking = service->e2e().isProvisioned();
        ready = co_await std::move(asking);
    }
    if (!guard || smokeEnded_)
        co_return;
    service = parts_->root ? parts_->root->service() : nullptr;
    const std::optional<qint64> device = service ? service->e2e().deviceId() : std::nullopt;
    if (ready && device)
        std::fprintf(stderr, "smoke: encryption ready, device %lld\n", static_cast<long long>(*device));
    else
        std::fprintf(stderr, "smoke: the encryption start did not finish\n");
    endSmoke(ready && device ? 0 : 1);
}

// Quits as the window's own quit does: the account goes first and closes its store in order.
void VarnelProgram::endSmoke(int code)
{
    if (smokeEnded_)
        return;
    smokeEnded_ = true;
    sorvo::runDetached(
        [](QPointer<VarnelProgram> self, int code) -> QCoro::Task<> {
            RootState *root = self ? self->parts_->root.get() : nullptr;
            if (root) {
                QCoro::Task<> tearingDown = root->teardownConnection();
                co_await std::move(tearingDown);
            }
            if (self)
                emit self->finished(code);
        }(QPointer<VarnelProgram>(this), code),
        QStringLiteral("[smoke] end"));
}

} // namespace varnel::ui
