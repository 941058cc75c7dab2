#include "varnel/ui/settings/kav_settings_model.h"

#include "varnel/ui/settings/settings_texts.h"

namespace varnel::ui {

namespace {

namespace T = settings_text;

struct TabRow {
    const char *icon;
    UiText label;
    UiText title;
};

// In declaration order of KavSettingsTab.
const TabRow kTabs[kKavSettingsTabCount] = {
    {"wrench", {"General", "Общие", "Загальні"}, {"General", "Общие", "Загальні"}},
    {"palette", {"Appearance", "Внешний вид", "Вигляд"}, {"Appearance", "Внешний вид", "Вигляд"}},
    {"bell", {"Notifications", "Уведомления", "Сповіщення"}, {"Notifications", "Уведомления", "Сповіщення"}},
    {"image",
     {"Messages & Media", "Сообщения и медиа", "Повідомлення й медіа"},
     {"Messages & Media", "Сообщения и медиа", "Повідомлення й медіа"}},
    {"eye-off", {"Privacy", "Приватность", "Приватність"}, {"Privacy", "Приватность", "Приватність"}},
    {"phone", {"Calls", "Звонки", "Дзвінки"}, {"Calls", "Звонки", "Дзвінки"}},
    {"shield-check", {"Encryption", "Шифрование", "Шифрування"}, {"Encryption", "Шифрование", "Шифрування"}},
    {"history", {"Chat History", "История чатов", "Історія чатів"}, {"Chat History", "История чатов", "Історія чатів"}},
    {"plug",
     {"Connection", "Подключение", "З'єднання"},
     {"Connection Settings", "Параметры подключения", "Параметри з'єднання"}},
    {"download", {"Updates", "Обновления", "Оновлення"}, {"Updates", "Обновления", "Оновлення"}},
    {"cog", {"Advanced", "Расширенные", "Розширені"}, {"Advanced", "Расширенные", "Розширені"}},
    {"user-circle", {"Account", "Аккаунт", "Акаунт"}, {"Account", "Аккаунт", "Акаунт"}},
    {"users", {"Users", "Пользователи", "Користувачі"}, {"User Management", "Пользователи", "Користувачі"}},
    {"mail", {"Requests", "Заявки", "Заявки"}, {"Invite Requests", "Заявки на инвайт", "Заявки на інвайт"}},
    {"radio", {"Online", "Онлайн", "Онлайн"}, {"Online Users", "Онлайн", "Онлайн"}},
    {"server", {"Server", "Сервер", "Сервер"}, {"Server Status", "Сервер", "Сервер"}},
    {"hard-drive",
     {"Host", "Хост", "Хост"},
     {"Host & Infrastructure", "Хост и инфраструктура", "Хост і інфраструктура"}},
};

// Anything past the last tab falls to Host.
const TabRow &rowOf(KavSettingsTab tab)
{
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
    if (isAdmin)
        groups.append({QStringLiteral("Administration"),
                       {Tab::adminUsers, Tab::adminRequests, Tab::adminOnline, Tab::adminServer, Tab::adminHost}});
    return groups;
}

QString kavSettingsGroupTitle(const KavSettingsNavGroup &group, UiLanguage language)
{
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
