#include "varnel/ui/app/chat_views.h"

#include "varnel/ui/app/view_library.h"

namespace varnel::ui {

const ChatViews *chatViews()
{
    static const ChatViews *opened = nullptr;
    if (opened)
        return opened;
#ifdef VARNEL_UI_CHAT_VIEWS_LINKED
    opened = varnel_ui_chat_views();
#else
    using Entry = const ChatViews *(*)();
    if (auto entry = reinterpret_cast<Entry>(viewLibraryEntry(QStringLiteral("libvarnel_ui_chat_views.so"),
                                                              "varnel_ui_chat_views", QStringLiteral("chat views"))))
        opened = entry();
#endif
    return opened;
}

} // namespace varnel::ui
