/*
 * Supplies the palette's wording as constants that hold the English, Russian and Ukrainian text in
 * that order; a caller picks one with in(language). Wording shared with other parts of the
 * interface is taken over by using-declarations or bound by reference, so a change at its source
 * shows here too.
 */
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
// The three hint words follow the @, # and > caps in the footer while the query has no mode
// prefix.
inline constexpr UiText kContactsHint{"contacts", "контакты", "контакти"};
inline constexpr UiText kRoomsHint{"rooms", "комнаты", "кімнати"};
inline constexpr UiText kCommandsHint{"commands", "команды", "команди"};
// Once a prefix has chosen a mode, one of these replaces all three hints.
inline constexpr UiText kContactsOnly{"Contacts only", "Только контакты", "Лише контакти"};
inline constexpr UiText kRoomsOnly{"Rooms only", "Только комнаты", "Лише кімнати"};
inline constexpr UiText kCommandsOnly{"Commands only", "Только команды", "Лише команди"};
// The footer measures this word and the next before placing the keys, so a longer translation
// starts the key hints further left.
inline constexpr UiText kNavigate{"navigate", "навигация", "навігація"};
inline constexpr UiText kOpen{"open", "открыть", "відкрити"};
inline constexpr const UiText &kSaved = common_text::kSavedMessages;
// Group heads and entries of the catalogue.
inline constexpr UiText kNeedsAttention{"Needs attention", "Нужно внимание", "Потребує уваги"};
// Group labels are stored in normal case; the list upper-cases them when painting, while assistive
// technology gets them as written here.
inline constexpr UiText kViews{"Views", "Разделы", "Розділи"};
inline constexpr UiText kActions{"Actions", "Действия", "Дії"};
inline constexpr UiText kFindInChat{"Find in this chat", "Найти в этом чате", "Знайти в цьому чаті"};
inline constexpr UiText kTyping{"typing…", "печатает…", "друкує…"};
using common_text::kAgentMail;
using common_text::kCalendar;
using common_text::kCall;
using common_text::kCalls;
using common_text::kContacts;
using common_text::kCreateInvite;
using common_text::kMail;
using common_text::kMessages;
using common_text::kNewChat;
using common_text::kNotes;
using common_text::kReminders;
using common_text::kRooms;
using common_text::kSearch;
using common_text::kSendFeedback;
using common_text::kSettings;

} // namespace varnel::ui::command_text
