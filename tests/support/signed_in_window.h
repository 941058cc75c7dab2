#pragma once
// The program's signed-in window for one account, as the server-backed interface tests open it:
// makeSignedInShell over the account's root state, with the profile's settings (as stored in the
// account's directory when the window opens) and the language English for "system", under the
// window's overlay, placed and shown. A suite derives from it to
// add the ways its person reaches into the window.
//
// The root kind is the program's whole window instead: the root window shows the link-device
// screen while the device waits to be linked and the same shell once the account is open, each
// made as the program makes it.

#include "signed_in_root.h"

#include "varnel/core/l10n/language_controller.h"
#include "varnel/store/app_settings.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/desktop/desktop_integration.h"
#include "varnel/ui/kit/kav_overlay.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

namespace varnel::ui {
class LinkDeviceScreen;
class RootWindow;
} // namespace varnel::ui

namespace varnel::test {

enum class SignedInWindowKind { shell, root };

struct SignedInWindow {
    SignedInRoot &account;
    AppSettings settings;
    LanguageController language;
    ui::DesktopIntegration desktop{nullptr, nullptr};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QPointer<ui::KavOverlay> overlay;
    // The root kind's shell is made when the root window first shows it.
    ui::SignedInShell made;

    // `geometry`: where the window stands; two windows side by side keep the pointer over one
    // off the other. `adjust` changes the shell's context before the shell is made.
    explicit SignedInWindow(SignedInRoot &signedIn, QRect geometry = QRect(0, 0, 1280, 800),
                            const std::function<void(ui::SignedInShellContext &)> &adjust = {},
                            SignedInWindowKind kind = SignedInWindowKind::shell);
    SignedInWindow(const SignedInWindow &) = delete;
    SignedInWindow &operator=(const SignedInWindow &) = delete;
    // The window goes first: the shell inside it still reaches the controllers above.
    virtual ~SignedInWindow();

    // The root kind's window; null for the shell kind.
    ui::RootWindow *rootWindow() const;
    // The chat shell while the window shows it.
    ui::AdaptiveChatShell *chatShell() const;
    // The root kind's link-device screen while it shows.
    ui::LinkDeviceScreen *linkScreen() const;
};

// Runs what the window has queued, its animation frames included, until nothing is left (at most
// 50 rounds): a step of a test is judged on the window as it then stands.
void settleWindow();

} // namespace varnel::test
