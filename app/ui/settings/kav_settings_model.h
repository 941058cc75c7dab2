#pragma once
// The options window's model beyond the record itself (kav_settings_values.h): each tab's
// navigation label, pane title and icon in the three languages, and the navigation groups.
//
// The navigation order is the groups' order, not the tabs' declaration order: encryption sits
// in the Account group after the account tab, history in Privacy & Security after calls.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/shell/kav_settings_values.h"

#include <QList>
#include <QString>

namespace varnel::ui {

inline constexpr int kKavSettingsTabCount = 17;

QString kavSettingsTabLabel(KavSettingsTab tab, UiLanguage language);
QString kavSettingsPaneTitle(KavSettingsTab tab, UiLanguage language);
// The line icon's name.
QString kavSettingsTabIcon(KavSettingsTab tab);

struct KavSettingsNavGroup {
    QString titleKey; // the English title
    QList<KavSettingsTab> tabs;
};

// The four groups everyone sees, then the Administration group for an administrator.
QList<KavSettingsNavGroup> kavSettingsNavGroupsFor(bool isAdmin);
// A group's title follows its content: Administration by key, then a group holding the account
// tab, then one holding general, then one holding privacy, else Advanced.
QString kavSettingsGroupTitle(const KavSettingsNavGroup &group, UiLanguage language);

} // namespace varnel::ui
