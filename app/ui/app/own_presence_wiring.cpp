/*
 * Connects account options to the interface's status table and a presence store; the options keep
 * the store's address and do not own it.
 */
#include "varnel/ui/app/own_presence_wiring.h"

#include "varnel/ui/controls/status_assets.h"

namespace varnel::ui {

std::optional<QString> statusTableShow(const QString &standardId)
{
    const StandardStatus *status = standardStatusById(standardId);
    if (!status)
        return std::nullopt;
    return status->xmppShow;
}

void wireOwnPresence(AccountGraphOptions &graph, PresenceStore &store)
{
    graph.presenceStore = &store;
    graph.statusShow = &statusTableShow;
}

} // namespace varnel::ui
