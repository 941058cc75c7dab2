#pragma once
// The sign-in card and the link-device screen, with the sign-in, linking and QR libraries they
// bring, live in a library of their own, libvarnel_ui_signin_views, opened the first time either
// shows. A start with stored credentials, the usual one, goes straight to the chat window: linked
// into the program, those libraries were mapped at every such start for nothing.
//
// Opened as view_library.h says; a library that cannot be opened gives none (the window then
// keeps its start-up page where the screen would be) and is tried again the next time. GUI thread
// only.

#include "varnel/ui/signin/login_screen.h"
#include "varnel/ui/signin/store_error_screen.h"

#include <QString>

#include <optional>

class QWidget;

namespace varnel {
class LanguageController;
class RootState;
} // namespace varnel

namespace varnel::ui {

// What the root says the sign-in card shows.
struct LoginScreenUpdate {
    bool busy = false;
    std::optional<QString> error;
    std::optional<QString> inviteToken;
    std::optional<QString> languagePref; // none: left as it is
    QString endpoint;                    // empty: the domain's default endpoint
};

// What the library offers, as plain functions.
struct SignInViews {
    // The sign-in card (a LoginScreen) for the service's domain.
    QWidget *(*makeLogin)(const QString &serviceDomain, LoginScreenActions actions, QWidget *parent);
    void (*updateLogin)(QWidget *login, const LoginScreenUpdate &update);
    // LoginScreen::forgetTyped.
    void (*forgetTyped)(QWidget *login, bool userNameToo);
    // As link_device_page.h's makeLinkDeviceScreen and updateLinkDeviceScreen.
    QWidget *(*makeLinkDevice)(RootState &root, LanguageController &language, QWidget *parent);
    void (*updateLinkDevice)(QWidget *screen, const RootState &root);
    // The screen of an account whose store cannot be opened (a StoreErrorScreen), and its update
    // with the root's failure in the interface's language.
    QWidget *(*makeStoreError)(StoreErrorScreenActions actions, QWidget *parent);
    void (*updateStoreError)(QWidget *screen, const RootState &root, UiLanguage language);
};

// The library's views; none when it cannot be opened.
const SignInViews *signInViews();

} // namespace varnel::ui

// The library's one entry point.
extern "C" const varnel::ui::SignInViews *varnel_ui_signin_views();
