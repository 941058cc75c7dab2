/*
 * Supplies the console's wording as compile-time constants, one per phrase, each with its English,
 * Russian and Ukrainian version in that order. Phrases shared with other screens are pulled in
 * from common_text, so they are edited there. Texts with a value inside come in two kinds: those
 * with a %1 marker, and those cut into an A and a B half that go before and after a name. Counted
 * nouns use UiPlural, with two forms for English and three each for Russian and Ukrainian.
 */
#pragma once
// The texts of the administration console in the three interface languages. Texts the console
// shows the same in every language are plain literals where they are used.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::admin_text {

// Shared.
using common_text::kCancel;
using common_text::kRetry;
// Position alone ties a string to its language; two swapped strings still compile and show up only
// on screen.
inline constexpr UiText kRefresh{"Refresh", "Обновить", "Оновити"};
inline constexpr UiText kKickSession{"Kick session", "Кикнуть сессию", "Кікнути сесію"};
inline constexpr UiText kKick{"Kick", "Кикнуть", "Кікнути"};
// Reports the end of a kick, while kKickSession and kKick name the action itself.
inline constexpr UiText kSessionEnded{"Session ended", "Сессия сброшена", "Сесію скинуто"};
// The short label of a state; kUserBanned is the full sentence that reports the action.
inline constexpr UiText kBanned{"Banned", "Бан", "Бан"};
using common_text::kOnline;
// Counterpart of the shared kOnline, which is edited in common_text and not here.
inline constexpr UiText kOffline{"Offline", "Не в сети", "Офлайн"};
// Kick dialog: before and after the JID.
inline constexpr UiText kKickBodyA{"This drops live sessions for ", "Живые сессии ", "Живі сесії "};
// Blanks and punctuation belong to the halves, so nothing may be added when joining: "This drops
// live sessions for " + "user1" + ". They can sign in again." In Russian and Ukrainian the verb
// stands in this half, so the first half alone makes no sentence.
inline constexpr UiText kKickBodyB{". They can sign in again.", " будут сброшены. Войти снова можно.",
                                   " буде скинуто. Увійти знову можна."};

// Hints under the users table.
inline constexpr UiText kHints[] = {
    {"Ban — drop sessions and block login. Roster and history stay.",
     "Забанить — сбросить сессии и заблокировать вход. Ростер и история останутся.",
     "Забанити — скинути сесії й заблокувати вхід. Ростер і історія залишаться."},
    {"Unban — restore login. They reconnect themselves.", "Разбанить — снова разрешить вход. Подключатся сами.",
     "Розбанити — знову дозволити вхід. Підключаться самі."},
    {"Kick — drop sessions only. Login still works.", "Кикнуть — только сбросить сессии. Вход остаётся.",
     "Кікнути — лише скинути сесії. Вхід лишається."},
    {"Reset password — set a new password immediately.", "Сбросить пароль — сразу задать новый.",
     "Скинути пароль — одразу задати новий."},
    {"Delete — permanently remove the account and server data.",
     "Удалить — навсегда стереть аккаунт и данные на сервере.", "Видалити — назавжди стерти акаунт і дані на сервері."},
    {"Tick accounts, then delete selected. Your own account cannot be ticked.",
     "Отметь аккаунты и нажми удалить выбранных. Свой аккаунт отметить нельзя.",
     "Познач акаунти й натисни видалити вибраних. Свій акаунт позначити не можна."},
    {"These apply immediately over XMPP — not on Options OK.", "Действия сразу по XMPP — не через OK в Options.",
     "Дії одразу через XMPP — не через OK у Options."},
};

// Users tab: the domain and its count of accounts, the ticked count and its delete button.
inline constexpr UiPlural kAccountCount{{"%1 account", "%1 accounts"},
                                        {"%1 аккаунт", "%1 аккаунта", "%1 аккаунтов"},
                                        {"%1 акаунт", "%1 акаунти", "%1 акаунтів"}};
