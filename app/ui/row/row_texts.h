#pragma once
// The texts of message rows (their actions, file chips, heads, dividers, call chips and reactions)
// in the three interface languages.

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

inline constexpr UiText kOutgoing{"Outgoing", "Исходящий", "Вихідний"};
inline constexpr UiText kIncoming{"Incoming", "Входящий", "Вхідний"};
inline constexpr UiText kNewMessages{"New messages", "Новые сообщения", "Нові повідомлення"};
using common_text::kYou;
inline constexpr UiText kAddReaction{"Add reaction", "Добавить реакцию", "Додати реакцію"};
inline constexpr UiText kNudgeOwn{"You sent a nudge", "Вы отправили толчок", "Ви надіслали підштовхування"};
inline constexpr UiText kNudgePeer{" nudged you", " толкнул вас", " підштовхнув вас"};
inline constexpr UiText kWaitingBefore{"Waiting for ", "Ожидание, пока ", "Очікування, поки "};
inline constexpr UiText kWaitingAfter{" to update Varnel", " обновит Varnel", " оновить Varnel"};
inline constexpr UiText kNotEncrypted{"not encrypted", "не зашифровано", "не зашифровано"};

} // namespace varnel::ui::row_text
