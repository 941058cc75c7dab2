#pragma once
// What the new-chat dialog takes from a signed-in account: the service's directory search and
// domain, and the chat holder's dispatch. Both are held weakly: a dialog still open when the
// account goes finds no hits and starts nothing.

#include "varnel/ui/newchat/kav_new_chat_dialog.h"

namespace varnel {
class ChatBloc;
class XmppService;
} // namespace varnel

namespace varnel::ui {

KavNewChatStart kavNewChatStartFor(XmppService *service, ChatBloc *bloc, UiLanguage language);

} // namespace varnel::ui
