/*
 * Gives callers the table of recovery view functions, by a direct call when the library is linked
 * in and by symbol lookup otherwise.
 */
#include "varnel/ui/app/recovery_views.h"

#include "varnel/ui/app/view_library.h"

namespace varnel::ui {

const RecoveryViews *recoveryViews()
{
    static const RecoveryViews *opened = nullptr;
    if (opened)
        return opened;
#ifdef VARNEL_UI_RECOVERY_VIEWS_LINKED
    opened = varnel_ui_recovery_views();
#else
    using Entry = const RecoveryViews *(*)();
    // The compiler cannot check this cast: Entry must match the extern "C" declaration in the
    // header.
    if (auto entry =
            reinterpret_cast<Entry>(viewLibraryEntry(QStringLiteral("libvarnel_ui_recovery_views.so"),
                                                     "varnel_ui_recovery_views", QStringLiteral("recovery views"))))
        opened = entry();
#endif
    return opened;
}

} // namespace varnel::ui
