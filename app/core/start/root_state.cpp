/*
 * Keeps one account open at a time and turns its connection events into the flags from which
 * screen() picks the screen. Start-up, sign-in and registration all end in connectAs(), which
 * tears down the old account, opens a new graph_ through the factory and connects it; sign-out,
 * wipe and a refused password go through the same teardownConnection(). Many of the methods are
 * coroutines, so the root may be destroyed while they wait, and a guard taken from lifetime_ tells
 * them whether its members can still be used. Code that changes the flags calls notify() once they
 * fit together.
 */
#include "varnel/core/start/root_state.h"

#include "varnel/core/chat/chat_bloc_service.h"
#include "varnel/core/invite/invite_link_bus.h"
#include "varnel/core/invite/invite_registration.h"
#include "varnel/core/l10n/app_localizations.h"
#include "varnel/core/media/link_preview_service.h"
#include "varnel/service/xmpp_service.h"

#include "sorvo/async/completion.h"
#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"
#include "sorvo/log/log.h"

#include <QPointer>

#include <exception>

namespace varnel {

namespace {

// The texts of the language the host names; English for any other.
std::unique_ptr<AppLocalizations> localizationsFor(const QString &languageCode)
{
    const QLocale locale(languageCode);
    return lookupAppLocalizations(isSupportedAppLocale(locale) ? locale : QLocale(QLocale::English));
}

// Resumes after the delay on the clock.
QCoro::Task<> pause(sorvo::Clock &clock, std::chrono::milliseconds delay)
{
    auto done = std::make_shared<sorvo::Completion<bool>>();
    done->expireAfter(clock, delay, true);
    co_await *done;
}

// Cleans the conversation list behind the first screen.
QCoro::Task<> cleanSessions(ChatDatabase &database, QString ownBareJid, sorvo::OwnerGuard guard)
{
    try {
        QCoro::Task<> cleaning = database.cleanupSessions(ownBareJid);
        co_await cleaning;
        if (!guard)
            co_return;
        QCoro::Task<> deduping = database.dedupeSessions();
        co_await deduping;
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[main] session cleanup failed: ") + QString::fromUtf8(e.what()));
    }
}

// Takes the credentials by value, because the caller resets its own copy while the save may still
// be waiting. A failed save is only logged and leaves the session running.
QCoro::Task<> saveCredentialsQuietly(RootHost &host, StoredCredentials credentials)
{
    try {
        QCoro::Task<> saving = host.saveCredentials(std::move(credentials));
        co_await saving;
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[main] credential save failed: ") + QString::fromUtf8(e.what()));
    }
}

// Sign-out, a refused password and the wipe go on whatever the protected storage answers.
QCoro::Task<> clearCredentialsQuietly(RootHost &host)
{
    try {
        QCoro::Task<> clearing = host.clearCredentials();
        co_await clearing;
    } catch (...) {
    }
}

} // namespace

void RootHost::attachAccount(XmppService &, ChatBloc &, std::function<void(const QString &)>) {}

QCoro::Task<> RootHost::registerPush(XmppService &)
{
    co_return;
}

QCoro::Task<> RootHost::unregisterPush(XmppService &)
{
    co_return;
}

// The tear-down in flight: every caller waits for the same one.
struct RootState::Teardown {
    // Held by shared_ptr so that a waiter's own copy keeps it alive after teardown_ is reset or
    // the root is gone.
    std::shared_ptr<sorvo::Completion<bool>> done = std::make_shared<sorvo::Completion<bool>>();
};

RootState::RootState(RootHost &host, AccountFactory factory, RootOptions options, QObject *parent)
    : QObject(parent), host_(host), factory_(std::move(factory)), options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : sorvo::Clock::system())
{
    host_.noteAppActive();
    if (options_.inviteArg)
        inviteToken_ = host_.inviteTokenFromText(*options_.inviteArg, false);
    if (InviteLinkBus *invites = options_.invites) {
        const QPointer<RootState> self(this);
        invites->listen([self](const QString &link) {
            if (self)
                self->applyInviteLink(link);
        });
        // The pointers are passed as arguments, not captured: arguments are copied into the
        // coroutine's frame, while captures would die with the temporary lambda, before a waiting
        // coroutine resumes.
        sorvo::runDetached(
            [](QPointer<RootState> self, QPointer<InviteLinkBus> invites) -> QCoro::Task<> {
                QCoro::Task<std::optional<QString>> asking = invites->initial();
                const std::optional<QString> link = co_await std::move(asking);
                if (self && link && !link->isEmpty())
                    self->applyInviteLink(*link);
            }(self, invites),
            QStringLiteral("[root] launch link"));
    }
}

