/*
 * Answers what the options window shows for a tab or a navigation group, from a constant table and
 * with no stored state. The tab lookups share one bounds-checked row access and differ in the
 * column they read; the language is chosen at the call. Groups are built afresh on each call with
 * English keys, and their displayed titles are looked up separately.
 */
#include "varnel/ui/settings/kav_settings_model.h"

#include "varnel/ui/settings/settings_texts.h"

namespace varnel::ui {

namespace {

namespace T = settings_text;

// A row is found by position alone, so a tab added or moved in the enum needs its row at the same
// index and a matching count in the header. More rows than the count do not compile.
struct TabRow {
    const char *icon;
    UiText label;
    UiText title;
};

// In declaration order of KavSettingsTab.
const TabRow kTabs[kKavSettingsTabCount] = {
    {"wrench", T::kTabGeneral, T::kTabGeneral},
    {"palette", T::kTabAppearance, T::kTabAppearance},
    {"bell", T::kTabNotifications, T::kTabNotifications},
    {"image", T::kTabMessagesMedia, T::kTabMessagesMedia},
    {"eye-off", T::kTabPrivacy, T::kTabPrivacy},
    {"phone", common_text::kCalls, common_text::kCalls},
    {"shield-check", common_text::kEncryption, common_text::kEncryption},
    {"history", T::kTabChatHistory, T::kTabChatHistory},
    {"plug", T::kTabConnection, T::kTabConnectionTitle},
    {"download", T::kTabUpdates, T::kTabUpdates},
    {"cog", T::kTabAdvanced, T::kTabAdvanced},
    {"user-circle", T::kGroupAccount, T::kGroupAccount},
    {"users", T::kTabUsers, T::kTabUsersTitle},
    {"mail", T::kTabRequests, T::kTabRequestsTitle},
    {"radio", common_text::kOnline, T::kTabOnlineTitle},
    {"server", T::kTabServer, T::kTabServerTitle},
    {"hard-drive", T::kHostField, T::kTabHostTitle},
};

// Anything past the last tab falls to Host.
const TabRow &rowOf(KavSettingsTab tab)
{
    // Both ends are checked, so a negative value lands on the last row too: -1 and 17 both give
    // index 16.
    const int index = int(tab);
    return kTabs[index >= 0 && index < kKavSettingsTabCount ? index : kKavSettingsTabCount - 1];
}

} // namespace

QString kavSettingsTabLabel(KavSettingsTab tab, UiLanguage language)
{
    return rowOf(tab).label.in(language);
}

QString kavSettingsPaneTitle(KavSettingsTab tab, UiLanguage language)
{
    return rowOf(tab).title.in(language);
}

QString kavSettingsTabIcon(KavSettingsTab tab)
{
    return QString::fromLatin1(rowOf(tab).icon);
}

QList<KavSettingsNavGroup> kavSettingsNavGroupsFor(bool isAdmin)
{
    using Tab = KavSettingsTab;
    QList<KavSettingsNavGroup> groups = {
        {QStringLiteral("Customization"), {Tab::general, Tab::appearance, Tab::notifications, Tab::messages}},
        {QStringLiteral("Privacy & Security"), {Tab::privacy, Tab::calls, Tab::history}},
        {QStringLiteral("Advanced"), {Tab::connection, Tab::updates, Tab::advanced}},
        {QStringLiteral("Account"), {Tab::account, Tab::encryption}},
    };
    // Appended last, so the four common groups keep their positions for everyone.
    if (isAdmin)
        groups.append({QStringLiteral("Administration"),
                       {Tab::adminUsers, Tab::adminRequests, Tab::adminOnline, Tab::adminServer, Tab::adminHost}});
    return groups;
}

QString kavSettingsGroupTitle(const KavSettingsNavGroup &group, UiLanguage language)
{
    // This compares the English key, so changing the literal in kavSettingsNavGroupsFor alone
    // would title the group Advanced. The connection, updates and advanced group passes none of
    // the tests and reaches the last return, as an empty group would.
    if (group.titleKey == QLatin1String("Administration"))
        return T::kGroupAdministration.in(language);
    if (group.tabs.contains(KavSettingsTab::account))
        return T::kGroupAccount.in(language);
    if (group.tabs.contains(KavSettingsTab::general))
        return T::kGroupCustomization.in(language);
    if (group.tabs.contains(KavSettingsTab::privacy))
        return T::kGroupPrivacy.in(language);
    return T::kGroupAdvanced.in(language);
}

} // namespace varnel::ui
