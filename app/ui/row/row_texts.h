#pragma once
// The texts of message rows (their actions, file chips, heads, dividers, call chips and reactions)
// in the three interface languages.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::row_text {

inline constexpr UiText kReact{"React", "Реакция", "Реакція"};
inline constexpr UiText kMoreReactions{"More reactions", "Ещё реакции", "Ще реакції"};
using common_text::kCopy;
using common_text::kForward;
using common_text::kMore;
using common_text::kReply;
inline constexpr UiText kEdit{"Edit", "Изменить", "Редагувати"};
using common_text::kDelete;
// The file chip while its file is fetched, and before the reason of a failed fetch.
inline constexpr UiText kFetchingFile{"Downloading…", "Загрузка…", "Завантаження…"};
inline constexpr UiText kCouldNotDownload{"Could not download: ", "Не удалось скачать: ", "Не вдалося завантажити: "};
inline constexpr UiText kClickAgain{"Click again to delete", "Нажмите ещё раз, чтобы удалить",
                                    "Натисніть ще раз, щоб видалити"};
// Delete on a row of several pictures, which takes them all.
inline constexpr UiText kDeleteAlbum{"Delete album", "Удалить альбом", "Видалити альбом"};
inline constexpr UiText kClickAgainAlbum{"Click again to delete all its pictures",
                                         "Нажмите ещё раз, чтобы удалить все снимки альбома",
                                         "Натисніть ще раз, щоб видалити всі знімки альбому"};

using common_text::kBusy;
using common_text::kCanceled;
using common_text::kDeclined;
using common_text::kIncoming;
using common_text::kMissed;
using common_text::kNewMessages;
using common_text::kNoAnswer;
using common_text::kOutgoing;
using common_text::kYou;
inline constexpr UiText kAddReaction{"Add reaction", "Добавить реакцию", "Додати реакцію"};
inline constexpr UiText kNudgeOwn{"You sent a nudge", "Вы отправили толчок", "Ви надіслали підштовхування"};
inline constexpr const UiText &kNudgePeer = common_text::kNudgedYou;
inline constexpr UiText kNotEncrypted{"not encrypted", "не зашифровано", "не зашифровано"};

} // namespace varnel::ui::row_text
