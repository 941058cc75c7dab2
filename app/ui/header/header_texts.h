#pragma once
// The texts of the chat header and its search panel in the three interface languages.

#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::header_text {

inline constexpr UiText kCloseChat{"Close chat", "Закрыть чат", "Закрити чат"};
inline constexpr UiText kNudge{"Nudge", "Толкнуть", "Підштовхнути"};
inline constexpr UiText kMembers{"Members", "Участники", "Учасники"};
inline constexpr UiText kSearch{"Search", "Поиск", "Пошук"};
inline constexpr UiText kCall{"Call", "Позвонить", "Зателефонувати"};
inline constexpr UiText kMore{"More", "Ещё", "Ще"};
inline constexpr UiText kMessageCount{" msgs", " сообщ.", " повід."};
inline constexpr UiText kHint{"Search messages", "Поиск по сообщениям", "Пошук у повідомленнях"};
inline constexpr UiText kNoMessages{"No messages", "Нет сообщений", "Немає повідомлень"};
inline constexpr UiText kYou{"You: ", "Вы: ", "Ви: "};
inline constexpr UiText kOlder{"Older match", "Предыдущее совпадение", "Попередній збіг"};
inline constexpr UiText kNewer{"Newer match", "Следующее совпадение", "Наступний збіг"};

} // namespace varnel::ui::header_text
