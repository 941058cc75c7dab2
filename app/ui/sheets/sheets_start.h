#pragma once
// What the sheets take from a signed-in account, for the chat header and the message rows that
// open them: the chat holder's state and dispatch, and the encryption seam over the service.
// Both are held weakly: a sheet still open when the account goes dispatches nothing and finds no
// number.

#include "varnel/ui/sheets/kav_forward_dialog.h"
#include "varnel/ui/sheets/kav_group_members.h"
#include "varnel/ui/sheets/kav_safety_number.h"

namespace varnel {
class ChatBloc;
class XmppService;
} // namespace varnel

namespace varnel::ui {

// Forwarding `message` from the chat open in `bloc` now.
KavForwardInputs kavForwardInputsFor(ChatBloc *bloc, ChatMessage message, UiLanguage language);
// The members of the group open in `state`, under the header's title (without "# ").
KavGroupMembersInputs kavGroupMembersInputsFor(const ChatState &state, QString title);
// The safety-number seam of the account.
std::shared_ptr<SafetyNumberSource> kavSafetyNumbersFor(XmppService *service);

} // namespace varnel::ui
