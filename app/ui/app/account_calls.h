#pragma once
// The calls of a signed-in account: its call session, made with the account's objects over the
// account's messaging service and the program's one call controller, and disposed first when the
// account is torn down (while its stream is still up, so a call that is up ends for the peer
// too).

#include "varnel/calls/call_controller.h"
#include "varnel/core/root_state.h"

namespace varnel::ui {

// The factory over `base` whose accounts also get a call session on `cubit` (which outlives
// them all).
AccountFactory withCallSession(AccountFactory base, calls::CallCubit &cubit);

} // namespace varnel::ui
