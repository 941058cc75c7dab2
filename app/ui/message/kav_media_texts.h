/*
 * Holds the picture viewer's strings as header constants, each listing English, Russian and
 * Ukrainian in that order. Words shared with other controls are references to common_text entries,
 * so a change there shows in the viewer too.
 */
#pragma once
// The texts of the conversation's pictures: the full-window viewer's buttons and toasts.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui {

inline const UiText kLightboxBarrier{"Close image viewer", "Закрыть просмотр", "Закрити перегляд"};
inline const UiText kLightboxDownload{"Download", "Скачать", "Завантажити"};
// Binds to the shared object instead of copying it; constexpr here needs only an object with
// static storage, not a constexpr UiText.
inline constexpr const UiText &kLightboxForward = common_text::kForward;
inline constexpr const UiText &kLightboxReply = common_text::kReply;
inline constexpr const UiText &kLightboxClose = common_text::kClose;
inline const UiText kLightboxZoomOut{"Zoom out", "Уменьшить", "Зменшити"};
inline const UiText kLightboxZoomIn{"Zoom in", "Увеличить", "Збільшити"};
inline const UiText kLightboxRotate{"Rotate", "Повернуть", "Повернути"};
inline constexpr const UiText &kLightboxReset = common_text::kReset;
inline const UiText kLightboxSaved{"Image saved.", "Изображение сохранено.", "Зображення збережено."};
inline const UiText kLightboxSaveFailed{"Could not save image.", "Не удалось сохранить изображение.",
                                        "Не вдалося зберегти зображення."};

} // namespace varnel::ui
