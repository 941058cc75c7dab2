#pragma once
// The texts of the desktop integration in the three interface languages.

#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::desktop_text {

// What assistive tools read for the taskbar button's unread badge.
inline constexpr UiPlural kUnreadBadge{{"%1 unread", "%1 unread"},
                                       {"%1 непрочитанное", "%1 непрочитанных", "%1 непрочитанных"},
                                       {"%1 непрочитане", "%1 непрочитані", "%1 непрочитаних"}};

} // namespace varnel::ui::desktop_text
