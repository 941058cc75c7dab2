#pragma once
// The texts of the demo workspace views in the three interface languages. The meta words of the
// detail ("When: ", "Due: ", " members", ...) are the same in every language.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::workspace_text {

inline constexpr UiText kSelectItem{"Select an item to open", "Выберите элемент", "Оберіть елемент, щоб відкрити"};
inline constexpr UiText kSelectContact{"Select a contact", "Выберите контакт", "Оберіть контакт"};
inline constexpr UiText kTeam{"Team", "Команда", "Команда"};
using common_text::kFriends;
inline constexpr UiText kBeta{"Beta testers", "Бета-тестеры", "Бета-тестери"};
using common_text::kClose;
using common_text::kMessage;
using common_text::kReply;
inline constexpr UiText kMail{"Mail", "Почта", "Пошта"};
inline constexpr UiText kNotes{"Notes", "Заметки", "Нотатки"};
inline constexpr UiText kCalendar{"Calendar", "Календарь", "Календар"};
inline constexpr UiText kReminders{"Reminders", "Напоминания", "Нагадування"};
inline constexpr UiText kAgentMail{"Agent's Mail", "Почта агента", "Пошта агента"};
inline constexpr UiText kContacts{"Contacts", "Контакты", "Контакти"};
inline constexpr UiText kRooms{"Rooms", "Комнаты", "Кімнати"};
inline constexpr UiText kActionInfo{"About this inbox", "Об этом ящике", "Про цю скриньку"};
inline constexpr UiText kActionReplied{"Agent replied", "Агент ответил", "Агент відповів"};
inline constexpr UiText kActionDraft{"Draft", "Черновик", "Чернетка"};
inline constexpr UiText kActionForward{"Forwarded to you", "Переслано вам", "Переслано вам"};
inline constexpr UiText kActionSent{"Agent sent", "Агент отправил", "Агент надіслав"};

} // namespace varnel::ui::workspace_text
