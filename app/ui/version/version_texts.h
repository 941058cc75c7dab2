#pragma once
// The texts of the version badge in the three interface languages.

#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui {

inline constexpr UiText kCheckForUpdatesText{"Check for updates", "Проверить обновления", "Перевірити оновлення"};

} // namespace varnel::ui
