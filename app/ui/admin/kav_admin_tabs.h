#pragma once
// The administration tabs as the options window takes them: one view per tab, made by the
// content host the first time its tab shows (only with the administration service; the host
// gates the tabs itself) and handed every change of the pane's inputs. A view makes its tab's
// content from the first inputs it gets, passes the later ones on, and makes it again when the
// language changes.

#include "varnel/ui/settings/kav_settings_content.h"

namespace varnel::ui {

// Puts the users, invite requests, online sessions and server tabs into `parts`, and the toast
// host around the pane's body.
void addKavAdminTabs(KavSettingsParts &parts);

} // namespace varnel::ui
