#include "varnel/ui/app/desktop_root_host.h"

#include "varnel/core/chat_bloc.h"
#include "varnel/core/invite_links.h"
#include "varnel/core/notification_model.h"
#include "varnel/core/push_bridge.h"
#include "varnel/core/wipe_service.h"
#include "varnel/service/deletion_sync.h"
#include "varnel/service/push_inbox.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/ui/desktop/desktop_integration.h"

namespace varnel::ui {

namespace {

// The bridge outlives an account: its handlers check that the account is still there.
QCoro::Task<> backgroundSyncOf(QPointer<XmppService> service)
{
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
    const QPointer<DesktopRootHost> self(this);
    QCoro::Task<CredentialSave> saving = credentials_.save(std::move(credentials));
    const CredentialSave saved = co_await saving;
    if (saved == CredentialSave::notRemembered && self)
        emit self->credentialsNotRemembered();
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
    return varnel::inviteTokenFromText(text, allowBare);
}

void DesktopRootHost::attachAccount(XmppService &service, ChatBloc &bloc, std::function<void(const QString &)> onTap)
{
    const QPointer<XmppService> account(&service);
    const QPointer<ChatBloc> chats(&bloc);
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
    VarnelPush::listenReadSync([account](const QString &jid, int) { applyReadOf(account, jid); });
}

void DesktopRootHost::setUnreadCount(int total)
{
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

QCoro::Task<QString> DesktopRootHost::wipeEverything()
{
    WipeService::Options options;
    options.wipeNativeState = [] { return VarnelPush::wipeNativeState(); };
    WipeService wipe(options);
    QCoro::Task<QString> wiping = wipe.wipeEverything();
    co_return co_await wiping;
}

QString DesktopRootHost::languageCode() const
{
    return languageCode_ ? languageCode_() : QStringLiteral("en");
}

} // namespace varnel::ui
