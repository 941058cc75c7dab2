/*
 * Opens the options and demo views library on first need and keeps its table for later calls.
 */
#include "varnel/ui/app/app_views.h"

#include "varnel/ui/app/view_library.h"

namespace varnel::ui {

const AppViews *appViews()
{
    static const AppViews *opened = nullptr;
    if (opened)
        return opened;
#ifdef VARNEL_UI_APP_VIEWS_LINKED
    opened = varnel_ui_app_views();
#else
    using Entry = const AppViews *(*)();
    // The symbol arrives untyped, so Entry must match the signature of the extern "C" entry.
    if (auto entry =
            reinterpret_cast<Entry>(viewLibraryEntry(QStringLiteral("libvarnel_ui_app_views.so"), "varnel_ui_app_views",
                                                     QStringLiteral("options and demo views"))))
        opened = entry();
#endif
    return opened;
}

} // namespace varnel::ui
