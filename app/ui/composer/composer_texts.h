/*
 * Holds the composer's wording as UiText constants with three slots, in the order English,
 * Russian, Ukrainian. Position alone ties a text to its language, so a swapped pair still compiles
 * and shows up only on screen. Code picks a slot with in(language), as
 * KavAttachController::failureNotice() does. Some constants are whole labels, while others are
 * pieces to be joined to a name or a list and carry their own space at the joining end. Being
 * inline, a constant stays one object however many source files include it.
 */
#pragma once
// The composer's own interface texts in the three languages.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::composer_text {

using common_text::kWriteNote;
inline constexpr UiText kEditHint{"Edit message…", "Изменить сообщение…", "Редагувати повідомлення…"};
// The trailing space belongs to the text, so that a name can follow directly; a translation has to
// keep it.
inline constexpr UiText kMessageTo{"Message ", "Сообщение для ", "Повідомлення для "};
inline constexpr UiText kReplyTo{"Reply to ", "Ответ для ", "Відповідь для "};
inline constexpr UiText kEditing{"Editing message", "Редактирование", "Редагування"};
inline constexpr UiText kReplyingSelf{"Replying to yourself", "Ответ себе", "Відповідь собі"};
// Differs from kReplyTo in English only; the Russian and Ukrainian texts are the same in both, so
// a change of wording there usually concerns the two together.
inline constexpr UiText kReplyingTo{"Replying to ", "Ответ для ", "Відповідь для "};
inline constexpr UiText kAttach{"Attach", "Вложение", "Вкладення"};
inline constexpr UiText kEmoji{"Emoji", "Смайлы", "Смайли"};
inline constexpr UiText kEncrypted{"Encrypted", "Шифрование", "Шифрування"};
inline constexpr UiText kMention{"Mention", "Упоминание", "Згадка"};
inline constexpr UiText kVoiceMessage{"Voice message", "Voice message", "Voice message"};
inline constexpr UiText kImage{"Image", "Image", "Image"};
inline constexpr UiText kFile{"File", "File", "File"};
// The capitals are part of the text, so code that shows it need not change the case.
inline constexpr UiText kSmileys{"SMILEYS", "СМАЙЛЫ", "СМАЙЛИ"};
inline constexpr UiText kSmileyHint{"Click a smiley to insert it into the message",
                                    "Кликните смайл, чтобы вставить в сообщение",
                                    "Клацніть смайл, щоб вставити в повідомлення"};
inline constexpr UiText kDax{"DAX", "DAX", "DAX"};
inline constexpr UiText kMicDenied{"Microphone permission denied", "Нет доступа к микрофону",
                                   "Немає доступу до мікрофона"};
inline constexpr UiText kCannotRecord{"Could not start recording", "Не удалось начать запись",
                                      "Не вдалося почати запис"};
using common_text::kCancel;
inline constexpr UiText kAttachHint{"Enter to send · Shift+Enter for new line · Esc to cancel",
                                    "Enter to send · Shift+Enter for new line · Esc to cancel",
                                    "Enter to send · Shift+Enter for new line · Esc to cancel"};
inline constexpr UiText kVideo{"Video", "Video", "Video"};
inline constexpr UiText kRemove{"Remove", "Убрать", "Прибрати"};
inline constexpr UiText kAddCaption{"Add a caption…", "Добавить подпись…", "Додати підпис…"};

// Opens the notice built by failureNotice(), which puts the list of failed files straight after
// the space.
inline constexpr UiText kNotSent{"Not sent: ", "Не отправлено: ", "Не надіслано: "};
// Starts with a space because it is added directly to a file name: "a.pdf" becomes "a.pdf (cannot
// be read)". kTooLarge works the same way.
inline constexpr UiText kUnreadable{" (cannot be read)", " (не удалось прочитать)", " (не вдалося прочитати)"};
inline constexpr UiText kTooLarge{" (larger than the upload limit)", " (больше допустимого размера)",
                                  " (більше допустимого розміру)"};
inline constexpr UiText kClipboard{"Clipboard", "Буфер обмена", "Буфер обміну"};
inline constexpr UiText kMessagePreview{"Message Preview", "Предпросмотр сообщения", "Попередній перегляд"};
inline constexpr UiText kDropToAttach{"Drop to attach", "Отпустите для вложения", "Відпустіть, щоб вкласти"};
inline constexpr UiText kMessageNotSent{"Message not sent", "Сообщение не отправлено", "Повідомлення не надіслано"};
// The "it" here is the message, so the sentence needs something before it that names the message,
// as kMessageNotSent does. The same holds for kCouldNotSave.
inline constexpr UiText kNoRoomToSave{
    "There is no room left on the disk to save it. Free some space and send it again.",
    "На диске не осталось места, чтобы его сохранить. Освободите место и отправьте снова.",
    "На диску не залишилося місця, щоб його зберегти. Звільніть місце та надішліть знову."};
inline constexpr UiText kCouldNotSave{"It could not be saved. Send it again.",
                                      "Не удалось его сохранить. Отправьте снова.",
                                      "Не вдалося його зберегти. Надішліть знову."};
inline constexpr UiText kAddCaptionFirst{"Add a caption before sending", "Добавьте подпись перед отправкой",
                                         "Додайте підпис перед надсиланням"};
// What a screen reader calls the send button: it sends, or saves a correction.
inline constexpr UiText kSend{"Send", "Отправить", "Надіслати"};
inline constexpr UiText kSaveCorrection{"Save changes", "Сохранить изменения", "Зберегти зміни"};

} // namespace varnel::ui::composer_text
