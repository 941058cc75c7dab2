#pragma once
// The texts of message bodies in the three interface languages.

#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::message_text {

inline constexpr UiText kCopy{"Copy", "Копировать", "Копіювати"};
inline constexpr UiText kSelectAll{"Select all", "Выделить всё", "Виділити все"};

} // namespace varnel::ui::message_text