// The Russian and Ukrainian wording puts the number after a colon, so nothing has to agree with it
// and one form serves 1, 3 and 5 alike. That is why this is no UiPlural.
inline constexpr UiText kSelectedCount{"%1 selected", "Выбрано: %1", "Вибрано: %1"};
// The number in brackets needs no agreement either. The %1 has to stay in all three strings, or
// the count vanishes in one language.
inline constexpr UiText kDeleteSelected{"Delete selected (%1)", "Удалить выбранных (%1)", "Видалити вибраних (%1)"};
using common_text::kCreateInvite;
inline constexpr UiText kAddUser{"Add user", "Добавить пользователя", "Додати користувача"};
// Promises that the choice lasts for this session only; keeping it any longer would make the text
// untrue. What it skips is the prompt built from kTypeA and kTypeB.
inline constexpr UiText kSkipTyping{"Skip typing the name to delete (dangerous, this session)",
                                    "Удалять без ввода имени (опасно, только эта сессия)",
                                    "Видаляти без введення імені (небезпечно, лише ця сесія)"};
inline constexpr UiText kNoUsers{"No users found", "Пользователи не найдены", "Користувачів не знайдено"};
// Table heads are typed in capitals, so a new head has to be written that way too to match.
inline constexpr UiText kHeadUser{"USERNAME", "ИМЯ", "ІМ'Я"};
// The same in all languages, yet a UiText, so that it has the same type as the other heads.
inline constexpr UiText kHeadJid{"JID", "JID", "JID"};
inline constexpr UiText kHeadStatus{"STATUS", "СТАТУС", "СТАТУС"};
inline constexpr UiText kHeadActions{"ACTIONS", "ДЕЙСТВИЯ", "ДІЇ"};
// Carries no leading blank; the gap after the name has to come from the place that shows it.
inline constexpr UiText kYou{"(you)", "(вы)", "(ви)"};
// In Russian and Ukrainian this equals kBan, and kUnbanUser equals kUnban; only the English adds
// "user". A new wording for the action has to be entered in both places.
inline constexpr UiText kBanUser{"Ban user", "Забанить", "Забанити"};
inline constexpr UiText kUnbanUser{"Unban user", "Разбанить", "Розбанити"};
inline constexpr UiText kResetPassword{"Reset password", "Сбросить пароль", "Скинути пароль"};
inline constexpr UiText kDeleteUser{"Delete user", "Удалить пользователя", "Видалити користувача"};
// Gives no number, so it needs no plural forms, but it speaks of users in the plural.
inline constexpr UiText kUsersDeleted{"Users deleted", "Пользователи удалены", "Користувачів видалено"};
inline constexpr UiText kUserBanned{"User banned", "Пользователь забанен", "Користувача забанено"};
inline constexpr UiText kUserUnbanned{"User unbanned", "Бан снят", "Бан знято"};

// User dialogs.
inline constexpr UiText kCreateUser{"Create user", "Создать", "Створити"};
using common_text::kPassword;
using common_text::kUsername;
inline constexpr UiText kConfirmPassword{"Confirm password", "Подтвердите пароль", "Підтвердіть пароль"};
using common_text::kReset;
// Has no second half: the name ends the line, and the trailing blank separates it from the text.
inline constexpr UiText kResetFor{"Reset password for ", "Сброс пароля для ", "Скидання пароля для "};
inline constexpr UiText kNewPassword{"New password", "Новый пароль", "Новий пароль"};
inline constexpr UiText kBan{"Ban", "Забанить", "Забанити"};
inline constexpr UiText kUnban{"Unban", "Разбанить", "Розбанити"};
inline constexpr UiText kBanBodyA{"This drops all sessions for ", "Сессии ", "Сесії "};
// Joined, this reads "This drops all sessions for user1 and blocks login." The English starts with
// a blank here, where kKickBodyB starts with a full stop. The promise that roster and history stay
// is also made in the first entry of kHints, so the two change together.
inline constexpr UiText kBanBodyB{" and blocks login. Roster and history stay.",
                                  " будут сброшены, вход заблокирован. Ростер и история останутся.",
                                  " буде скинуто, вхід заблоковано. Ростер і історія залишаться."};
inline constexpr UiText kUnbanBodyA{"Restore login for ", "Снова разрешить вход для ", "Знову дозволити вхід для "};
// Begins with a full stop in all three languages, so the name closes the first sentence. It tells
// the reader that lifting a ban does not bring the user online by itself.
inline constexpr UiText kUnbanBodyB{". Sessions stay offline until they reconnect.",
                                    ". Сессии появятся после переподключения.",
                                    ". Сесії з'являться після перепідключення."};
