/*
 * Finds the table of sign-in view functions, by a direct call when linked in and by library lookup
 * otherwise.
 */
#include "varnel/ui/app/signin_views.h"

#include "varnel/ui/app/view_library.h"

namespace varnel::ui {

const SignInViews *signInViews()
{
    // Stays null after a failure, so the next call looks again.
    static const SignInViews *opened = nullptr;
    if (opened)
        return opened;
#ifdef VARNEL_UI_SIGNIN_VIEWS_LINKED
    opened = varnel_ui_signin_views();
#else
    using Entry = const SignInViews *(*)();
    if (auto entry = reinterpret_cast<Entry>(viewLibraryEntry(
            QStringLiteral("libvarnel_ui_signin_views.so"), "varnel_ui_signin_views", QStringLiteral("sign-in views"))))
        opened = entry();
#endif
    return opened;
}

} // namespace varnel::ui
