#pragma once
// The account's own presence in the program: the roster footer's choice is kept in the
// installation's presence store, sent with the show value of the interface's status table, and
// read back and sent again after every connect. The program does this for every account it
// makes; tests do the same to the options of their own roots.

#include "varnel/core/account/account_graph.h"
#include "varnel/core/account/own_presence.h"

namespace varnel::ui {

// The XMPP show value of a standard status id; none for an id the table does not know.
std::optional<QString> statusTableShow(const QString &standardId);

// The store outlives every account made with these options.
void wireOwnPresence(AccountGraphOptions &graph, PresenceStore &store);

} // namespace varnel::ui