using common_text::kDelete;
// For a deletion that names its account; kDeleteMany gives a number instead.
inline constexpr UiText kDeleteOneA{"This permanently deletes ", "Это навсегда удалит ", "Це назавжди видалить "};
inline constexpr UiText kDeleteOneB{" and all server-side data. Cannot be undone.",
                                    " и все данные на сервере. Отменить нельзя.",
                                    " і всі дані на сервері. Скасувати не можна."};
// Forms stand in the order one, few, many. By Russian and Ukrainian grammar 1 and 21 take the
// first, 2 to 4 and 22 the second, 5 to 20 the third; English needs "account" for 1 and "accounts"
// for the rest. Each form repeats the whole sentence, so a change of wording has to be made in all
// eight strings.
inline constexpr UiPlural kDeleteMany{
    {"This permanently deletes %1 account and all server-side data. Cannot be undone.",
     "This permanently deletes %1 accounts and all server-side data. Cannot be undone."},
    {"Это навсегда удалит %1 аккаунт и все данные на сервере. Отменить нельзя.",
     "Это навсегда удалит %1 аккаунта и все данные на сервере. Отменить нельзя.",
     "Это навсегда удалит %1 аккаунтов и все данные на сервере. Отменить нельзя."},
    {"Це назавжди видалить %1 акаунт і всі дані на сервері. Скасувати не можна.",
     "Це назавжди видалить %1 акаунти і всі дані на сервері. Скасувати не можна.",
     "Це назавжди видалить %1 акаунтів і всі дані на сервері. Скасувати не можна."}};
// The text to be typed goes between this and kTypeB: "Type " + "user1" + " to confirm".
inline constexpr UiText kTypeA{"Type ", "Введите ", "Введіть "};
inline constexpr UiText kTypeB{" to confirm", " для подтверждения", " для підтвердження"};
using common_text::kDeleteWord;

// Invites.
inline constexpr UiText kInviteLink{"Invite link", "Ссылка-инвайт", "Посилання-інвайт"};
// Ends with the blank before the name; despite the A in its name there is no B half, so the name
// comes last.
inline constexpr UiText kInviteForA{"Create an invite for ", "Создать инвайт для ", "Створити інвайт для "};
// States the terms of the link, one use and 7 days, as fixed words. Nothing here enforces them, so
// the text has to be changed along with the terms.
inline constexpr UiText kInviteNote{
    "Send this link. They choose a username and password. It works once, for 7 days.",
    "Отправь ссылку. Человек сам задаст логин и пароль. Ссылка одноразовая, живёт 7 дней.",
    "Надішли посилання. Людина сама задасть логін і пароль. Посилання одноразове, живе 7 днів."};
using common_text::kCopied;
using common_text::kCopy;
using common_text::kOk;

// Requests tab.
inline constexpr UiText kPending{"%1 pending", "%1 в ожидании", "%1 в очікуванні"};
// A heading without a number; kPending is the one that carries the count, in words that fit any
// number.
inline constexpr UiText kPendingRequests{"Pending requests", "Ожидают обработки", "Очікують обробки"};
inline constexpr UiText kNoRequests{"No invite requests yet", "Заявок пока нет", "Заявок поки немає"};
// Refers to the button by its label, so a new wording for kInvite has to be repeated here:
// "Invite", «Пригласить», «Запросити». The quoted form name belongs to the website and follows the
// wording there.
inline constexpr UiText kRequestsHint{
    "Requests come from the website's “Request invite” form. Invite mints a one-time link and removes the request.",
    "Заявки приходят с формы «Запросить инвайт» на сайте. «Пригласить» создаёт одноразовую ссылку и убирает заявку.",
    "Заявки надходять із форми «Запросити інвайт» на сайті. «Запросити» створює одноразове посилання й прибирає "
    "заявку."};
inline constexpr UiText kCopyEmail{"Copy email", "Копировать email", "Копіювати email"};
inline constexpr UiText kInvite{"Invite", "Пригласить", "Запросити"};
inline constexpr UiText kDismissRequest{"Dismiss request", "Удалить заявку", "Видалити заявку"};
// Confirms kCopyEmail. It names the email, unlike the shared kCopied, since this tab can also
// produce a link.
inline constexpr UiText kEmailCopied{"Email copied to clipboard", "Email скопирован в буфер обмена",
                                     "Email скопійовано в буфер обміну"};
