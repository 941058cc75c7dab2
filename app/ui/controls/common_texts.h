#pragma once
// The words several parts of the interface share, in the three languages. A part's own texts
// header names them under its namespace, so a word is translated once.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_shell_view.h"

namespace varnel::ui::common_text {

inline constexpr UiText kCancel{"Cancel", "Отмена", "Скасувати"};
inline constexpr UiText kOk{"OK", "OK", "OK"};
inline constexpr UiText kClose{"Close", "Закрыть", "Закрити"};
inline constexpr UiText kCopy{"Copy", "Копировать", "Копіювати"};
inline constexpr UiText kCopied{"Copied", "Скопировано", "Скопійовано"};
inline constexpr UiText kDelete{"Delete", "Удалить", "Видалити"};
inline constexpr UiText kReply{"Reply", "Ответить", "Відповісти"};
inline constexpr UiText kMessage{"Message", "Сообщение", "Повідомлення"};
inline constexpr UiText kUsername{"Username", "Имя пользователя", "Ім'я користувача"};
inline constexpr UiText kPassword{"Password", "Пароль", "Пароль"};
inline constexpr UiText kSignOut{"Sign out", "Выйти", "Вийти"};
inline constexpr UiText kSavedMessages{"Saved messages", "Избранное", "Збережене"};
inline constexpr UiText kFriends{"Friends", "Друзья", "Друзі"};
// A row's unread count as a screen reader hears it ("%1": the count).
inline constexpr UiText kUnreadCount{"%1 unread", "непрочитанных: %1", "непрочитаних: %1"};
inline constexpr UiText kLightMode{"Light mode", "Светлая тема", "Світла тема"};
inline constexpr UiText kDarkMode{"Dark mode", "Тёмная тема", "Темна тема"};
// The own side of a conversation, as a sender.
inline constexpr UiText kYou{"You", "Вы", "Ви"};
inline constexpr UiText kWriteNote{"Write a note…", "Напишите заметку…", "Напишіть нотатку…"};
// The word a person types to confirm deleting everything.
inline constexpr UiText kDeleteWord{"DELETE", "УДАЛИТЬ", "ВИДАЛИТИ"};
inline constexpr UiText kRetry{"Retry", "Повторить", "Повторити"};
inline constexpr UiText kCall{"Call", "Позвонить", "Зателефонувати"};
inline constexpr UiText kNewChat{"New chat", "Новый чат", "Новий чат"};
inline constexpr UiText kSendFeedback{"Send feedback", "Написать отзыв", "Написати відгук"};
inline constexpr UiText kCreateInvite{"Create invite", "Создать инвайт", "Створити інвайт"};
inline constexpr UiText kNewMessages{"New messages", "Новые сообщения", "Нові повідомлення"};
inline constexpr UiText kNudge{"Nudge", "Толкнуть", "Підштовхнути"};
inline constexpr UiText kMore{"More", "Ещё", "Ще"};
inline constexpr UiText kForward{"Forward", "Переслать", "Переслати"};
inline constexpr UiText kSearchComingSoon{"Search — coming soon", "Поиск — скоро", "Пошук — незабаром"};
inline constexpr UiText kBirthday{"Birthday", "День рождения", "День народження"};
inline constexpr UiText kXStatus{"X-status", "X-статус", "X-статус"};
inline constexpr UiText kSelectItem{"Select an item to open", "Выберите элемент", "Оберіть елемент, щоб відкрити"};
inline constexpr UiText kReset{"Reset", "Сбросить", "Скинути"};
inline constexpr UiText kEncryption{"Encryption", "Шифрование", "Шифрування"};
inline constexpr UiText kVerifyE2eKey{"Verify E2E key", "Проверить ключ E2E", "Перевірити ключ E2E"};
inline constexpr UiText kLinkDevice{"Link a device…", "Привязать устройство…", "Прив'язати пристрій…"};
inline constexpr UiText kRestoreFromCode{"Restore from recovery code", "Восстановить по коду",
                                         "Відновити за кодом відновлення"};
// Who is online, as the administration console counts them.
inline constexpr UiText kOnline{"Online", "Онлайн", "Онлайн"};
// Before the own last message of a conversation.
inline constexpr UiText kYouSaid{"You: ", "Вы: ", "Ви: "};
// A logged call: its direction and how it ended.
inline constexpr UiText kOutgoing{"Outgoing", "Исходящий", "Вихідний"};
inline constexpr UiText kIncoming{"Incoming", "Входящий", "Вхідний"};
inline constexpr UiText kMissed{"Missed", "Пропущенный", "Пропущений"};
inline constexpr UiText kDeclined{"Declined", "Отклонён", "Відхилено"};
inline constexpr UiText kCanceled{"Canceled", "Отменён", "Скасовано"};
inline constexpr UiText kNoAnswer{"No answer", "Нет ответа", "Немає відповіді"};
inline constexpr UiText kBusy{"Busy", "Занято", "Зайнято"};
// A conversation's menu.
inline constexpr UiText kVerifyKey{"Verify key", "Проверить ключ", "Перевірити ключ"};
inline constexpr UiText kDeleteChat{"Delete chat", "Удалить чат", "Видалити чат"};
inline constexpr UiText kClickAgain{"Click again", "Нажмите ещё раз", "Натисніть ще раз"};
// A peer's nudge, after their name.
inline constexpr UiText kNudgedYou{" nudged you", " толкнул вас", " підштовхнув вас"};

// Each language by its own name, the same in every interface language.
inline constexpr char kEnglishName[] = "English";
inline constexpr char kRussianName[] = "Русский";
inline constexpr char kUkrainianName[] = "Українська";

// The views of the signed-in window: the rail's labels, the side panel's titles and the
// palette's entries.
inline constexpr UiText kMessages{"Messages", "Сообщения", "Повідомлення"};
inline constexpr UiText kCalls{"Calls", "Звонки", "Дзвінки"};
inline constexpr UiText kRooms{"Rooms", "Комнаты", "Кімнати"};
inline constexpr UiText kMail{"Mail", "Почта", "Пошта"};
inline constexpr UiText kNotes{"Notes", "Заметки", "Нотатки"};
inline constexpr UiText kCalendar{"Calendar", "Календарь", "Календар"};
inline constexpr UiText kReminders{"Reminders", "Напоминания", "Нагадування"};
inline constexpr UiText kAgentMail{"Agent's Mail", "Почта агента", "Пошта агента"};
inline constexpr UiText kSearch{"Search", "Поиск", "Пошук"};
inline constexpr UiText kContacts{"Contacts", "Контакты", "Контакти"};
inline constexpr UiText kSettings{"Settings", "Настройки", "Налаштування"};

inline constexpr const UiText &viewName(KavShellView view)
{
    switch (view) {
    case KavShellView::messages:
        return kMessages;
    case KavShellView::calls:
        return kCalls;
    case KavShellView::rooms:
        return kRooms;
    case KavShellView::mail:
        return kMail;
    case KavShellView::notes:
        return kNotes;
    case KavShellView::calendar:
        return kCalendar;
    case KavShellView::reminders:
        return kReminders;
    case KavShellView::agentmail:
        return kAgentMail;
    case KavShellView::search:
        return kSearch;
    case KavShellView::contacts:
        return kContacts;
    case KavShellView::settings:
        break;
    }
    return kSettings;
}

// While the connection is down: the own status, and the open conversation.
inline constexpr UiText kNotConnected{"Not connected", "Нет соединения", "Немає з'єднання"};
inline constexpr UiText kGoWhenConnected{"Not connected: messages will go when the connection is back",
                                         "Нет соединения: сообщения уйдут, когда оно восстановится",
                                         "Немає з'єднання: повідомлення підуть, коли воно відновиться"};

} // namespace varnel::ui::common_text
