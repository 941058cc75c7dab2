#pragma once
// The texts of the desktop integration in the three interface languages.

#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::desktop_text {

// The tray menu's items; "%1": the product's name.
inline constexpr UiText kShowApp{"Show %1", "Показать %1", "Показати %1"};
inline constexpr UiText kQuitApp{"Quit %1", "Выйти из %1", "Вийти з %1"};

// What assistive tools read for the taskbar button's unread badge.
inline constexpr UiPlural kUnreadBadge{{"%1 unread", "%1 unread"},
                                       {"%1 непрочитанное", "%1 непрочитанных", "%1 непрочитанных"},
                                       {"%1 непрочитане", "%1 непрочитані", "%1 непрочитаних"}};

} // namespace varnel::ui::desktop_text
