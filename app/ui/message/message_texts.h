#pragma once
// The texts of message bodies in the three interface languages.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::message_text {

using common_text::kCopy;
inline constexpr UiText kSelectAll{"Select all", "Выделить всё", "Виділити все"};
// What stands in for an encrypted body that this device cannot show yet, or at all.
inline constexpr UiText kNotForThisDevice{"Sent before this device was linked",
                                          "Отправлено до привязки этого устройства",
                                          "Надіслано до прив'язки цього пристрою"};
inline constexpr UiText kDecryptFailed{"Could not decrypt this message", "Не удалось расшифровать это сообщение",
                                       "Не вдалося розшифрувати це повідомлення"};
inline constexpr UiText kDecrypting{"Decrypting…", "Расшифровка…", "Розшифрування…"};

} // namespace varnel::ui::message_text
