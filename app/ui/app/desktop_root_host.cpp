#include "varnel/ui/app/desktop_root_host.h"

#include "varnel/core/invite_links.h"
#include "varnel/core/push_bridge.h"
#include "varnel/core/wipe_service.h"
#include "varnel/ui/desktop/desktop_integration.h"

namespace varnel::ui {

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
