#pragma once
// What the root state asks of this desktop: credentials in the Secret Service, invite
// registration over HTTPS, the tray and taskbar count, the notification server, and the wipe.

#include "varnel/core/account/credential_store.h"
#include "varnel/core/invite/invite_registration.h"
#include "varnel/core/start/root_state.h"

#include <QPointer>

#include <functional>

namespace varnel::ui {

class DesktopIntegration;

class DesktopRootHost final : public QObject, public RootHost {
    Q_OBJECT
public:
    DesktopRootHost(CredentialStore &credentials, DesktopIntegration &desktop, InviteRegistrationOptions invites,
                    std::function<QString()> languageCode, QObject *parent = nullptr);

    QCoro::Task<std::optional<StoredCredentials>> loadCredentials() override;
    QCoro::Task<> saveCredentials(StoredCredentials credentials) override;
    QCoro::Task<> clearCredentials() override;
    QCoro::Task<QString> registerWithInvite(QString userName, QString password, QString token) override;
    std::optional<QString> inviteTokenFromText(const QString &text, bool allowBare) const override;
    void attachAccount(XmppService &service, ChatBloc &bloc, std::function<void(const QString &)> onTap) override;
    void setUnreadCount(int total) override;
    void noteAppActive() override;
    void clearAllNotifications() override;
    // The profile the wipe erases (empty: the default one) and its data directory.
    void setProfile(const QString &profile, const QString &dataDirectory);
    QCoro::Task<QString> wipeEverything(QString accountBareJid) override;
    QString languageCode() const override;

signals:
    // The sign-in works for this session, but there is no protected storage to keep it in.
    void credentialsNotRemembered();

private:
    CredentialStore &credentials_;
    QString profile_;
    QString dataDirectory_;
    QPointer<DesktopIntegration> desktop_;
    InviteRegistrationOptions invites_;
    std::function<QString()> languageCode_;
};

} // namespace varnel::ui
