// The body of libvarnel_ui_signin_views (signin_views.h says why it is a library of its own).

#include "varnel/ui/app/signin_views.h"

#include "varnel/ui/app/link_device_page.h"

namespace varnel::ui {

namespace {

QWidget *makeLogin(const QString &serviceDomain, LoginScreenActions actions, QWidget *parent)
{
    return new LoginScreen(serviceDomain, std::move(actions), parent);
}

void updateLogin(QWidget *login, const LoginScreenUpdate &update)
{
    auto *screen = qobject_cast<LoginScreen *>(login);
    if (!screen)
        return;
    screen->setBusy(update.busy);
    screen->setError(update.error);
    screen->setInviteToken(update.inviteToken);
    if (update.languagePref)
        screen->setLanguagePref(*update.languagePref);
}

void forgetTyped(QWidget *login, bool userNameToo)
{
    if (auto *screen = qobject_cast<LoginScreen *>(login))
        screen->forgetTyped(userNameToo);
}

constexpr SignInViews kViews{makeLogin, updateLogin, forgetTyped, makeLinkDeviceScreen, updateLinkDeviceScreen};

} // namespace

} // namespace varnel::ui

const varnel::ui::SignInViews *varnel_ui_signin_views()
{
    return &varnel::ui::kViews;
}
