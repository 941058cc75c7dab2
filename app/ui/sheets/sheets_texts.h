#pragma once
// The texts of the safety-number panel, the key-change banner, the forward dialog and the group
// members sheet in the three interface languages.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::sheets_text {

// Safety number and key change.
inline constexpr const UiText &kVerifyKey = common_text::kVerifyE2eKey;
inline constexpr UiText kCompareHint{"compare on both devices", "сверьте на обоих устройствах",
                                     "звірте на обох пристроях"};
// Both sides compute one number from the two keys, so both see the same one: comparing it is the
// check.
inline constexpr UiText kExplanation{
    "You and your peer see the same number: it is made from both of your keys. Compare it out-of-band (call, in "
    "person, another channel): read it to each other. If the numbers differ, someone is in the middle (MITM) — stop "
    "chatting.",
    "Вы и собеседник видите одно и то же число: оно составлено из ключей вас обоих. Сверьте его вне канала (звонок, "
    "лично, другой канал): прочитайте его друг другу. Если числа не совпадают, между вами кто-то есть (MITM) — "
    "прекратите переписку.",
    "Ви і співрозмовник бачите одне й те саме число: його складено з ключів вас обох. Звірте його поза каналом "
    "(дзвінок, особисто, інший канал): прочитайте його одне одному. Якщо числа не збігаються, між вами хтось є (MITM) "
    "— припиніть листування."};

// Forwarding.
inline constexpr UiText kForwardTo{"Forward to", "Переслать", "Переслати"};
using common_text::kMessage;
inline constexpr UiText kAddComment{"Add a comment…", "Добавить комментарий…", "Додати коментар…"};
using common_text::kCancel;
using common_text::kSavedMessages;
inline constexpr UiText kGroupChat{"Group chat", "Групповой чат", "Груповий чат"};
inline constexpr UiText kDirectMessage{"Direct message", "Личные сообщения", "Особисті повідомлення"};
inline constexpr UiText kNoTargets{"No other conversations to forward to.", "Нет других чатов для пересылки.",
                                   "Немає інших чатів для пересилання."};
using common_text::kOk;
inline constexpr UiText kMessageDeleted{"Message deleted", "Сообщение удалено", "Повідомлення видалено"};
inline constexpr UiText kVoiceMessage{"Voice message", "Голосовое сообщение", "Голосове повідомлення"};
inline constexpr UiText kPhoto{"Photo", "Фото", "Фото"};
// A message of several photos and no text.
inline constexpr UiPlural kPhotos{
    {"%1 photo", "%1 photos"}, {"%1 фото", "%1 фото", "%1 фото"}, {"%1 фото", "%1 фото", "%1 фото"}};
using common_text::kNudge;
inline constexpr UiText kAttachment{"Attachment", "Вложение", "Вкладення"};
inline constexpr UiText kEllipsis{"…", "…", "…"};
// The saved-messages avatar's letter, the same in every language.
inline constexpr char kSavedInitial[] = "S";

// Group members.
inline constexpr char kYouSuffix[] = " (you)";
inline constexpr char kGroupPrefix[] = "# ";

} // namespace varnel::ui::sheets_text
