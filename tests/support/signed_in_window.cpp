/*
 * Opens the signed-in interface for a test account, either as the chat shell in a plain window or
 * inside the program's root window. The constructor loads the settings, fills a context, lets the
 * caller adjust it and then builds the window. The accessors report a screen only in the state
 * where it is showing, and settleWindow() drains events and frames between test steps.
 */
#include "support/signed_in_window.h"

#include "support/wait.h"
#include "varnel/ui/app/root_window.h"
#include "varnel/ui/app/signin_views.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/linking/link_device_screen.h"
#include "varnel/ui/notifications/notification_overlay_host.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

namespace varnel::test {

SignedInWindow::SignedInWindow(SignedInRoot &signedIn, QRect geometry,
                               const std::function<void(ui::SignedInShellContext &)> &adjust, SignedInWindowKind kind)
    : account(signedIn), settings(signedIn.dir.path()), language(settings, [] { return QLocale(QLocale::English); })
{
    // The stored settings must be in place before the shell is built from them.
    await(settings.load());
    ui::SignedInShellContext context;
    context.root = account.root.get();
    context.dataDirectory = account.dir.path();
    context.language = &language;
    context.settings = &settings;
    context.desktop = &desktop;
    // Runs before either branch uses the context, so both kinds see the changes.
    if (adjust)
        adjust(context);
    if (kind == SignedInWindowKind::root) {
        // The link-device screen comes from the sign-in views' library, as in the program.
        RootState *root = account.root.get();
        LanguageController *languages = &language;
        ui::RootWindowParts parts;
        // The captures are pointers into the account and this object, both of which must outlive
        // the window.
        parts.makeLinkDevice = [root, languages](RootState &, QWidget *parent) -> QWidget * {
            const ui::SignInViews *views = ui::signInViews();
            return views ? views->makeLinkDevice(*root, *languages, parent) : new QWidget(parent);
        };
        parts.updateLinkDevice = [](QWidget *screen, RootState &state) {
            if (const ui::SignInViews *views = ui::signInViews())
                views->updateLinkDevice(screen, state);
        };
        // The context is captured by value because the root window may call this after the
        // constructor has returned. The result goes into made, so chatShell() finds the shell
        // whichever kind built it.
        parts.makeShell = [this, context](RootState &, QWidget *parent) -> QWidget * {
            made = ui::makeSignedInShell(context, parent);
            return made.frame;
        };
        // Replaces the plain widget from the member initialiser, so the overlay has to be created
        // after this.
        window = std::make_unique<ui::RootWindow>(*account.root, parts);
    } else {
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        made = ui::makeSignedInShell(context, window.get());
        layout->addWidget(made.frame);
    }
    overlay = new ui::KavOverlay(window.get());
    window->setGeometry(geometry);
    window->show();
    // A person looks at it: the open chat is read only in the active window.
    window->activateWindow();
}

SignedInWindow::~SignedInWindow()
{
    // Done in the body, while all members still exist; left to member order, made and overlay
    // would be destroyed before the window.
    window.reset();
}

ui::RootWindow *SignedInWindow::rootWindow() const
{
    return qobject_cast<ui::RootWindow *>(window.get());
}

ui::AdaptiveChatShell *SignedInWindow::chatShell() const
{
    if (ui::RootWindow *root = rootWindow()) {
        // A shell may already exist while the root window shows another screen, so the pointer in
        // made is not enough by itself.
        if (root->shownScreen() != RootScreen::shell || !root->shell() || !root->shell()->isVisible())
            return nullptr;
    }
    return made.shell;
}

ui::LinkDeviceScreen *SignedInWindow::linkScreen() const
{
    auto *screen = window ? window->findChild<ui::LinkDeviceScreen *>() : nullptr;
    return screen && screen->isVisible() ? screen : nullptr;
}

void settleWindow()
{
    // Events can queue frames and frames can post events, so each round runs both. A round whose
    // pump ran no callback ends the loop, and the cap stops an endless animation from hanging the
    // test.
    for (int i = 0; i < 50; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents();
        if (ui::KavFrameScheduler::instance().pump() == 0)
            break;
    }
    QApplication::processEvents();
}

} // namespace varnel::test
