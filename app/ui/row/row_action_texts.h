#pragma once
// The texts of a row's actions, shared by the strip's tooltips and the actions sheet's tiles, and
// of its file chip's fetch, in the three interface languages.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::row_text {

inline constexpr UiText kReact{"React", "Реакция", "Реакція"};
inline constexpr UiText kMoreReactions{"More reactions", "Ещё реакции", "Ще реакції"};
using common_text::kReply;
inline constexpr UiText kMore{"More", "Ещё", "Ще"};
inline constexpr UiText kForward{"Forward", "Переслать", "Переслати"};
using common_text::kCopy;
inline constexpr UiText kEdit{"Edit", "Изменить", "Редагувати"};
using common_text::kDelete;
// The file chip while its file is fetched, and before the reason of a failed fetch.
inline constexpr UiText kFetchingFile{"Downloading…", "Загрузка…", "Завантаження…"};
inline constexpr UiText kCouldNotDownload{"Could not download: ", "Не удалось скачать: ", "Не вдалося завантажити: "};
inline constexpr UiText kClickAgain{"Click again to delete", "Нажмите ещё раз, чтобы удалить",
                                    "Натисніть ще раз, щоб видалити"};

} // namespace varnel::ui::row_text
