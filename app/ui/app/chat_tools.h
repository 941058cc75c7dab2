#pragma once
// The command palette and the new-chat dialog, with the command, new-chat, linking and sign-in
// libraries they bring, live in a library of their own, libvarnel_ui_chat_tools, apart from the
// chat's views (chat_views.h): a chat opened with neither wanted maps none of them.
//
// Opened as view_library.h says, the first time either is wanted, or ahead on the thread that
// prefetchChatViews() starts, once the chat's views are open. A library that cannot be opened
// gives none (the shell then opens neither) and is tried again the next time. GUI thread only.

#include "varnel/ui/controls/ui_language.h"

class QWidget;

namespace varnel {
class ChatBloc;
class XmppService;
} // namespace varnel

namespace varnel::ui {

class KavCommandPaletteState;

// What the library offers, as plain functions.
struct ChatTools {
    KavCommandPaletteState *(*makeCommandPalette)(UiLanguage language);
    // Runs the new-chat dialog over `over`'s overlay for the account.
    void (*openNewChat)(QWidget *over, XmppService *service, ChatBloc *bloc, UiLanguage language);
};

// The library's tools; none when it cannot be opened. One being opened by prefetchChatViews() is
// waited for.
const ChatTools *chatTools();

} // namespace varnel::ui

// The library's one entry point.
extern "C" const varnel::ui::ChatTools *varnel_ui_chat_tools();