RootState::~RootState()
{
    // Ends the guards first, so coroutines of this root that are still waiting find on resuming
    // that they must not touch it.
    lifetime_ = sorvo::LifetimeToken();
    QObject::disconnect(stateConnection_);
    QObject::disconnect(blocConnection_);
}

// The order of the tests ranks the flags: start-up hides everything else, and a store failure
// comes before sign-in because it also leaves signedIn_ false. signedIn_ alone does not show the
// shell; the service and the bloc must exist too, so an account being torn down falls back to the
// sign-in screen.
RootScreen RootState::screen() const
{
    if (booting_)
        return RootScreen::booting;
    if (storeFailure_)
        return RootScreen::storeFailed;
    if (!signedIn_ || !service() || !bloc())
        return RootScreen::signIn;
    if (linking_)
        return RootScreen::linkDevice;
    return RootScreen::shell;
}

// ---- start ----------------------------------------------------------------------------------------

QCoro::Task<> RootState::bootstrap()
{
    const sorvo::OwnerGuard guard(lifetime_);
    std::optional<StoredCredentials> credentials;
    // Named profiles always start at the sign-in screen: the one stored entry is the default
    // profile's.
    if (isDefaultProfile()) {
        // An empty read is tried again, up to kCredentialReads reads in all, before the sign-in
        // screen is shown. The wait grows with the attempt: one kCredentialRetryStep after the
        // first read, two after the second.
        for (int attempt = 1; attempt <= kCredentialReads && !credentials; ++attempt) {
            QCoro::Task<std::optional<StoredCredentials>> loading = host_.loadCredentials();
            try {
                credentials = co_await loading;
            } catch (...) {
                credentials.reset();
            }
            if (!guard)
                co_return;
            if (!credentials) {
                QCoro::Task<> waiting = pause(clock_, kCredentialRetryStep * attempt);
                co_await waiting;
                if (!guard)
                    co_return;
            }
        }
    }
    if (!credentials) {
        host_.setUnreadCount(0);
        booting_ = false;
        notify();
        co_return;
    }
    // With true the shell shows as soon as the account is open, before the server has answered; a
    // refusal takes it back to sign-in through handleAuthFailure().
    QCoro::Task<> connecting = connectAs(*credentials, true);
    co_await connecting;
}

// ---- sign-in and registration ---------------------------------------------------------------------

QCoro::Task<> RootState::onLogin(QString jid, QString password, QString host)
{
    busy_ = true;
    loginError_.reset();
    notify();
    StoredCredentials credentials;
    credentials.jid = std::move(jid);
    credentials.password = std::move(password);
    credentials.host = std::move(host);
    // With false the sign-in screen stays until the connected event sets signedIn_; until then
    // busy_ marks the attempt.
    QCoro::Task<> connecting = connectAs(std::move(credentials), false);
    co_await connecting;
}

QCoro::Task<> RootState::onRegister(QString userName, QString password, QString token)
{
    const sorvo::OwnerGuard guard(lifetime_);
    busy_ = true;
    loginError_.reset();
    notify();
    std::optional<QString> failure;
    try {
        QCoro::Task<QString> registering = host_.registerWithInvite(userName, password, token);
        const QString jid = co_await registering;
        if (!guard)
            co_return;
        // The account exists from here on, so the used token is dropped before signing in; a
        // connect that fails later does not bring it back.
        inviteToken_.reset();
        notify();
        QCoro::Task<> signingIn = onLogin(jid, password, options_.serviceDomain);
        co_await signingIn;
    } catch (const InviteRegisterException &e) {
        failure = inviteErrorText(e.code(), host_.languageCode());
    } catch (...) {
        failure = localizationsFor(host_.languageCode())->couldNotCreateAccount();
    }
    if (failure && guard) {
        busy_ = false;
        loginError_ = failure;
        notify();
    }
}

QString RootState::inviteErrorText(const QString &code, const QString &languageCode)
{
    return localizationsFor(languageCode)->inviteErrorText(code);
}

