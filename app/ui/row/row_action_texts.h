#pragma once
// The texts of a row's actions, shared by the strip's tooltips and the actions sheet's tiles, in
// the three interface languages.

#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::row_text {

inline constexpr UiText kReact{"React", "Реакция", "Реакція"};
inline constexpr UiText kMoreReactions{"More reactions", "Ещё реакции", "Ще реакції"};
inline constexpr UiText kReply{"Reply", "Ответить", "Відповісти"};
inline constexpr UiText kMore{"More", "Ещё", "Ще"};
inline constexpr UiText kForward{"Forward", "Переслать", "Переслати"};
inline constexpr UiText kCopy{"Copy", "Копировать", "Копіювати"};
inline constexpr UiText kEdit{"Edit", "Изменить", "Редагувати"};
inline constexpr UiText kDelete{"Delete", "Удалить", "Видалити"};
inline constexpr UiText kClickAgain{"Click again to delete", "Нажмите ещё раз, чтобы удалить",
                                    "Натисніть ще раз, щоб видалити"};

} // namespace varnel::ui::row_text
