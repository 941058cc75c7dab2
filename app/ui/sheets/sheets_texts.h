#pragma once
// The texts of the safety-number panel, the key-change banner, the forward dialog and the group
// members sheet in the three interface languages.

#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::sheets_text {

// Safety number and key change.
inline constexpr UiText kVerifyKey{"Verify E2E key", "Проверить ключ E2E", "Перевірити ключ E2E"};
inline constexpr UiText kCompareHint{"compare on both devices", "сверьте на обоих устройствах",
                                     "звірте на обох пристроях"};
inline constexpr UiText kExplanation{
    "Each user has their own key, so the two fingerprints differ — that is expected. Compare out-of-band (call, in "
    "person, another channel): confirm your peer reads your fingerprint and you read theirs. If they differ from what "
    "the other side sees, a MITM is present — stop chatting.",
    "У каждого свой ключ, поэтому отпечатки разные — так и должно быть. Сверьте вне канала (звонок, лично, другой "
    "канал): пусть собеседник прочитает ваш отпечаток, а вы — его. Если значения не совпадают с тем, что видит другая "
    "сторона, это MITM — прекратите переписку.",
    "У кожного свій ключ, тож відбитки різні — так і має бути. Звірте поза каналом (дзвінок, особисто, інший канал): "
    "нехай співрозмовник прочитає ваш відбиток, а ви — його. Якщо значення не збігаються з тим, що бачить інша "
    "сторона, це MITM — припиніть листування."};

// Forwarding.
inline constexpr UiText kForwardTo{"Forward to", "Переслать", "Переслати"};
inline constexpr UiText kMessage{"Message", "Сообщение", "Повідомлення"};
inline constexpr UiText kAddComment{"Add a comment…", "Добавить комментарий…", "Додати коментар…"};
inline constexpr UiText kCancel{"Cancel", "Отмена", "Скасувати"};
inline constexpr UiText kSavedMessages{"Saved messages", "Избранное", "Збережене"};
inline constexpr UiText kGroupChat{"Group chat", "Групповой чат", "Груповий чат"};
inline constexpr UiText kDirectMessage{"Direct message", "Личные сообщения", "Особисті повідомлення"};
inline constexpr UiText kNoTargets{"No other conversations to forward to.", "Нет других чатов для пересылки.",
                                   "Немає інших чатів для пересилання."};
inline constexpr UiText kOk{"OK", "OK", "OK"};
inline constexpr UiText kMessageDeleted{"Message deleted", "Сообщение удалено", "Повідомлення видалено"};
inline constexpr UiText kVoiceMessage{"Voice message", "Голосовое сообщение", "Голосове повідомлення"};
inline constexpr UiText kPhoto{"Photo", "Фото", "Фото"};
// After the count: "3 photos".
inline constexpr UiText kPhotosSuffix{" photos", " фото", " фото"};
inline constexpr UiText kNudge{"Nudge", "Толкнуть", "Підштовхнути"};
inline constexpr UiText kAttachment{"Attachment", "Вложение", "Вкладення"};
inline constexpr UiText kEllipsis{"…", "…", "…"};
// The saved-messages avatar's letter, the same in every language.
inline constexpr char kSavedInitial[] = "S";

// Group members.
inline constexpr char kYouSuffix[] = " (you)";
inline constexpr char kGroupPrefix[] = "# ";

} // namespace varnel::ui::sheets_text
