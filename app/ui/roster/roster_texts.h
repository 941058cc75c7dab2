/*
 * Supplies the wording the roster's widgets show or speak, as constants with no logic. Each UiText
 * lists English, Russian and Ukrainian in that order, and a swapped pair still compiles but shows
 * the wrong language. Wording shared with other parts of the interface is brought in from
 * common_text by using-declarations, or by references where the roster uses another name, so
 * editing it at its source changes it here too. Several entries are fragments whose leading or
 * trailing spaces are part of the text. Plain const char pointers carry a single wording for every
 * language.
 */
#pragma once
// The roster's texts in the three interface languages, and the few shown in English only.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/status_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui {

namespace roster_text {

// Conversation rows.
using common_text::kSavedMessages;
// The trailing space separates the sign from the name that follows, so trimming it would run them
// together.
inline constexpr UiText kGroupPrefix{"# ", "# ", "# "};
inline constexpr UiText kTyping{"typing", "печатает", "друкує"};
inline constexpr UiText kOffline{"offline", "не в сети", "офлайн"};
// A reference, not a copy: the text lives in kStatusOnline, and rewording it there changes this
// one as well.
inline constexpr const UiText &kOnline = kStatusOnline;
using common_text::kGoWhenConnected;
using common_text::kNotConnected;
using common_text::kWriteNote;
inline constexpr UiText kSentNudge{"You: sent a nudge", "Вы: толкнули", "Ви: підштовхнули"};
// Starts with a space because the name of whoever nudged goes in front, unlike kSentNudge, which
// already carries its own subject and stands alone.
inline constexpr UiText kNudgedChat{" nudged the chat", " толкнул чат", " підштовхнув чат"};
using common_text::kNudgedYou;
inline constexpr const UiText &kYou = common_text::kYouSaid;
inline constexpr UiText kForwarded{"↪ ", "↪ ", "↪ "};

// Tree.
inline constexpr UiText kUnread{"Unread", "Непрочитанные", "Непрочитані"};
using common_text::kFriends;
inline constexpr UiText kGroups{"Groups", "Группы", "Групи"};
inline constexpr UiText kNoConversations{"No conversations yet", "Пока нет разговоров", "Поки немає розмов"};
// What a screen reader hears: the list, a row's unread count, a group's size ("%1": the count).
inline constexpr UiText kConversations{"Conversations", "Разговоры", "Розмови"};
using common_text::kUnreadCount;
// English has two forms, Russian and Ukrainian three: for one, for few and for many. In Russian 1
// and 21 take the first, 3 and 22 the second, 5 and 11 the third, so the forms must keep this
// order, and each must keep its %1 or the count disappears from the text.
inline constexpr UiPlural kGroupSize{{"%1 conversation", "%1 conversations"},
                                     {"%1 разговор", "%1 разговора", "%1 разговоров"},
                                     {"%1 розмова", "%1 розмови", "%1 розмов"}};

// Panel.
using common_text::kDarkMode;
using common_text::kLightMode;
inline constexpr UiText kShowNavigation{"Show navigation", "Показать навигацию", "Показати навігацію"};
inline constexpr UiText kCommandPalette{"Command palette", "Командная палитра", "Палітра команд"};
// Takes its text from the search wording in common_text under a more general name, so a change
// made there for search shows up here too.
inline constexpr const UiText &kComingSoon = common_text::kSearchComingSoon;
// Each view's search field and the action of its header's glyph button.
inline constexpr UiText kSearchChats{"Search chats…", "Поиск в чатах…", "Пошук у чатах…"};
// The ellipsis is the single character U+2026, not three full stops; keep it so when adding a
// field, or the placeholders will differ in width and look.
inline constexpr UiText kSearchCalls{"Search calls…", "Поиск звонков…", "Пошук дзвінків…"};
inline constexpr UiText kSearchRooms{"Search rooms…", "Поиск в комнатах…", "Пошук у кімнатах…"};
inline constexpr UiText kSearchMail{"Search mail…", "Поиск в почте…", "Пошук у пошті…"};
inline constexpr UiText kSearchNotes{"Search notes…", "Поиск в заметках…", "Пошук у нотатках…"};
inline constexpr UiText kSearchCalendar{"Search calendar…", "Поиск в календаре…", "Пошук у календарі…"};
inline constexpr UiText kSearchReminders{"Search reminders…", "Поиск в напоминаниях…", "Пошук у нагадуваннях…"};
inline constexpr UiText kSearchAgentMail{"Search Agent's Mail…", "Поиск в почте агента…", "Пошук у пошті агента…"};
inline constexpr UiText kSearchEverything{"Search everything…", "Поиск везде…", "Пошук скрізь…"};
inline constexpr UiText kSearchContacts{"Search contacts…", "Поиск в контактах…", "Пошук у контактах…"};
using common_text::kNewChat;
using common_text::kSearch;
inline constexpr UiText kNewRoom{"New room", "Новая комната", "Нова кімната"};
inline constexpr UiText kNewMail{"New mail", "Новое письмо", "Новий лист"};
inline constexpr UiText kNewNote{"New note", "Новая заметка", "Нова нотатка"};
inline constexpr UiText kNewEvent{"New event", "Новое событие", "Нова подія"};
inline constexpr UiText kNewReminder{"New reminder", "Новое напоминание", "Нове нагадування"};
inline constexpr UiText kAddContact{"Add contact", "Добавить контакт", "Додати контакт"};

// Footer.
inline constexpr UiText kSetStatus{"Set a status", "Укажите статус", "Вкажіть статус"};
// A prefix that needs a status name after it, whereas kXStatusNotSet below is a whole phrase with
// nothing to append.
inline constexpr UiText kStatusPrefix{"Status: ", "Статус: ", "Статус: "};
using common_text::kBirthday;
using common_text::kXStatus;
inline constexpr UiText kXStatusNotSet{"X-status: not set", "X-статус: не установлен", "X-статус: не встановлено"};
// One literal per language, parted by commas. Dropping a comma would still compile: adjacent
// literals join, so two languages would merge into one entry and the later ones would move up.
inline constexpr UiText kDiskFull{
    "The disk is full: new messages wait on the server until there is room to save them.",
    "Диск заполнен: новые сообщения ждут на сервере, пока не освободится место для их сохранения.",
    "Диск заповнений: нові повідомлення чекають на сервері, доки не звільниться місце для їх збереження."};
inline constexpr UiText kCouldNotReach{"Couldn't reach the server", "Не удалось связаться с сервером",
                                       "Не вдалося зв'язатися з сервером"};
// After kCouldNotReach, on the same link.
inline constexpr UiText kRetry{" — retry", " — повторить", " — повторити"};
inline constexpr const char *kAd = "Ad";
inline constexpr const char *kPro = "Varnel Pro";
// Begins with a spaced dash so that it reads on from kPro: "Varnel Pro — E2E groups, no cloud.
// Invite-only." The dash lies outside ASCII and takes three bytes in UTF-8, so decode the text as
// UTF-8; QString::fromLatin1 would turn it into three wrong characters.
inline constexpr const char *kProPitch = " — E2E groups, no cloud. Invite-only.";
inline constexpr const char *kNameFallback = "Varnel";

// Pickers.
inline constexpr UiText kStatus{"Status", "Статус", "Статус"};
inline constexpr UiText kEnterText{"Enter your text…", "Введите свой текст…", "Введіть свій текст…"};
inline constexpr UiText kDescription{"Description", "Описание", "Опис"};
inline constexpr UiText kAddDescription{"Add description…", "Добавить описание…", "Додати опис…"};
// The Russian and Ukrainian texts carry their own quotation marks around the greeting, so a caller
// should not add any.
inline constexpr UiText kBalloon{"Show Birthday Balloon", "Показать шарик «С днём рождения»",
                                 "Показати кульку «З днем народження»"};
using common_text::kCancel;
inline constexpr UiText kResetXStatus{"Reset X-status", "Сбросить X-статус", "Скинути X-статус"};
inline constexpr UiText kNoIcon{"No icon", "Без иконки", "Без іконки"};
// A bare pointer, unlike the UiText entries around it, so it is used directly with no language to
// choose.
inline constexpr const char *kOk = "OK";
inline constexpr const char *kDismiss = "Dismiss";

} // namespace roster_text

} // namespace varnel::ui
