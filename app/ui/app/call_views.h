#pragma once
// The call views (the call surface over the signed-in window and the shell's calls view) live in
// a library of their own, libvarnel_ui_call_views, opened when the window's first call starts or
// the calls view first shows. Most starts do neither: linked into the program, the call views
// were mapped and relocated at every start, and the surface built and held, for nothing.
//
// Opened as view_library.h says; a library that cannot be opened gives none (the shell then shows
// a titled page where the calls view would be, and a call rings only in the calls list) and is
// tried again the next time. GUI thread only.

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace varnel {
class XmppService;
}

namespace varnel::calls {
class CallCubit;
class CallPeer;
class CallSession;
class CallTones;
} // namespace varnel::calls

namespace varnel::ui {

class AdaptiveChatShell;
class CallSurface;
class ShellCallsView;

// What the call surface takes from the signed-in account.
struct CallSurfaceSetup {
    calls::CallCubit *cubit = nullptr; // outlives the surface
    // The account's call session now; none (or a null answer): the controller alone.
    std::function<calls::CallSession *()> session;
    calls::CallTones *tones = nullptr; // none: silent
    QPointer<XmppService> service;     // the key chips' safety numbers; none: the chips do nothing
};

// What the library offers, as plain functions.
struct CallViews {
    // The call surface over `shell`, in the shell's language and following it.
    CallSurface *(*makeCallSurface)(const CallSurfaceSetup &setup, AdaptiveChatShell *shell);
    // The shell's calls view over `cubit`'s log; Call back places through `placeCall` (none: no
    // Call back).
    ShellCallsView *(*makeCallsView)(calls::CallCubit &cubit, std::function<void(const calls::CallPeer &)> placeCall,
                                     QWidget *parent);
};

// The library's views; none when it cannot be opened.
const CallViews *callViews();

class ProgramCalls;

// Holds a window's call surface, made when the controller's first call starts (one that rings
// here or one placed from here) and kept for the calls after it; a surface not made (its library
// missing) is tried again at the call's next change.
class CallSurfaceSlot final : public QObject {
    Q_OBJECT
public:
    // `make` places the surface; `calls` outlives this. It follows the controller from when the
    // calls open (no call starts before).
    CallSurfaceSlot(ProgramCalls &calls, std::function<CallSurface *()> make, QObject *parent);
    // Over `cubit`, which outlives this; opens the calls at once.
    CallSurfaceSlot(calls::CallCubit &cubit, std::function<CallSurface *()> make, QObject *parent);

    // None before the first call.
    CallSurface *surface() const;

signals:
    // An incoming call began to ring, once per call; the surface shows it within the same turn.
    // Whoever owns the window brings it to the front, or a window hidden in the tray would ring
    // with nothing to answer from.
    void incomingCallRinging();

private:
    void follow(ProgramCalls &calls);

    std::function<CallSurface *()> make_;
    QPointer<CallSurface> surface_;
    bool ringing_ = false;
};

} // namespace varnel::ui

// The library's one entry point.
extern "C" const varnel::ui::CallViews *varnel_ui_call_views();
