#pragma once
// The texts of the chat header and its search panel in the three interface languages.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::header_text {

inline constexpr UiText kCloseChat{"Close chat", "Закрыть чат", "Закрити чат"};
using common_text::kNudge;
inline constexpr UiText kMembers{"Members", "Участники", "Учасники"};
using common_text::kCall;
using common_text::kGoWhenConnected;
using common_text::kMore;
using common_text::kSearch;
// A group's subtitle: how many messages it holds.
inline constexpr UiPlural kMessageCount{{"%1 msg", "%1 msgs"},
                                        {"%1 сообщение", "%1 сообщения", "%1 сообщений"},
                                        {"%1 повідомлення", "%1 повідомлення", "%1 повідомлень"}};
inline constexpr UiText kHint{"Search messages", "Поиск по сообщениям", "Пошук у повідомленнях"};
inline constexpr UiText kNoMessages{"No messages", "Нет сообщений", "Немає повідомлень"};
inline constexpr const UiText &kYou = common_text::kYouSaid;
inline constexpr UiText kOlder{"Older match", "Предыдущее совпадение", "Попередній збіг"};
inline constexpr UiText kNewer{"Newer match", "Следующее совпадение", "Наступний збіг"};

} // namespace varnel::ui::header_text
