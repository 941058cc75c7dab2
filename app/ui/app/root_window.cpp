/*
 * Keeps one stacked page per root screen and switches between them as the root state changes.
 * Every change ends in refresh(), which makes missing pages on first need, pushes the current
 * state into them, raises the chosen page and then announces a new screen. User actions travel the
 * other way, from the sign-in card's callbacks into the root, whose changed signal leads back to
 * refresh().
 */
#include "varnel/ui/app/root_window.h"

#include "varnel/ui/app/signin_views.h"

#include "varnel/service/xmpp_service.h"

#include <QStackedLayout>

namespace varnel::ui {

RootWindow::RootWindow(RootState &root, RootWindowParts parts, QWidget *parent)
    : QWidget(parent), root_(root), parts_(std::move(parts))
{
    setWindowTitle(QStringLiteral("Varnel"));
    pages_ = new QStackedLayout(this);
    pages_->setContentsMargins(0, 0, 0, 0);
    booting_ = new QWidget(this);
    pages_->addWidget(booting_);

    connect(&root_, &RootState::changed, this, &RootWindow::refresh);
    // After sign-out the card keeps at most the account's name; after the wipe, nothing.
    connect(&root_, &RootState::accountLeft, this, [this](bool wiped) {
        if (login_)
            signInViews()->forgetTyped(login_, wiped);
    });
    // The root may have left booting before the signal was connected, so its present state is read
    // once here. A screenShown sent from this call comes before outside code can connect to the
    // window.
    refresh();
}

RootWindow::~RootWindow() = default;

void RootWindow::makeLoginScreen()
{
    const SignInViews *views = signInViews();
    // login_ stays null, so the next refresh on the sign-in screen tries the views again.
    if (!views)
        return;
    LoginScreenActions actions;
    actions.onLogin = [this](const QString &jid, const QString &password, const QString &host) {
        root_.onLogin(jid, password, host);
    };
    actions.setLanguage = [this](const QString &pref) {
        if (parts_.setLanguage)
            parts_.setLanguage(pref);
        // A language choice is not a change of the root, so the card is given the new preference
        // from here.
        refresh();
    };
    actions.onPasteInvite = [this](const QString &text) { root_.onPasteInvite(text); };
    actions.onRegister = [this](const QString &userName, const QString &password, const QString &token) {
        root_.onRegister(userName, password, token);
    };
    actions.onBackToSignIn = [this] { root_.onBackToSignIn(); };
    login_ = views->makeLogin(root_.options().serviceDomain, actions, this);
    pages_->addWidget(login_);
}

// Relies on shown_ still holding the previous screen, which refresh() replaces only at its end.
// The typed text is therefore cleared once, on the step from sign-in to another screen, and not on
// later refreshes of that screen.
void RootWindow::forgetPassword()
{
    // Signed in: the typed password has served, and the hidden card must not keep it for the
    // whole session.
    if (login_ && shown_ == RootScreen::signIn)
        signInViews()->forgetTyped(login_, false);
}

void RootWindow::refresh()
{
    const RootScreen screen = root_.screen();
    // A start with stored credentials goes to the shell and never needs the sign-in card.
    if (!login_ && screen == RootScreen::signIn)
        makeLoginScreen();
    if (login_) {
        LoginScreenUpdate update;
        update.busy = root_.busy();
        update.error = root_.signInError();
        update.inviteToken = root_.inviteToken();
        update.endpoint = root_.options().serviceEndpoint;
        if (parts_.languagePref)
            update.languagePref = parts_.languagePref();
        signInViews()->updateLogin(login_, update);
    }

    // A shell belongs to one account: when the account goes, so does its shell.
    if (shell_ && shellAccount_ != root_.service()) {
        pages_->removeWidget(shell_);
        shell_->deleteLater();
        // With the pointer cleared at once, the shell case below can make the new account's shell
        // in this same pass, while the old widget waits for the event loop to delete it.
        shell_ = nullptr;
    }

    QWidget *page = booting_;
    switch (screen) {
    case RootScreen::booting:
        page = booting_;
        break;
    case RootScreen::signIn:
        // Without the sign-in views the start-up page stays up.
        page = login_ ? login_ : booting_;
        break;
    case RootScreen::linkDevice:
        forgetPassword();
        if (!linkDevice_) {
            // The pointer is a QPointer: if the page is destroyed elsewhere it reads null, and the
            // next visit makes a new one.
            linkDevice_ = parts_.makeLinkDevice ? parts_.makeLinkDevice(root_, this) : new QWidget(this);
            pages_->addWidget(linkDevice_);
        }
        if (parts_.updateLinkDevice)
            parts_.updateLinkDevice(linkDevice_, root_);
        page = linkDevice_;
        break;
    case RootScreen::storeFailed:
        if (!storeError_) {
            storeError_ = parts_.makeStoreError ? parts_.makeStoreError(root_, this) : new QWidget(this);
            pages_->addWidget(storeError_);
        }
        if (parts_.updateStoreError)
            parts_.updateStoreError(storeError_, root_);
        page = storeError_;
        break;
    case RootScreen::shell:
        forgetPassword();
        if (!shell_) {
            shell_ = parts_.makeShell ? parts_.makeShell(root_, this) : new QWidget(this);
            // Remembered so that a later refresh can tell when the root has moved to another
            // service.
            shellAccount_ = root_.service();
            pages_->addWidget(shell_);
        }
        page = shell_;
        break;
    }
    if (pages_->currentWidget() != page)
        pages_->setCurrentWidget(page);
    // shown_ starts as booting, so a first refresh that finds booting emits nothing. The signal
    // goes out last, when the page and shownScreen() already agree with it.
    if (shown_ != screen) {
        shown_ = screen;
        emit screenShown(screen);
    }
}

} // namespace varnel::ui
