/*
 * Each text is a constant holding its English, Russian and Ukrainian wording in that order, and
 * the reader picks one by language. Wording shared with other screens comes from common_text by
 * using-declaration or reference, so a change there shows here too.
 */
#pragma once
// The texts of the recovery-phrase dialogs in the three interface languages.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::recovery_text {

inline constexpr UiText kBackupTitle{"Save your recovery code", "Сохраните код восстановления",
                                     "Збережіть код відновлення"};
// Neighbouring literals join into one string, so only the commas part the languages: each wording
// here is two pieces, and a comma lost between two languages would run them together.
inline constexpr UiText kBackupExplanation{
    "This code is the only way to restore your account on a new device if you lose this one. Write it down and "
    "keep it somewhere safe — we can't recover it for you.",
    "Этот код — единственный способ восстановить аккаунт на новом устройстве, если вы потеряете это. Запишите его "
    "и храните в надёжном месте — мы не сможем восстановить его за вас.",
    "Цей код — єдиний спосіб відновити обліковий запис на новому пристрої, якщо ви втратите цей. Запишіть його та "
    "зберігайте в надійному місці — ми не зможемо відновити його за вас."};
using common_text::kCopied;
using common_text::kCopy;
inline constexpr UiText kBackupWarning{
    "Anyone with this code can read your messages. Never share it.",
    "Любой, у кого есть этот код, сможет читать ваши сообщения. Никому его не передавайте.",
    "Будь-хто з цим кодом зможе читати ваші повідомлення. Нікому його не передавайте."};
inline constexpr UiText kBackupAction{"I saved it", "Я сохранил(а)", "Я зберіг(ла)"};
// A reference, not a copy: this title and the common text stay one object.
inline constexpr const UiText &kRestoreTitle = common_text::kRestoreFromCode;
inline constexpr UiText kRestoreExplanation{"Use this on a fresh device to decrypt this account's existing history.",
                                            "На новом устройстве — расшифровать историю существующего аккаунта.",
                                            "На новому пристрої — розшифрувати історію наявного облікового запису."};
// The same in each language, as it shows the shape of the code: two sample groups, with the
// ellipsis for the rest.
inline constexpr UiText kFieldHint{"ABCD-EFGH-…", "ABCD-EFGH-…", "ABCD-EFGH-…"};
// Gives no cause, since the dialog shows this one line for a rejected phrase, a thrown failure and
// a timeout alike.
inline constexpr UiText kRejected{"That code didn't work. Check it and try again.",
                                  "Код не подошёл. Проверьте его и попробуйте снова.",
                                  "Код не підійшов. Перевірте його та спробуйте ще раз."};
using common_text::kCancel;
inline constexpr const UiText &kConfirm = common_text::kOk;

} // namespace varnel::ui::recovery_text
