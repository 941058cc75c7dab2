#pragma once
// The texts of the command palette in the three interface languages.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/roster/roster_texts.h"

namespace varnel::ui::command_text {

inline constexpr UiText kPlaceholder{"Jump to a chat, room, or command…", "Чат, комната или команда…",
                                     "Чат, кімната або команда…"};
// What a screen reader hears: the palette, its list, an item's unread count.
inline constexpr const UiText &kTitle = roster_text::kCommandPalette;
inline constexpr UiText kResults{"Results", "Результаты", "Результати"};
using common_text::kUnreadCount;
inline constexpr UiText kNoMatches{"No matches", "Ничего не найдено", "Нічого не знайдено"};
inline constexpr UiText kContactsHint{"contacts", "контакты", "контакти"};
inline constexpr UiText kRoomsHint{"rooms", "комнаты", "кімнати"};
inline constexpr UiText kCommandsHint{"commands", "команды", "команди"};
inline constexpr UiText kContactsOnly{"Contacts only", "Только контакты", "Лише контакти"};
inline constexpr UiText kRoomsOnly{"Rooms only", "Только комнаты", "Лише кімнати"};
inline constexpr UiText kCommandsOnly{"Commands only", "Только команды", "Лише команди"};
inline constexpr UiText kNavigate{"navigate", "навигация", "навігація"};
inline constexpr UiText kOpen{"open", "открыть", "відкрити"};
inline constexpr const UiText &kSaved = common_text::kSavedMessages;

} // namespace varnel::ui::command_text
