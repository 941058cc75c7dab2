#pragma once
// The texts of the conversation's pictures: the full-window viewer's buttons and toasts.

#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui {

inline const UiText kLightboxBarrier{"Close image viewer", "Закрыть просмотр", "Закрити перегляд"};
inline const UiText kLightboxDownload{"Download", "Скачать", "Завантажити"};
inline const UiText kLightboxForward{"Forward", "Переслать", "Переслати"};
inline const UiText kLightboxReply{"Reply", "Ответить", "Відповісти"};
inline const UiText kLightboxClose{"Close", "Закрыть", "Закрити"};
inline const UiText kLightboxZoomOut{"Zoom out", "Уменьшить", "Зменшити"};
inline const UiText kLightboxZoomIn{"Zoom in", "Увеличить", "Збільшити"};
inline const UiText kLightboxRotate{"Rotate", "Повернуть", "Повернути"};
inline const UiText kLightboxReset{"Reset", "Сбросить", "Скинути"};
inline const UiText kLightboxSaved{"Image saved.", "Изображение сохранено.", "Зображення збережено."};
inline const UiText kLightboxSaveFailed{"Could not save image.", "Не удалось сохранить изображение.",
                                        "Не вдалося зберегти зображення."};

} // namespace varnel::ui