inline constexpr UiText kInviteCreated{"Invite created", "Инвайт создан", "Інвайт створено"};
// Reports a removal on its own; kInviteCreated reports the other way a request leaves the list,
// described in kRequestsHint.
inline constexpr UiText kRequestRemoved{"Request removed", "Заявка удалена", "Заявку видалено"};

// Online tab.
inline constexpr UiText kNoOnline{"No users online", "Никого нет в сети", "Нікого немає в мережі"};

// Server tab.
inline constexpr UiText kReloadConfig{"Reload config", "Перезагрузить конфиг", "Перезавантажити конфіг"};
inline constexpr UiText kDangerZone{"Danger zone", "Опасная зона", "Небезпечна зона"};
inline constexpr UiText kConfiguration{"Configuration", "Конфигурация", "Конфігурація"};
// The long form of kReloadConfig, naming the server; kReloadAbout explains the effect.
inline constexpr UiText kReloadServerConfig{"Reload server configuration", "Перечитать конфигурацию сервера",
                                            "Перечитати конфігурацію сервера"};
inline constexpr UiText kReloadAbout{"Applies Prosody config changes without a full restart.",
                                     "Применяет изменения конфигурации Prosody без полного перезапуска.",
                                     "Застосовує зміни конфігурації Prosody без повного перезапуску."};
inline constexpr UiText kShutdownHeading{"Shut down server", "Выключить сервер", "Вимкнути сервер"};
// Gives the same consequences as kShutdownDialogText in fewer words, so both have to change if a
// shutdown behaves differently.
inline constexpr UiText kShutdownAbout{
    "Disconnects all users and stops Prosody. Requires host restart.",
    "Отключает всех пользователей и останавливает Prosody. Потом нужен перезапуск на хосте.",
    "Від'єднує всіх користувачів і зупиняє Prosody. Потім потрібен перезапуск на хості."};
// Says that single modules cannot be reloaded yet: the English names a phase, the other two say
// "later". All three go out of date once the rows offer a reload.
inline constexpr UiText kServerHint{
    "Module reload per row ships in phase 3. Editing prosody.cfg stays out of client scope.",
    "Перезагрузка отдельных модулей появится позже. Правка prosody.cfg остаётся вне клиента.",
    "Перезавантаження окремих модулів з'явиться пізніше. Редагування prosody.cfg лишається поза клієнтом."};
// The count in brackets avoids plural forms, as in kDeleteSelected and kConnectedNow.
inline constexpr UiText kLoadedModules{"Loaded modules (%1)", "Загруженные модули (%1)", "Завантажені модулі (%1)"};
inline constexpr UiText kConfigReloaded{"Configuration reloaded", "Конфигурация перечитана", "Конфігурацію перечитано"};
// Claims only that the command went out, not that the server has stopped.
inline constexpr UiText kShutdownSent{"Shutdown command sent", "Команда выключения отправлена",
                                      "Команду вимкнення надіслано"};
// Points to the host because a stopped server can no longer take a command over XMPP, so the
// console cannot start it again. The Russian and Ukrainian strings are each split over two source
// lines; the compiler joins the pieces, so no comma may come between them.
inline constexpr UiText kShutdownDialogText{
    "All users will disconnect and Prosody will stop. Restart required from the host (systemd / VPS panel).",
    "Все пользователи отключатся, и Prosody остановится. Запустить его снова можно только на хосте (systemd / "
    "панель VPS).",
    "Усі користувачі від'єднаються, і Prosody зупиниться. Запустити його знову можна лише на хості (systemd / "
    "панель VPS)."};
inline constexpr UiText kNotLoadedYet{"Not loaded yet", "Ещё не загружено", "Ще не завантажено"};
// Ends with a dot and a blank, ready for the value that follows; shown without one it would look
// cut off.
inline constexpr UiText kLastUpdated{"Last updated · ", "Обновлено · ", "Оновлено · "};
inline constexpr UiText kConnectedNow{"Connected now (%1)", "Сейчас в сети (%1)", "Зараз у мережі (%1)"};
// The capitals are typed in, as with the table heads. kShutdownHeading holds the same words in
// normal case, so a change has to be made in both.
inline constexpr UiText kShutdownTitle{"SHUT DOWN SERVER", "ВЫКЛЮЧИТЬ СЕРВЕР", "ВИМКНУТИ СЕРВЕР"};
inline constexpr UiText kShutdownButton{"Shut down", "Выключить", "Вимкнути"};

} // namespace varnel::ui::admin_text
