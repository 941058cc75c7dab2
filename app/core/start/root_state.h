#pragma once
// The root of the application: which screen the window shows (start-up spinner, sign-in,
// link-device or the chat shell), and the per-account objects from connect to tear-down (the
// account's store, its messaging service and its chat state holder). The window follows the
// flags through `changed`; dialogs it has to show arrive as signals, so nothing here touches a
// widget.
//
// What the root uses of the process-wide parts (protected storage, invite registration, push
// surfaces, the taskbar, the wipe) comes through RootHost, and the account graph through
// AccountFactory, so the screen logic runs with small fakes in tests and with the real parts in
// the program.

#include "varnel/core/account/credential_store.h"
#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/chat/chat_state.h"
#include "varnel/service/xmpp_event.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/store_exception.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class ChatBlocService;
class InviteLinkBus;
class XmppService;

// One signed-in account's objects. The database outlives the service and the bloc; the graph
// is closed only by the root's tear-down, in its fixed order.
struct AccountGraph {
    std::unique_ptr<ChatDatabase> database;
    std::unique_ptr<XmppService> service;
    std::unique_ptr<ChatBlocService> blocService;
    std::unique_ptr<ChatBloc> bloc;
    // What the program keeps above the core for this account (its call session): closed first
    // in the tear-down, while the stream is still up, and released before everything above.
    std::function<QCoro::Task<>()> closeFirst;
};

// What the root asks of the process: each call is the operation of the part that owns it.
class RootHost {
public:
    virtual ~RootHost() = default;

    // Protected storage of the default profile's credentials: load never fails; save and clear
    // report failures by throwing.
    virtual QCoro::Task<std::optional<StoredCredentials>> loadCredentials() = 0;
    virtual QCoro::Task<> saveCredentials(StoredCredentials credentials) = 0;
    virtual QCoro::Task<> clearCredentials() = 0;

    // Registers with an invite token; gives the new account's JID, or throws
    // InviteRegisterException with the server's error code (or another error).
    virtual QCoro::Task<QString> registerWithInvite(QString userName, QString password, QString token) = 0;
    // The invite token in a text (a whole link, or a bare token when allowed); none otherwise.
    virtual std::optional<QString> inviteTokenFromText(const QString &text, bool allowBare) const = 0;

    // The unread total for the taskbar and the push badge.
    virtual void setUnreadCount(int total) = 0;
    // The push bridge: the app is in use; the system notifications of every chat go.
    virtual void noteAppActive() {}
    virtual void clearAllNotifications() {}
    // A new account's objects, for the push bridge: host taps go to onTap (a chat's JID or the
    // invite-request route), quick replies, resume, background sync, the outbox flush and read
    // sync to the account. Each connect replaces the previous account's handlers.
    virtual void attachAccount(XmppService &service, ChatBloc &bloc, std::function<void(const QString &)> onTap);
    // Push registration for a connected account, and its removal at sign-out.
    virtual QCoro::Task<> registerPush(XmppService &service);
    virtual QCoro::Task<> unregisterPush(XmppService &service);
    // Erases the profile's files and protected storage, with the encryption secrets of the
    // account it was signed in with (empty: none); names the parts erased.
    virtual QCoro::Task<QString> wipeEverything(QString accountBareJid) = 0;

    // "uk", "ru" or "en": the language of the texts the root shows.
    virtual QString languageCode() const { return QStringLiteral("en"); }
};

// Opens the account's store and makes its service and bloc (not connected yet); throws when
// the store cannot be opened (StoreOpenException says why and where).
using AccountFactory = std::function<QCoro::Task<std::unique_ptr<AccountGraph>>(StoredCredentials)>;

// storeFailed: the account's store could not be opened; the window says why and where, and
// offers sign-out, the wipe and quitting. The file is left as it is.
enum class RootScreen { booting, signIn, linkDevice, shell, storeFailed };

// What stands between an account and its store, as the window tells it.
struct StoreFailure {
    StoreOpenProblem problem = StoreOpenProblem::Other;
    QString path;
    QString detail;

    bool operator==(const StoreFailure &) const = default;
};

struct RootOptions {
    QString dataDirectory;
    // Empty: the default profile, the only one that keeps credentials.
    QString instanceProfile;
    // The service's domain: what the sign-in screen completes JIDs with and registration signs
    // in against.
    QString serviceDomain;
    // The address connections really go to, as the sign-in card and Options show it; empty:
    // the domain's default endpoint.
    QString serviceEndpoint;
    // The invite argument of the command line, if any.
    std::optional<QString> inviteArg;
    // Where the desktop hands over the launch link and each later one; none: links come only
    // through applyInviteLink. Outlives the root state.
    InviteLinkBus *invites = nullptr;
    // Null: the system clock.
    sorvo::Clock *clock = nullptr;
};

class RootState : public QObject {
    Q_OBJECT
public:
    // Waits between the three credential reads at start: 0.5 s, 1 s, 1.5 s.
    static constexpr std::chrono::milliseconds kCredentialRetryStep{500};
    static constexpr int kCredentialReads = 3;

    RootState(RootHost &host, AccountFactory factory, RootOptions options, QObject *parent = nullptr);
    ~RootState() override;

