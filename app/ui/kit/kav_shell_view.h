#pragma once
// The views of the signed-in window, in the rail's order of indices.

#include <QString>

namespace varnel::ui {

enum class KavShellView {
    messages,
    calls,
    rooms,
    mail,
    notes,
    calendar,
    reminders,
    agentmail,
    search,
    contacts,
    settings
};

// The seven demo workspace views.
inline bool isWorkspace(KavShellView view)
{
    switch (view) {
    case KavShellView::rooms:
    case KavShellView::mail:
    case KavShellView::notes:
    case KavShellView::calendar:
    case KavShellView::reminders:
    case KavShellView::agentmail:
    case KavShellView::contacts:
        return true;
    default:
        return false;
    }
}

// Shown only with the demo chrome on: the workspace views and search.
inline bool isDemoChrome(KavShellView view)
{
    return isWorkspace(view) || view == KavShellView::search;
}

} // namespace varnel::ui
