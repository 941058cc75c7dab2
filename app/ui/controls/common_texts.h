#pragma once
// The words several parts of the interface share, in the three languages. A part's own texts
// header names them under its namespace, so a word is translated once.

#include "varnel/ui/controls/ui_language.h"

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

} // namespace varnel::ui::common_text