    // ---- what the window shows ------------------------------------------------------------------
    RootScreen screen() const;
    bool booting() const { return booting_; }
    bool busy() const { return busy_; }
    bool signedIn() const { return signedIn_; }
    bool everConnected() const { return everConnected_; }
    bool credentialsRejected() const { return credentialsRejected_; }
    bool linking() const { return linking_; }
    const std::optional<QString> &linkOffer() const { return linkOffer_; }
    const std::optional<QString> &loginError() const { return loginError_; }
    const std::optional<QString> &connectionError() const { return connectionError_; }
    // The sign-in screen's error line: the sign-in error, else the connection error.
    std::optional<QString> signInError() const { return loginError_ ? loginError_ : connectionError_; }
    const std::optional<QString> &inviteToken() const { return inviteToken_; }
    // Set while the last connect could not open the account's store; a sign-out or the wipe
    // clears it.
    const std::optional<StoreFailure> &storeFailure() const { return storeFailure_; }
    const RootOptions &options() const { return options_; }
    bool isDefaultProfile() const { return options_.instanceProfile.isEmpty(); }
    // A tear-down is running (the window may not start another account meanwhile).
    bool tearingDown() const { return teardown_ != nullptr; }

    ChatDatabase *database() const { return graph_ ? graph_->database.get() : nullptr; }
    XmppService *service() const { return graph_ ? graph_->service.get() : nullptr; }
    ChatBloc *bloc() const { return graph_ ? graph_->bloc.get() : nullptr; }

    // ---- start ----------------------------------------------------------------------------------
    // Reads the stored credentials (default profile only) and connects with them, or shows the
    // sign-in screen.
    QCoro::Task<> bootstrap();

    // ---- the sign-in screen's callbacks ---------------------------------------------------------
    QCoro::Task<> onLogin(QString jid, QString password, QString host);
    QCoro::Task<> onRegister(QString userName, QString password, QString token);
    void onPasteInvite(const QString &text);
    void onBackToSignIn();
    // A link the operating system handed over (a second launch, the URL scheme).
    void applyInviteLink(const QString &link);

    // ---- the account ----------------------------------------------------------------------------
    QCoro::Task<> connectAs(StoredCredentials credentials, bool optimistic = false);
    void onConnectionState(const XmppEvent &event);
    void retryConnect();
    QCoro::Task<> onSignOut();
    QCoro::Task<> onWipeAll();
    // Single flight: every caller waits for the same tear-down.
    QCoro::Task<> teardownConnection();
    // The recovery-phrase restore succeeded: this device has the keys now.
    void onRestoredFromPhrase();
    // The application came to the foreground (true) or went to the background (false).
    void onAppForeground(bool foreground);
    // The application's state as the desktop reports it. Active is the foreground; inactive and
    // suspended also deliver the outbox (not awaited), while the person may be about to close
    // the lid or the session; hidden only leaves the foreground.
    void onApplicationState(Qt::ApplicationState state);
    // The machine woke from sleep or got its network back: the account reconnects now (then
    // flushes its outbox and catches up), and the foreground hook hears whether the window is
    // in front. The machine going to sleep counts as going to the background.
    void onSystemWake(bool foreground);
    void onSystemSleep();
    // The total unread count of the given state (the bloc's when none) to the taskbar.
    void syncUnreadBadge(const ChatState *state = nullptr);
    // A notification was opened (system or in-app): its chat, or the invite requests.
    void onNotificationTapped(const QString &target);

    // The route of the invite-request notices.
    static inline const QString kInviteRequestsRoute = QStringLiteral("varnel:invite-requests");

    // The localised text of an invite-registration error code.
    static QString inviteErrorText(const QString &code, const QString &languageCode);

signals:
    // Any flag above changed.
    void changed();
    // Sign-out (false) or the wipe (true) ended the account, just before the sign-in screen comes
    // back: no secret may stay in it, and after a wipe not even the account's name.
    void accountLeft(bool wiped);
    // A new recovery phrase to show once (the window queues it until it can).
    void keyBackupRequired(const QString &phrase);
    // A tap on a notification: bring the window forward; the invite requests want opening.
    void windowWanted();
    void inviteRequestsOpened();

private:
    struct Teardown;
    QCoro::Task<> runTeardown(std::shared_ptr<Teardown> mine);
    QCoro::Task<> teardownImpl();
    QCoro::Task<> handleAuthFailure();
    QCoro::Task<> onE2eNeedsLink();
    QCoro::Task<> registerPush();
    void resetToSignIn();
    // The account could not be opened (no graph, and `failure` says why): off to the store's
    // error screen, or back to sign-in with the reason.
    void showOpenFailure(std::exception_ptr failure);
    std::function<void(const QString &)> tapHandler();
    void notify() { emit changed(); }

    RootHost &host_;
    AccountFactory factory_;
    RootOptions options_;
    sorvo::Clock &clock_;
    std::unique_ptr<AccountGraph> graph_;
    std::optional<StoredCredentials> pendingCredentials_;
    QMetaObject::Connection stateConnection_;
    QMetaObject::Connection blocConnection_;

    std::shared_ptr<Teardown> teardown_;

    bool booting_ = true;
    bool busy_ = false;
    bool everConnected_ = false;
    bool signedIn_ = false;
    bool credentialsRejected_ = false;
    bool linking_ = false;
    std::optional<QString> linkOffer_;
    std::optional<QString> loginError_;
    std::optional<QString> connectionError_;
    std::optional<QString> inviteToken_;
    std::optional<StoreFailure> storeFailure_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
