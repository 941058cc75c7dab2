#include "varnel/ui/app/app_views.h"

#include "sorvo/log/log.h"
#include "sorvo/native/library_search.h"

namespace varnel::ui {

const AppViews *appViews()
{
    static const AppViews *opened = nullptr;
    if (opened)
        return opened;
#ifdef VARNEL_UI_APP_VIEWS_LINKED
    opened = varnel_ui_app_views();
#else
    QString why;
    using Entry = const AppViews *(*)();
    if (auto entry = reinterpret_cast<Entry>(
            sorvo::openLibrarySymbol(QStringLiteral("libvarnel_ui_app_views.so"), "varnel_ui_app_views", &why)))
        opened = entry();
    else
        sorvo::Log::warning(QStringLiteral("[shell] options and demo views not available: ") + why);
#endif
    return opened;
}

} // namespace varnel::ui
