// The body of libvarnel_ui_chat_tools (chat_tools.h says why it is a library of its own).

#include "varnel/ui/app/chat_tools.h"

#include "varnel/ui/command/kav_command_palette.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/newchat/new_chat_start.h"

namespace varnel::ui {

namespace {

KavCommandPaletteState *makeCommandPalette(UiLanguage language)
{
    return new KavCommandPalette(language);
}

void openNewChat(QWidget *over, XmppService *service, ChatBloc *bloc, UiLanguage language)
{
    runKavNewChat(KavOverlay::of(over), kavNewChatStartFor(service, bloc, language));
}

constexpr ChatTools kTools{makeCommandPalette, openNewChat};

} // namespace

} // namespace varnel::ui

const varnel::ui::ChatTools *varnel_ui_chat_tools()
{
    return &varnel::ui::kTools;
}
