#pragma once
// The account calls library (libvarnel_ui_account_calls): each signed-in account's call session,
// made with the account's objects over its messaging service and the program's one call
// controller and disposed first when the account is torn down (while its stream is still up, so
// a call that is up ends for the peer too); the controller's log as the shell reads it; and the
// functions program_calls.h opens this library for.

#include "varnel/ui/app/program_calls.h"

#include "varnel/calls/call_cubit.h"
#include "varnel/calls/call_session.h"
#include "varnel/core/start/root_state.h"
#include "varnel/ui/shell/shell_actions.h"

namespace varnel::ui {

AccountFactory withCallSession(AccountFactory base, calls::CallCubit &cubit, AccountCallsOptions options);

// The factory over `base` whose accounts also get a call session on `cubit` (which outlives
// them all). `canRing` says whether the window can show a ringing call now (null: it can); when
// it cannot, proposals are turned away as busy.
AccountFactory withCallSession(AccountFactory base, calls::CallCubit &cubit, std::function<bool()> canRing = {});

// A finished call as the chat keeps it.
LoggedCall loggedCallOf(const calls::CallLogEntry &entry);

// The rail's demo call: a sample caller with no account behind it, ringing on `cubit`.
void simulateIncomingCall(calls::CallCubit &cubit);

// The call controller's log as the shell reads it, so each call that ends reaches its chat; the
// demo caller's calls stay out (it has no chat, and one would appear in the roster). The
// controller must outlive it.
class CallControllerLog final : public ShellCallLog {
    Q_OBJECT
public:
    explicit CallControllerLog(calls::CallCubit &cubit, QObject *parent = nullptr);
    QList<LoggedCall> entries() const override;

private:
    calls::CallCubit &cubit_;
};

} // namespace varnel::ui
