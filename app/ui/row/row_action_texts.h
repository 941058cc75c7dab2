#pragma once
// The texts of a row's actions, shared by the strip's tooltips and the actions sheet's tiles, and
// of its file chip's fetch, in the three interface languages.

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
// The file chip while its file is fetched, and before the reason of a failed fetch.
inline constexpr UiText kFetchingFile{"Downloading…", "Загрузка…", "Завантаження…"};
inline constexpr UiText kCouldNotDownload{"Could not download: ", "Не удалось скачать: ", "Не вдалося завантажити: "};
inline constexpr UiText kClickAgain{"Click again to delete", "Нажмите ещё раз, чтобы удалить",
                                    "Натисніть ще раз, щоб видалити"};

} // namespace varnel::ui::row_text
