#pragma once
// The program's calls, opened on first use. The call controller, each account's call session and
// the call tones come from libvarnel_calls through the account calls library
// (libvarnel_ui_account_calls, account_calls.h); most starts neither ring nor call, and linked
// into the program that library and the calls library were mapped at every start for nothing.
//
// Until the library is open, each signed-in account's call signals are caught here: the first one
// opens the library, makes the account's session and hands it that signal, so a call that comes
// in first rings as it always did; the signals after it reach the session directly. The window's
// call parts (its call log, the call surface, the calls view, placing a call) open it too.
//
// Failure: a library that cannot be opened gives a warning line and is tried again at the next
// want; a call signal that found it missing is logged and dropped (nothing here could answer it),
// so the caller's call goes unanswered there. GUI thread only.

#include "varnel/calls/call_session.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace varnel {
class ChatBloc;
class XmppService;
struct AccountGraph;
struct IncomingCallSignal;
struct StoredCredentials;

// As root_state.h has it; named here so that this header does not bring the core's chat types.
using AccountFactory = std::function<QCoro::Task<std::unique_ptr<AccountGraph>>(StoredCredentials)>;
} // namespace varnel

namespace varnel::calls {
class CallCubit;
class CallPeer;
class CallTones;
} // namespace varnel::calls

namespace varnel::ui {

class ShellCallLog;

// The signed-in account's call session as the window reaches it: published when the session is
// made, gone with it.
class AccountCallSession final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    calls::CallSession *session() const { return session_; }
    void publish(calls::CallSession *session) { session_ = session; }

private:
    QPointer<calls::CallSession> session_;
};

struct AccountCallsOptions {
    // Whether the window can show a ringing call now (null: it can); when it cannot, proposals
    // are turned away as busy.
    std::function<bool()> canRing;
    // Where each account's session is published; none: nowhere.
    QPointer<AccountCallSession> published;
    // How a call's media is made (null: the machine's microphone and speaker).
    decltype(calls::CallSessionOptions::makeMedia) makeMedia;
    // Who may ring and the call preferences each session follows; none: their defaults.
    QPointer<AppSettings> settings;
};

// What the account calls library offers, as plain functions.
struct AccountCallsLibrary {
    // A new controller on the system clock; the caller owns it.
    calls::CallCubit *(*makeController)();
    calls::CallTones *(*tones)();
    // The controller's log as the shell reads it (CallControllerLog).
    ShellCallLog *(*makeCallLog)(calls::CallCubit &cubit, QObject *parent);
    // The rail's demo call rings on the controller.
    void (*simulateIncoming)(calls::CallCubit &cubit);
    calls::CallPeer (*peerOf)(const QString &jid, const QString &name);
    // Places a call to `peer` through `session`, or on the controller alone without one (the demo).
    void (*place)(calls::CallCubit &cubit, calls::CallSession *session, const calls::CallPeer &peer);
    // Calls `onChange` with whether a call is up and whether it is an incoming one ringing, now
    // and at each change of the controller's state, for as long as `context` lives.
    void (*followCall)(calls::CallCubit &cubit, QObject *context,
                       std::function<void(bool active, bool incomingRinging)> onChange);
    // The account's call session over its service, listening from now on; `bloc` (none: nobody is
    // a contact) answers "who can call me: contacts" and outlives the session.
    std::shared_ptr<calls::CallSession> (*makeSession)(XmppService &service, calls::CallCubit &cubit,
                                                       const AccountCallsOptions &options, ChatBloc *bloc);
    void (*takeSignal)(calls::CallSession &session, const IncomingCallSignal &signal);
    QCoro::Task<> (*dispose)(std::shared_ptr<calls::CallSession> session);
};

class ProgramCalls final : public QObject {
    Q_OBJECT
public:
    static const QString kLibraryFileName;

    // Makes its own controller, on the system clock, with the library; the tones are the
    // library's.
    explicit ProgramCalls(QObject *parent = nullptr);
    // Over `cubit`, which outlives this (tests run it on their own clock), with `tones` (none:
    // silent).
    ProgramCalls(calls::CallCubit &cubit, calls::CallTones *tones, QObject *parent = nullptr);
    ~ProgramCalls() override;

    // Where the library is looked for (tests name a missing one); the default kLibraryFileName.
    void setLibraryFileName(const QString &fileName) { fileName_ = fileName; }

    // Opens the library and makes the controller the first time; emits opened() then. False,
    // with a warning line, when the library cannot be opened.
    bool open();
    bool isOpen() const { return library_ != nullptr; }
    // None until open.
    const AccountCallsLibrary *library() const { return library_; }
    calls::CallCubit *controller() const { return library_ ? cubit_ : nullptr; }
    calls::CallTones *tones() const;

signals:
    void opened();

private:
    QString fileName_ = kLibraryFileName;
    const AccountCallsLibrary *library_ = nullptr;
    calls::CallCubit *cubit_ = nullptr;
    std::unique_ptr<QObject> ownedCubit_;
    calls::CallTones *tones_ = nullptr;
    bool ownsTones_ = false;
};

// The factory over `base` whose accounts get a call session on `calls`' controller (`calls`
// outlives them all): made at once when the library is open, else when it opens or with the
// account's first call signal, which the session then handles.
AccountFactory withCallsOnDemand(AccountFactory base, ProgramCalls &calls, AccountCallsOptions options);

} // namespace varnel::ui

// The account calls library's one entry point.
extern "C" const varnel::ui::AccountCallsLibrary *varnel_ui_account_calls();
