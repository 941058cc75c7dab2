// The body of libvarnel_ui_signin_views (signin_views.h says why it is a library of its own).

#include "varnel/ui/app/signin_views.h"

#include "varnel/ui/app/link_device_page.h"

#include "varnel/core/start/root_state.h"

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
    // Error and token are handed over even when none; only the language is skipped then.
    screen->setError(update.error);
    screen->setInviteToken(update.inviteToken);
    if (update.languagePref)
        screen->setLanguagePref(*update.languagePref);
    screen->setEndpoint(update.endpoint);
}

void forgetTyped(QWidget *login, bool userNameToo)
{
    if (auto *screen = qobject_cast<LoginScreen *>(login))
        screen->forgetTyped(userNameToo);
}

QWidget *makeStoreError(StoreErrorScreenActions actions, QWidget *parent)
{
    return new StoreErrorScreen(std::move(actions), parent);
}

void updateStoreError(QWidget *screen, const RootState &root, UiLanguage language)
{
    // The program puts a plain QWidget in this place when the library could not be opened; if a
    // later try succeeds, that widget arrives here, the cast gives null and nothing is touched.
    auto *errorScreen = qobject_cast<StoreErrorScreen *>(screen);
    if (!errorScreen)
        return;
    errorScreen->setLanguage(language);
    if (const std::optional<StoreFailure> &failure = root.storeFailure())
        errorScreen->setFailure(failure->problem, failure->path, failure->detail);
}

// Filled by position, so the order must follow the fields of SignInViews; a field added at the end
// without an entry here would be a null pointer.
constexpr SignInViews kViews{makeLogin,      updateLogin,     forgetTyped, makeLinkDeviceScreen, updateLinkDeviceScreen,
                             makeStoreError, updateStoreError};

} // namespace

} // namespace varnel::ui

// The header declares this extern "C", so the exported name is exactly the string signInViews()
// looks up.
const varnel::ui::SignInViews *varnel_ui_signin_views()
{
    return &varnel::ui::kViews;
}
