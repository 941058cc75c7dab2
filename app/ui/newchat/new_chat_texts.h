/*
 * Holds the dialog's own texts, while the word for cancelling comes from the common ones.
 */
#pragma once
// The texts of the new-chat dialog in the three interface languages.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::new_chat_text {

// The strings are matched to languages by position: English, Russian, Ukrainian. A new entry has
// to keep that order.
inline constexpr UiText kTitle{"NEW CHAT", "НОВЫЙ ЧАТ", "НОВИЙ ЧАТ"};
inline constexpr UiText kHint{"Search or enter a name", "Найти или ввести имя", "Знайти або ввести ім'я"};
inline constexpr UiText kNoMatches{"No matching users", "Никого не найдено", "Нікого не знайдено"};
using common_text::kCancel;
inline constexpr UiText kStart{"Start", "Начать", "Почати"};
inline constexpr UiText kInvalidAddress{"That is not a valid address", "Это не похоже на адрес",
                                        "Це не схоже на адресу"};

} // namespace varnel::ui::new_chat_text
