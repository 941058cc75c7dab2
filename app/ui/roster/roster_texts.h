#pragma once
// The roster's texts in the three interface languages, and the few shown in English only.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui {

namespace roster_text {

// Conversation rows.
using common_text::kSavedMessages;
inline constexpr UiText kGroupPrefix{"# ", "# ", "# "};
inline constexpr UiText kTyping{"typing", "печатает", "друкує"};
inline constexpr UiText kOffline{"offline", "не в сети", "офлайн"};
inline constexpr UiText kOnline{"Online", "В сети", "В мережі"};
using common_text::kWriteNote;
inline constexpr UiText kSentNudge{"You: sent a nudge", "Вы: толкнули", "Ви: підштовхнули"};
inline constexpr UiText kNudgedChat{" nudged the chat", " толкнул чат", " підштовхнув чат"};
inline constexpr UiText kNudgedYou{" nudged you", " толкнул вас", " підштовхнув вас"};
inline constexpr UiText kYou{"You: ", "Вы: ", "Ви: "};
inline constexpr UiText kForwarded{"↪ ", "↪ ", "↪ "};

// Tree.
inline constexpr UiText kUnread{"Unread", "Непрочитанные", "Непрочитані"};
using common_text::kFriends;
inline constexpr UiText kGroups{"Groups", "Группы", "Групи"};
inline constexpr UiText kNoConversations{"No conversations yet", "Пока нет разговоров", "Поки немає розмов"};
// What a screen reader hears: the list, a row's unread count, a group's size ("%1": the count).
inline constexpr UiText kConversations{"Conversations", "Разговоры", "Розмови"};
using common_text::kUnreadCount;
inline constexpr UiText kGroupSize{"%1 conversations", "разговоров: %1", "розмов: %1"};

// Panel.
using common_text::kDarkMode;
using common_text::kLightMode;
inline constexpr UiText kShowNavigation{"Show navigation", "Показать навигацию", "Показати навігацію"};
inline constexpr UiText kCommandPalette{"Command palette", "Командная палитра", "Палітра команд"};
inline constexpr UiText kComingSoon{"Search — coming soon", "Поиск — скоро", "Пошук — незабаром"};

// Footer.
inline constexpr UiText kSetStatus{"Set a status", "Укажите статус", "Вкажіть статус"};
inline constexpr UiText kStatusPrefix{"Status: ", "Статус: ", "Статус: "};
inline constexpr UiText kBirthday{"Birthday", "День рождения", "День народження"};
inline constexpr UiText kXStatus{"X-status", "X-статус", "X-статус"};
inline constexpr UiText kXStatusNotSet{"X-status: not set", "X-статус: не установлен", "X-статус: не встановлено"};
inline constexpr UiText kDiskFull{
    "The disk is full: new messages wait on the server until there is room to save them.",
    "Диск заполнен: новые сообщения ждут на сервере, пока не освободится место для их сохранения.",
    "Диск заповнений: нові повідомлення чекають на сервері, доки не звільниться місце для їх збереження."};
inline constexpr const char *kCouldNotReach = "Couldn't reach the server";
inline constexpr const char *kRetry = " — retry";
inline constexpr const char *kAd = "Ad";
inline constexpr const char *kPro = "Varnel Pro";
inline constexpr const char *kProPitch = " — E2E groups, no cloud. Invite-only.";
inline constexpr const char *kNameFallback = "Varnel";

// Pickers.
inline constexpr UiText kStatus{"Status", "Статус", "Статус"};
inline constexpr UiText kEnterText{"Enter your text…", "Введите свой текст…", "Введіть свій текст…"};
inline constexpr UiText kDescription{"Description", "Описание", "Опис"};
inline constexpr UiText kAddDescription{"Add description…", "Добавить описание…", "Додати опис…"};
inline constexpr UiText kBalloon{"Show Birthday Balloon", "Показать шарик «С днём рождения»",
                                 "Показати кульку «З днем народження»"};
using common_text::kCancel;
inline constexpr UiText kResetXStatus{"Reset X-status", "Сбросить X-статус", "Скинути X-статус"};
inline constexpr UiText kNoIcon{"No icon", "Без иконки", "Без іконки"};
inline constexpr const char *kOk = "OK";
inline constexpr const char *kDismiss = "Dismiss";

} // namespace roster_text

} // namespace varnel::ui
