#pragma once
// The application's one window: it shows the screen the root state chooses (the start-up
// spinner, sign-in, link-device, or the signed-in window) and hands the screens' callbacks to
// the root. The screens are long-lived widgets updated in place, never rebuilt per state.

#include "varnel/core/start/root_state.h"
#include "varnel/ui/signin/login_screen.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedLayout;

namespace varnel::ui {

struct RootWindowParts {
    // The signed-in window for the current account; made when the shell first shows and
    // dropped when the account goes.
    std::function<QWidget *(RootState &root, QWidget *parent)> makeShell;
    // The link-device screen; null: an empty page.
    std::function<QWidget *(RootState &root, QWidget *parent)> makeLinkDevice;
    // Called after every change with the link-device screen made above, to update it.
    std::function<void(QWidget *screen, RootState &root)> updateLinkDevice;
    // The screen of an account whose store cannot be opened, and its update after every change;
    // null: an empty page.
    std::function<QWidget *(RootState &root, QWidget *parent)> makeStoreError;
    std::function<void(QWidget *screen, RootState &root)> updateStoreError;
    // Stores a new language preference; the active one is `languagePref`.
    std::function<void(const QString &pref)> setLanguage;
    std::function<QString()> languagePref;
};

class RootWindow final : public QWidget {
    Q_OBJECT
public:
    RootWindow(RootState &root, RootWindowParts parts, QWidget *parent = nullptr);
    ~RootWindow() override;

    // What is on screen now, for tests and the smoke run.
    RootScreen shownScreen() const { return shown_; }
    // Null until the sign-in screen first shows (it comes from signin_views.h's library).
    LoginScreen *loginScreen() const { return static_cast<LoginScreen *>(login_); }
    QWidget *shell() const { return shell_; }
    // Null until an account's store first fails to open.
    QWidget *storeErrorScreen() const { return storeError_; }

signals:
    void screenShown(varnel::RootScreen screen);

private:
    void refresh();
    void makeLoginScreen();
    void forgetPassword();

    RootState &root_;
    RootWindowParts parts_;
    QStackedLayout *pages_ = nullptr;
    QWidget *booting_ = nullptr;
    QWidget *login_ = nullptr;
    QPointer<QWidget> linkDevice_;
    QPointer<QWidget> storeError_;
    QPointer<QWidget> shell_;
    // The account the shell was made for: a new account gets a new shell.
    QPointer<QObject> shellAccount_;
    RootScreen shown_ = RootScreen::booting;
};

} // namespace varnel::ui