void RootState::onPasteInvite(const QString &text)
{
    // Pasted text is read with true, links from the launch or the bus with false. Text without a
    // token is answered with an error here, while applyInviteLink() ignores it; a token taken
    // earlier stays in place.
    const std::optional<QString> token = host_.inviteTokenFromText(text, true);
    if (!token) {
        loginError_ = localizationsFor(host_.languageCode())->inviteLinkInvalid();
    } else {
        inviteToken_ = token;
        loginError_.reset();
    }
    notify();
}

void RootState::onBackToSignIn()
{
    inviteToken_.reset();
    loginError_.reset();
    notify();
}

void RootState::applyInviteLink(const QString &link)
{
    const std::optional<QString> token = host_.inviteTokenFromText(link, false);
    // Links that arrive while an account is connected are dropped; the same token again
    // changes nothing.
    if (!token || token == inviteToken_ || service())
        return;
    inviteToken_ = token;
    loginError_.reset();
    notify();
}

// ---- connect ----------------------------------------------------------------------------------------

QCoro::Task<> RootState::connectAs(StoredCredentials credentials, bool optimistic)
{
    const sorvo::OwnerGuard guard(lifetime_);
    // The old account is closed before the factory runs, so two graphs are not open at once, even
    // when the same account signs in again.
    QCoro::Task<> tearingDown = teardownConnection();
    co_await tearingDown;
    if (!guard)
        co_return;

    QCoro::Task<std::unique_ptr<AccountGraph>> opening = factory_(credentials);
    std::unique_ptr<AccountGraph> graph;
    std::exception_ptr failure;
    try {
        graph = co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    // A factory that throws and one that returns nothing end here alike; failure is null in the
    // second case.
    if (!graph && guard) {
        showOpenFailure(failure);
        co_return;
    }
    if (!guard) {
        // Nobody is left to show this account: close what was opened instead of leaving the
        // store open.
        if (graph && graph->database) {
            // Same order as in teardownImpl(): the users of the store go before it closes. The
            // graph lives in this coroutine's frame, so it stays until close() is done.
            graph->bloc.reset();
            graph->blocService.reset();
            graph->service.reset();
            QCoro::Task<> closing = graph->database->close();
            co_await closing;
        }
        co_return;
    }
    graph_ = std::move(graph);
    if (graph_->service && graph_->bloc) {
        host_.attachAccount(*graph_->service, *graph_->bloc, tapHandler());
    }
    if (graph_->bloc)
        graph_->bloc->noteAppForeground(true);
    pendingCredentials_ = credentials;

    if (graph_->service) {
        // Connected before service.connect() below, so the first events are not missed.
        stateConnection_ = QObject::connect(graph_->service.get(), &XmppService::state, this,
                                            [this](const XmppEvent &event) { onConnectionState(event); });
    }
    syncUnreadBadge();
    if (graph_->bloc) {
        blocConnection_ = QObject::connect(graph_->bloc.get(), &ChatBloc::stateChanged, this,
                                           [this](const ChatState &state) { syncUnreadBadge(&state); });
    }

    // The flags are set before connect() starts, so what its events change is not overwritten
    // here.
    busy_ = true;
    everConnected_ = false;
    credentialsRejected_ = false;
    storeFailure_.reset();
    signedIn_ = optimistic;
    loginError_.reset();
    connectionError_.reset();
    booting_ = false;
    notify();

    if (graph_->service) {
        XmppService &service = *graph_->service;
        service.connect();
        cleanSessions(*graph_->database, service.ownBareJid(), guard);
    }
}

// The stored exception is rethrown to learn its type. A StoreOpenException becomes storeFailure_,
// which brings up the store screen with no sign-in error; other failures go to the sign-in screen
// as couldNotOpenAccount() with the reason. A null pointer, from a factory that returned nothing,
// keeps the reason "no account".
void RootState::showOpenFailure(std::exception_ptr failure)
{
    std::optional<StoreFailure> store;
    QString reason = QStringLiteral("no account");
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const StoreOpenException &e) {
        store = StoreFailure{e.problem(), e.path(), e.detail()};
        reason = e.message();
    } catch (const std::exception &e) {
        reason = QString::fromUtf8(e.what());
    } catch (...) {
    }
    // Nothing of the account is left to connect: the screen says why instead of waiting for a
    // connection that never starts.
    sorvo::Log::warning(QStringLiteral("[main] account could not be opened: ") + reason);
    pendingCredentials_.reset();
    busy_ = false;
    everConnected_ = false;
    signedIn_ = false;
    booting_ = false;
    connectionError_.reset();
    storeFailure_ = store;
    if (store)
        loginError_.reset();
    else
        loginError_ = localizationsFor(host_.languageCode())->couldNotOpenAccount(reason);
    notify();
}

