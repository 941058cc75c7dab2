#pragma once
// The signed-in window's content for one account: the chat shell over the account's chat model,
// with its parts (the workspace, the chat pane), framed under the in-app notification cards.
// The program makes it through the root window; tests make the same content around a root of
// their own, so what they drive is what a person sees.

#include "varnel/core/start/root_state.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace varnel {
class AppUpdater;
class AudioRecorder;
class AppSettings;
class LanguageController;
} // namespace varnel

namespace varnel::calls {
class CallCubit;
class CallTones;
} // namespace varnel::calls

namespace varnel::ui {

class AccountCallSession;
class AdaptiveChatShell;
class ProgramCalls;
class CallSurfaceSlot;
class DesktopIntegration;
class NotificationOverlayHost;

struct SignedInShellContext {
    RootState *root = nullptr; // outlives the shell
    QString dataDirectory;     // the profile's, for the preferences
    // The profile's live settings, which `language` follows; the theme in use follows them from
    // the shell's making.
    AppSettings *settings = nullptr;        // outlives the shell
    LanguageController *language = nullptr; // outlives the shell
    DesktopIntegration *desktop = nullptr;  // outlives the shell
    std::function<void()> onResetWindowGeometry;
    // The process's calls, opened on first use (the program's): their controller's log reaches
    // the chats and the rail's demo call rings on it; none: `calls` below.
    ProgramCalls *programCalls = nullptr;
    // A call controller of the caller's, opened over at once, with the tones that follow the call
    // surface (none: silent); none, and no programCalls: no calls.
    calls::CallCubit *calls = nullptr;
    calls::CallTones *callTones = nullptr;
    // With either: the account's call session (none: calls run on the controller alone, as the
    // demo's).
    AccountCallSession *callSession = nullptr;
    // The updater the version chip beside the roster's title asks; none: no chip.
    AppUpdater *updater = nullptr;
    // Where voice messages are recorded from; none: the system's default microphone.
    std::function<std::unique_ptr<AudioRecorder>()> makeAudioRecorder;
};

class VersionBadge;

struct SignedInShell {
    QPointer<AdaptiveChatShell> shell;
    QPointer<VersionBadge> versionBadge;
    QPointer<NotificationOverlayHost> frame; // the widget to place; it owns the shell
    QPointer<CallSurfaceSlot> callSurface;   // over the shell, with the controller only
};

SignedInShell makeSignedInShell(const SignedInShellContext &context, QWidget *parent);

} // namespace varnel::ui
