/*
 * Answers the root state's requests by passing them to the credential store, the invite code, the
 * tray, the push bridge and the wipe service. attachAccount gives the bridge handlers that reach
 * the service and the chats through weak pointers, and the small coroutines test theirs again as
 * they start, so a handler that fires after the account has gone ends without work. setProfile has
 * to come before wipeEverything, which reads the two members it fills.
 */
#include "varnel/ui/app/desktop_root_host.h"

#include "sorvo/async/guard.h"
#include "varnel/core/account/wipe_service.h"
#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/diagnostics/feedback_log.h"
#include "varnel/core/invite/invite_link_bus.h"
#include "varnel/core/media/media_startup.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/core/notify/in_app_notifications.h"
#include "varnel/core/notify/push_bridge.h"
#include "varnel/core/start/data_dir.h"
#include "varnel/service/archive/deletion_sync.h"
#include "varnel/service/inbound/push_inbox.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/ui/desktop/desktop_integration.h"

namespace varnel::ui {

namespace {

// The bridge outlives an account: its handlers check that the account is still there.
QCoro::Task<> backgroundSyncOf(QPointer<XmppService> service)
{
    // The pointer is a by-value parameter, so the coroutine frame holds its own copy and does not
    // depend on the handler that started it. The test covers the start; nothing touches the
    // service after the co_await.
    if (!service)
        co_return;
    QCoro::Task<> syncing = service->pushInbox().backgroundSync();
    co_await syncing;
}

QCoro::Task<> flushOutboxOf(QPointer<XmppService> service, std::chrono::milliseconds timeout)
{
    if (!service)
        co_return;
    QCoro::Task<int> flushing = service->flushPendingOutbound(timeout);
    co_await flushing;
}

QCoro::Task<> applyReadOf(QPointer<XmppService> service, QString jid)
{
    if (!service)
        co_return;
    QCoro::Task<bool> applying = service->readMarks().applyRemoteRead(jid);
    co_await applying;
}

// What the process still holds in memory of the wiped account: its log lines, the pictures'
// index and the pictures shown. Nothing of it may reach the next account's files.
void forgetWhatWasShown()
{
    FeedbackLog::instance().clear();
    UrlFileCache::instance().forgetAll();
    MediaStartup::forgetShown();
}

} // namespace

DesktopRootHost::DesktopRootHost(CredentialStore &credentials, DesktopIntegration &desktop,
                                 InviteRegistrationOptions invites, std::function<QString()> languageCode,
                                 QObject *parent)
    : QObject(parent), credentials_(credentials), desktop_(&desktop), invites_(std::move(invites)),
      languageCode_(std::move(languageCode))
{
}

QCoro::Task<std::optional<StoredCredentials>> DesktopRootHost::loadCredentials()
{
    QCoro::Task<std::optional<StoredCredentials>> loading = credentials_.load();
    co_return co_await loading;
}

QCoro::Task<> DesktopRootHost::saveCredentials(StoredCredentials credentials)
{
    // The guard is taken before the suspension because this object may be destroyed while the
    // store is saving. Testing it afterwards keeps the emit from running on an object that has
    // gone.
    const sorvo::OwnerGuard guard(this);
    QCoro::Task<CredentialSave> saving = credentials_.save(std::move(credentials));
    const CredentialSave saved = co_await saving;
    if (saved == CredentialSave::notRemembered && guard)
        emit credentialsNotRemembered();
}

QCoro::Task<> DesktopRootHost::clearCredentials()
{
    QCoro::Task<> clearing = credentials_.clear();
    co_await clearing;
}

QCoro::Task<QString> DesktopRootHost::registerWithInvite(QString userName, QString password, QString token)
{
    QCoro::Task<QString> registering = varnel::registerWithInvite(userName, password, token, invites_);
    co_return co_await registering;
}

std::optional<QString> DesktopRootHost::inviteTokenFromText(const QString &text, bool allowBare) const
{
    // The namespace is needed: the bare name would find this method first, and it would call
    // itself without end.
    return varnel::inviteTokenFromText(text, allowBare);
}

void DesktopRootHost::attachAccount(XmppService &service, ChatBloc &bloc, std::function<void(const QString &)> onTap)
{
    const QPointer<XmppService> account(&service);
    const QPointer<ChatBloc> chats(&bloc);
    // onTap is copied into the handler, so whatever it captures has to stay valid for as long as
    // the bridge can call it.
    VarnelPush::listenTaps([onTap](const QString &jid) { onTap(jid); });
    VarnelPush::listenReplies([chats](const QString &jid, const QString &text) {
        if (!chats)
            return;
        SendMessage reply;
        reply.text = text;
        reply.jid = jid;
        chats->dispatch(reply);
    });
    VarnelPush::setResumeHandler([account] {
        if (account)
            account->onSystemResume();
    });
    VarnelPush::setBackgroundSyncHandler([account] { return backgroundSyncOf(account); });
    VarnelPush::setFlushOutboxHandler(
        [account](std::chrono::milliseconds timeout) { return flushOutboxOf(account, timeout); });
    // The int is not used here. The returned task is dropped on purpose of form: a QCoro task
    // starts at the call and runs on without its handle.
    VarnelPush::listenReadSync([account](const QString &jid, int) { applyReadOf(account, jid); });
}

void DesktopRootHost::setUnreadCount(int total)
{
    // The weak pointer reads null once the integration is destroyed; the badge is set either way.
    if (desktop_)
        desktop_->setUnreadCount(total);
    VarnelPush::setBadge(total);
}

void DesktopRootHost::noteAppActive()
{
    VarnelPush::setAppActive();
}

void DesktopRootHost::clearAllNotifications()
{
    // The cards too: the next account's window must not offer the last one's chats.
    InAppNotifications::instance().dismissAll();
    VarnelPush::clearChat(QString());
}

void DesktopRootHost::setProfile(const QString &profile, const QString &dataDirectory)
{
    profile_ = profile;
    dataDirectory_ = dataDirectory;
}

QCoro::Task<QString> DesktopRootHost::wipeEverything(QString accountBareJid)
{
    WipeService::Options options;
    options.profile = profile_;
    options.dataDirectory = dataDirectory_;
    options.cacheDirectory = profileCacheDirectory();
    options.accountBareJid = accountBareJid;
    options.wipeNativeState = [] { return VarnelPush::wipeNativeState(); };
    // The service lives in this coroutine's frame, so it stays alive across the co_await below.
    WipeService wipe(options);
    QCoro::Task<QString> wiping = wipe.wipeEverything();
    const QString wiped = co_await wiping;
    // Comes after the wipe has finished, so what was gathered in memory while it ran goes too,
    // whatever string the wipe returned.
    forgetWhatWasShown();
    co_return wiped;
}

QString DesktopRootHost::languageCode() const
{
    // Calling an empty std::function throws, so a host made without one answers "en".
    return languageCode_ ? languageCode_() : QStringLiteral("en");
}

} // namespace varnel::ui