// ---- connection events ------------------------------------------------------------------------------

void RootState::onConnectionState(const XmppEvent &event)
{
    switch (event.type) {
    case XmppEventType::connected:
        if (pendingCredentials_ && isDefaultProfile()) {
            // Saved once per connect, and only after the server accepted them.
            saveCredentialsQuietly(host_, *pendingCredentials_);
        }
        // Dropped for named profiles too. The next connected event, after a reconnect, finds
        // nothing to save.
        pendingCredentials_.reset();
        registerPush();
        everConnected_ = true;
        busy_ = false;
        signedIn_ = true;
        credentialsRejected_ = false;
        loginError_.reset();
        connectionError_.reset();
        notify();
        break;
    case XmppEventType::disconnected:
        // After authFailed a disconnect is ignored: handleAuthFailure() sets the flags and the
        // text, and "server unreachable" would hide the real cause.
        if (!credentialsRejected_) {
            busy_ = false;
            // Only an account that has not been reached since connectAs() shows the error; a drop
            // after a first success just clears busy_.
            if (!everConnected_)
                connectionError_ = localizationsFor(host_.languageCode())->serverUnreachable();
            notify();
        }
        break;
    case XmppEventType::reconnecting:
        busy_ = true;
        connectionError_.reset();
        notify();
        break;
    case XmppEventType::authFailed:
        // Set before handleAuthFailure() first waits, because a disconnected event can arrive
        // during that wait.
        credentialsRejected_ = true;
        handleAuthFailure();
        break;
    case XmppEventType::keyBackupRequired:
        if (event.body && !event.body->isEmpty())
            emit keyBackupRequired(*event.body);
        break;
    case XmppEventType::e2eNeedsLink:
        onE2eNeedsLink();
        break;
    case XmppEventType::e2eLinked:
        if (linking_) {
            linking_ = false;
            linkOffer_.reset();
            notify();
        }
        break;
    default:
        break;
    }
}

QCoro::Task<> RootState::handleAuthFailure()
{
    const sorvo::OwnerGuard guard(lifetime_);
    if (isDefaultProfile()) {
        QCoro::Task<> forgetting = clearCredentialsQuietly(host_);
        co_await forgetting;
        if (!guard)
            co_return;
    }
    try {
        QCoro::Task<> tearingDown = teardownConnection();
        co_await tearingDown;
    } catch (const std::exception &e) {
        // The refusal still ends at the sign-in screen; the next connect tears down afresh.
        sorvo::Log::warning(QStringLiteral("[main] tear-down failed: ") + QString::fromUtf8(e.what()));
    }
    if (!guard)
        co_return;
    busy_ = false;
    everConnected_ = false;
    signedIn_ = false;
    loginError_ = localizationsFor(host_.languageCode())->incorrectCredentials();
    connectionError_.reset();
    notify();
}

QCoro::Task<> RootState::registerPush()
{
    XmppService *current = service();
    if (!current)
        co_return;
    try {
        QCoro::Task<> registering = host_.registerPush(*current);
        co_await registering;
    } catch (...) {
    }
}

QCoro::Task<> RootState::onE2eNeedsLink()
{
    const sorvo::OwnerGuard guard(lifetime_);
    XmppService *current = service();
    // The event can come again while the link screen is up; the offer in progress is then kept.
    if (!current || linking_)
        co_return;
    // Raised before the offer exists, so the link screen shows at once and linkOffer_ follows
    // later.
    linking_ = true;
    linkOffer_.reset();
    notify();
    std::optional<e2e::LinkingOffer> offer;
    try {
        QCoro::Task<std::optional<e2e::LinkingOffer>> starting = current->startDeviceLink();
        offer = co_await starting;
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[main] device link offer failed: ") + QString::fromUtf8(e.what()));
    }
    // During the wait the linking may have ended, through e2eLinked or the recovery phrase, or the
    // account may have been replaced; a late offer would then show a code for nothing. Without an
    // offer linking_ stays set, and those two ways or a sign-out lead out of the screen.
    if (!guard || !offer || !linking_ || service() != current)
        co_return;
    linkOffer_ = offer->toQrPayload();
    notify();
}

