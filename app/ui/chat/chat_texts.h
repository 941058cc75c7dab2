#pragma once
// The texts of the chat pane, its message list and its base row in the three interface languages.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::chat_text {

inline constexpr UiText kToday{"Today", "Сегодня", "Сьогодні"};
inline constexpr UiText kYesterday{"Yesterday", "Вчера", "Вчора"};
inline constexpr UiText kNoMessages{"No messages yet", "Сообщений пока нет", "Повідомлень поки немає"};
inline constexpr UiText kHistoryNote{
    "History on a new device only covers what it received after it was linked.",
    "История на новом устройстве охватывает только то, что оно получило после привязки.",
    "Історія на новому пристрої охоплює лише те, що воно отримало після прив'язки."};
inline constexpr UiText kCopied{"Copied to clipboard", "Скопировано в буфер обмена", "Скопійовано в буфер обміну"};
using common_text::kNewMessages;
using common_text::kSavedMessages;
inline constexpr UiText kEdited{"edited", "изменено", "змінено"};
inline constexpr UiText kNudgeOut{"You sent a nudge", "Вы отправили встряску", "Ви надіслали струс"};
inline constexpr UiText kNudgeIn{" sent a nudge", " отправляет встряску", " надсилає струс"};
using common_text::kCopy;
using common_text::kReply;
inline constexpr UiText kEdit{"Edit", "Изменить", "Змінити"};
using common_text::kDelete;
using common_text::kRetry;
// What a screen reader hears: the list, and the delivery of an own message.
inline constexpr const UiText &kMessageList = common_text::kMessages;
inline constexpr UiText kJumpToLatest{"Jump to latest messages", "К последним сообщениям", "До останніх повідомлень"};
using common_text::kYou;
inline constexpr UiText kSending{"Sending", "Отправляется", "Надсилається"};
inline constexpr UiText kSent{"Sent", "Отправлено", "Надіслано"};
inline constexpr UiText kSeen{"Seen", "Прочитано", "Прочитано"};
inline constexpr UiText kNotSent{"Not sent", "Не отправлено", "Не надіслано"};
// The waiting clock's text goes around the peer's name.
inline constexpr UiText kWaitingBefore{"Waiting for ", "Ожидание, пока ", "Очікування, поки "};
inline constexpr UiText kWaitingAfter{" to update Varnel", " обновит Varnel", " оновить Varnel"};

} // namespace varnel::ui::chat_text
