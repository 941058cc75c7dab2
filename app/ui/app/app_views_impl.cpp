// The body of libvarnel_ui_app_views (app_views.h says why it is a library of its own).

#include "varnel/ui/app/app_views.h"

#include "varnel/ui/admin/kav_admin_tabs.h"
#include "varnel/ui/demo/kav_demo_workspace.h"
#include "varnel/ui/settings/kav_encryption_flows.h"
#include "varnel/ui/settings/kav_settings_pane.h"
#include "varnel/ui/settings/kav_wipe_all_confirm_dialog.h"
#include "varnel/ui/version/app_version.h"

namespace varnel::ui {

namespace {

KavSettingsPaneView *makeSettingsPane(QPointer<XmppService> service, QWidget *parent)
{
    KavSettingsParts parts;
    parts.encryption = kavEncryptionActionsFor(service);
    // Given as a function, so the version text is worked out when it is asked for, not while the
    // pane is being made.
    parts.version = [] { return appVersionText(appPackageInfo()); };
    // Has to run before the pane is made: `parts` is a local handed over just once, so tabs added
    // afterwards would not reach the pane.
    addKavAdminTabs(parts);
    return new KavSettingsPane(parts, parent);
}

ShellWorkspace *makeWorkspace(QWidget *parent)
{
    return new KavDemoWorkspace(parent);
}

// Filled by position in the order of AppViews' fields.
constexpr AppViews kViews{makeSettingsPane, makeWorkspace, showWipeAllConfirmDialog};

} // namespace

} // namespace varnel::ui

const varnel::ui::AppViews *varnel_ui_app_views()
{
    return &varnel::ui::kViews;
}