void RootState::retryConnect()
{
    // A live service retries by itself and the graph is kept. Without one there is nothing to
    // retry, and only the error is cleared.
    if (XmppService *current = service()) {
        busy_ = true;
        connectionError_.reset();
        notify();
        current->retryConnect();
        return;
    }
    connectionError_.reset();
    notify();
}

void RootState::onRestoredFromPhrase()
{
    if (!linking_)
        return;
    linking_ = false;
    linkOffer_.reset();
    notify();
}

// ---- sign-out, wipe, tear-down ----------------------------------------------------------------------

void RootState::resetToSignIn()
{
    storeFailure_.reset();
    busy_ = false;
    everConnected_ = false;
    signedIn_ = false;
    loginError_.reset();
    connectionError_.reset();
    // A later sign-in decides afresh whether this device needs linking.
    linking_ = false;
    linkOffer_.reset();
    notify();
}

QCoro::Task<> RootState::onSignOut()
{
    const sorvo::OwnerGuard guard(lifetime_);
    if (isDefaultProfile()) {
        // Done before the later steps: if the program ends during one of them, the next start does
        // not sign in again.
        QCoro::Task<> forgetting = clearCredentialsQuietly(host_);
        co_await forgetting;
        if (!guard)
            co_return;
    }
    if (XmppService *current = service()) {
        try {
            // Needs the live service, so it comes before the tear-down. A failure does not stop
            // the sign-out.
            QCoro::Task<> unregistering = host_.unregisterPush(*current);
            co_await unregistering;
        } catch (...) {
        }
        if (!guard)
            co_return;
    }
    host_.noteAppActive();
    host_.clearAllNotifications();
    QCoro::Task<> tearingDown = teardownConnection();
    co_await tearingDown;
    if (!guard)
        co_return;
    emit accountLeft(false);
    resetToSignIn();
}

QCoro::Task<> RootState::onWipeAll()
{
    const sorvo::OwnerGuard guard(lifetime_);
    // Read before the tear-down takes the service: whose secrets the profile's wipe erases.
    const QString account = service() ? service()->ownBareJid() : QString();
    // The store has to be closed before wipeEverything() runs, so the tear-down comes first here,
    // unlike in onSignOut().
    QCoro::Task<> tearingDown = teardownConnection();
    co_await tearingDown;
    if (!guard)
        co_return;
    // The remembered sign-in is the default profile's: a named profile's wipe leaves it.
    if (isDefaultProfile()) {
        QCoro::Task<> forgetting = clearCredentialsQuietly(host_);
        co_await forgetting;
        if (!guard)
            co_return;
    }
    host_.noteAppActive();
    host_.clearAllNotifications();
    QCoro::Task<QString> wiping = host_.wipeEverything(account);
    const QString wiped = co_await wiping;
    sorvo::Log::info(QStringLiteral("[wipe] wiped: ") + wiped);
    if (!guard)
        co_return;
    emit accountLeft(true);
    resetToSignIn();
}

QCoro::Task<> RootState::teardownConnection()
{
    std::shared_ptr<Teardown> running = teardown_;
    if (!running) {
        running = std::make_shared<Teardown>();
        // Stored before runTeardown() starts: a QCoro task runs at once up to its first wait, and
        // a caller that comes in meanwhile must find it. It may even finish within the call and
        // reset teardown_, which is why the local pointer is used below.
        teardown_ = running;
        runTeardown(running);
    }
    // Awaited through the shared completion, so each caller gets the same result, a failure
    // included; the local copy keeps it alive if the root goes.
    const std::shared_ptr<sorvo::Completion<bool>> done = running->done;
    co_await *done;
}

