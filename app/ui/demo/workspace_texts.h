#pragma once
// The texts of the demo workspace views in the three interface languages. The meta words of the
// detail ("When: ", "Due: ", ...) are the same in every language; a room's count of members
// takes each language's plural.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::workspace_text {

using common_text::kSelectItem;
inline constexpr UiText kSelectContact{"Select a contact", "Выберите контакт", "Оберіть контакт"};
inline constexpr UiText kTeam{"Team", "Команда", "Команда"};
using common_text::kFriends;
inline constexpr UiText kBeta{"Beta testers", "Бета-тестеры", "Бета-тестери"};
using common_text::kAgentMail;
using common_text::kCalendar;
using common_text::kClose;
using common_text::kContacts;
using common_text::kMail;
using common_text::kMessage;
using common_text::kNotes;
using common_text::kReminders;
using common_text::kReply;
using common_text::kRooms;
inline constexpr UiText kActionInfo{"About this inbox", "Об этом ящике", "Про цю скриньку"};
inline constexpr UiText kActionReplied{"Agent replied", "Агент ответил", "Агент відповів"};
inline constexpr UiText kActionDraft{"Draft", "Черновик", "Чернетка"};
inline constexpr UiText kActionForward{"Forwarded to you", "Переслано вам", "Переслано вам"};
inline constexpr UiText kActionSent{"Agent sent", "Агент отправил", "Агент надіслав"};
inline constexpr UiPlural kMemberCount{{"%1 member", "%1 members"},
                                       {"%1 участник", "%1 участника", "%1 участников"},
                                       {"%1 учасник", "%1 учасники", "%1 учасників"}};

} // namespace varnel::ui::workspace_text
