#pragma once
// The texts of the in-window notification cards in the three interface languages.

#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::notification_text {

// The chip over a stack of cards that dismisses them all.
inline constexpr UiText kHideAll{"Hide all", "Скрыть все", "Сховати все"};

} // namespace varnel::ui::notification_text