QCoro::Task<> RootState::runTeardown(std::shared_ptr<Teardown> mine)
{
    const sorvo::OwnerGuard guard(lifetime_);
    std::exception_ptr failure;
    try {
        QCoro::Task<> body = teardownImpl();
        co_await body;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared either way, so the next tear-down starts afresh and skips what is already gone.
    if (guard && teardown_ == mine)
        teardown_.reset();
    if (failure)
        mine->done->fail(failure);
    else
        mine->done->complete(true);
}

QCoro::Task<> RootState::teardownImpl()
{
    // Every step waits for the one before, in this order: nothing above the store may still
    // write when it closes.
    if (graph_ && graph_->closeFirst) {
        QCoro::Task<> closingFirst = graph_->closeFirst();
        co_await closingFirst;
        // Cleared only after it succeeded: a tear-down that failed here runs it again next time,
        // one that failed later does not.
        if (graph_)
            graph_->closeFirst = nullptr;
    }
    // Cut before closing, so that the disconnect made on purpose below does not show as a lost
    // connection.
    QObject::disconnect(stateConnection_);
    QObject::disconnect(blocConnection_);
    if (graph_ && graph_->bloc) {
        QCoro::Task<> closingBloc = graph_->bloc->close();
        co_await closingBloc;
        graph_->bloc.reset();
        graph_->blocService.reset();
    }
    if (graph_ && graph_->service) {
        QCoro::Task<> disconnecting = graph_->service->disconnect();
        co_await disconnecting;
        graph_->service.reset();
    }
    // The preview service is shared by the whole process and outlives the account, so it must let
    // go of the database before that closes.
    LinkPreviewService::instance().attachDatabase(nullptr);
    if (graph_ && graph_->database) {
        QCoro::Task<> closingStore = graph_->database->close();
        co_await closingStore;
    }
    graph_.reset();
    pendingCredentials_.reset();
    syncUnreadBadge();
}

void RootState::onAppForeground(bool foreground)
{
    host_.noteAppActive();
    if (ChatBloc *current = bloc())
        current->noteAppForeground(foreground);
    if (foreground)
        syncUnreadBadge();
}

void RootState::onApplicationState(Qt::ApplicationState state)
{
    // Only ApplicationActive counts as foreground. Going inactive or suspended also sends out what
    // is still queued, since the program may be stopped soon after.
    onAppForeground(state == Qt::ApplicationActive);
    if (state != Qt::ApplicationInactive && state != Qt::ApplicationSuspended)
        return;
    XmppService *current = service();
    if (!current)
        return;
    // The tear-down may take the service while the flush still waits for its session.
    sorvo::runDetached(
        [](QPointer<XmppService> account) -> QCoro::Task<> {
            if (!account)
                co_return;
            QCoro::Task<int> flushing = account->flushPendingOutbound();
            co_await std::move(flushing);
        }(QPointer<XmppService>(current)),
        QStringLiteral("[root] outbox flush"));
}

void RootState::onSystemWake(bool foreground)
{
    // The old socket is likely dead without knowing it yet.
    if (XmppService *current = service())
        current->onSystemResume();
    onAppForeground(foreground);
}

void RootState::onSystemSleep()
{
    onAppForeground(false);
}

std::function<void(const QString &)> RootState::tapHandler()
{
    // The bridge keeps its handler past this root.
    return [this, guard = sorvo::OwnerGuard(this)](const QString &target) {
        if (guard)
            onNotificationTapped(target);
    };
}

void RootState::onNotificationTapped(const QString &target)
{
    // A target is either the fixed invite route or a JID; the route is tested first, so it is not
    // dispatched as a chat. An empty target, or one without an open account, still raises the
    // window.
    if (target == kInviteRequestsRoute) {
        emit inviteRequestsOpened();
    } else if (ChatBloc *current = bloc(); current && !target.isEmpty()) {
        SelectChat select;
        select.jid = target;
        current->dispatch(select);
    }
    emit windowWanted();
}

// Uses the state handed in by stateChanged, else the bloc's current one, and sends the sum of the
// unread counts: 2, 0 and 3 give 5. With neither, the sum is 0, which resets the badge after a
// tear-down.
void RootState::syncUnreadBadge(const ChatState *state)
{
    const ChatState *source = state ? state : (bloc() ? &bloc()->state() : nullptr);
    int total = 0;
    if (source) {
        for (const ChatSession &session : *source->sessions)
            total += session.unreadCount;
    }
    host_.setUnreadCount(total);
}

} // namespace varnel
