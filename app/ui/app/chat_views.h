#pragma once
// The open conversation's views (the chat pane with its header, rows, composer and media) live in
// a library of their own, libvarnel_ui_chat_views, opened the first time one of them is wanted. A
// start shows the roster with no chat open: linked into the program, the chat, header, row,
// composer and media libraries were mapped and relocated at every start for nothing. The command
// palette and the new-chat dialog have a library of their own too (chat_tools.h), so that the
// first chat's click maps only what its pane shows: each library more costs it a millisecond.
//
// Opened as view_library.h says; a library that cannot be opened gives none (the shell then shows
// a titled page where the view would be) and is tried again the next time. GUI thread only.

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace varnel {
class AudioRecorder;
class ChatBloc;
class LanguageController;
class XmppService;
} // namespace varnel

namespace varnel::ui {

// What the chat pane takes from the signed-in account.
struct ChatPaneSetup {
    ChatBloc *bloc = nullptr;               // outlives the pane
    QPointer<XmppService> service;          // none: no uploads, safety numbers or chat states
    LanguageController *language = nullptr; // outlives the pane
    // Calls the chat's peer from the header; none: the header offers no call.
    std::function<void(const QString &jid, const QString &label)> callChat;
    // Where voice messages are recorded from; none: the system's default microphone.
    std::function<std::unique_ptr<AudioRecorder>()> makeAudioRecorder;
};

// What the library offers, as plain functions.
struct ChatViews {
    // The pane of the open chat under `parent` (the shell's main stack); the shell keeps the
    // account's unsent drafts across panes.
    QWidget *(*makeChatPane)(const ChatPaneSetup &setup, QWidget *parent, std::function<void()> onClose,
                             bool skipEnterAnimation);
    void (*playNudgeSound)();
    // Readies a pane made ahead of the first chat for its first showing, in short steps from 0
    // (the shell's warmChatPane); false once nothing is left.
    bool (*warmChatPane)(QWidget *pane, int step);
};

// The library's views; none when it cannot be opened. One being opened by prefetchChatViews() is
// waited for.
const ChatViews *chatViews();

// What prefetchChatViews() opens.
enum class ChatViewsAhead {
    viewsAndTools,
    viewsOnly,
};

// Starts opening the library on a thread of its own, then the chat tools' (chat_tools.h) unless
// `what` says views only, so that the first chat opened finds it open rather than spending its
// click on the loader: the program calls this when the pointer or the keyboard reaches the
// roster, and, views only, when a chat starts opening (its first page is then read meanwhile);
// and the shell's pane made ahead asks once the start has settled. Not during the start itself:
// mapping it then would hold the start's first paint back. Nothing happens for a library
// that is open or opening; a failure is reported by the next chatViews() or chatTools().
void prefetchChatViews(ChatViewsAhead what = ChatViewsAhead::viewsAndTools);

// Whether chatViews() would answer without waiting for the opening prefetchChatViews() started:
// none is under way, or it is over (either way).
bool chatViewsReady();

} // namespace varnel::ui

// The library's one entry point.
extern "C" const varnel::ui::ChatViews *varnel_ui_chat_views();
