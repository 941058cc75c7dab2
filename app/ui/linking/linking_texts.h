/*
 * Holds the wording as compile-time constants, each with its strings in the order English,
 * Russian, Ukrainian; a view picks one with in(language). Swapped strings would still compile and
 * show the wrong language, so the order has to be kept by hand. Texts shared with other views are
 * not repeated but brought in from common_text, by a using declaration when the name stays and by
 * a reference when it changes. The strings hold Cyrillic letters, arrows and dashes, so the
 * compiler has to read the source as UTF-8.
 */
#pragma once
// The inline texts of the device-link views in the three languages. The scanner's picture-source
// texts are this build's own: the original scanner always had a camera.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::linking_text {

// The link-device screen.
inline constexpr UiText kHeading{"Link this device", "Привязать это устройство", "Прив'язати цей пристрій"};
// Adjacent literals are joined without a separator, so a piece that continues in the next one ends
// with its own space, and only a comma starts the next language. The text spells out a menu path
// on the other device and names the scan button below, so renaming either one means changing it
// here in all three languages.
inline constexpr UiText kInstructions{
    "On a device you're already signed in on, open Settings → Link a device → Scan a QR code, then scan this code. "
    "If that device has no camera, tap Scan below instead.",
    "На устройстве, где вы уже вошли, откройте Настройки → Привязать устройство → Сканировать QR-код и отсканируйте "
    "этот код. Если на том устройстве нет камеры, нажмите «Сканировать» ниже.",
    "На пристрої, де ви вже увійшли, відкрийте Налаштування → Прив'язати пристрій → Сканувати QR-код і відскануйте "
    "цей код. Якщо на тому пристрої немає камери, натисніть «Сканувати» нижче."};
// Asked directly above kScanButton, which is the answer to it; the two are read as a pair.
inline constexpr UiText kScanPrompt{"Other device has no camera?", "На другом устройстве нет камеры?",
                                    "На іншому пристрої немає камери?"};
inline constexpr UiText kScanButton{"Scan a QR code", "Сканировать QR-код", "Сканувати QR-код"};
// Paired in the same way with kRestoreButton.
inline constexpr UiText kRestorePrompt{"No other device to link from?", "Нет другого устройства для привязки?",
                                       "Немає іншого пристрою для прив'язки?"};
// A reference to the shared text, not a copy: an edit in common_text shows up here and in each
// other place that uses it. Wording meant for this screen alone would need a constant of its own.
inline constexpr const UiText &kRestoreButton = common_text::kRestoreFromCode;
using common_text::kSignOut;
// The link screen gives this to the QR box as its accessible name, for screen readers; it is not
// drawn as a label there.
inline constexpr UiText kWaitingForOffer{"Preparing the code…", "Готовим код…", "Готуємо код…"};

// The panel, the progress body and the dialog.
inline constexpr const UiText &kPanelHeading = common_text::kVerifyE2eKey;
using common_text::kCancel;
// Refers to the shared text under a local name, so the title follows any change of wording made
// there.
inline constexpr const UiText &kDialogTitle = common_text::kLinkDevice;
using common_text::kOk;
// Names two things at once, the preparation and the history backup that is part of it.
inline constexpr UiText kPreparing{"Preparing to link… backing up history", "Готовим привязку… сохраняем историю",
                                   "Готуємо прив'язку… зберігаємо історію"};
inline constexpr UiText kRestoring{"Restoring history…", "Восстанавливаем историю…", "Відновлюємо історію…"};
// Tells the user that closing is fine although syncing is not finished, so it fits only once the
// rest can continue at the next start.
inline constexpr UiText kDone{"Linked. You can close Varnel — syncing continues next time.",
                              "Привязано. Можно закрыть Varnel — синхронизация продолжится при следующем запуске.",
                              "Прив'язано. Можна закрити Varnel — синхронізація продовжиться наступного разу."};
// The general failure: it gives no cause and suggests another try, unlike the ones below, which
// name what went wrong.
inline constexpr UiText kFailedNone{"Linking failed — please try again.", "Не удалось привязать — попробуйте ещё раз.",
                                    "Не вдалося прив'язати — спробуйте ще раз."};
// Worded as a question, so it needs a way to accept the restore next to it.
inline constexpr UiText kFailedDecrypt{"Couldn't decrypt the backup. Restore with your recovery phrase?",
                                       "Не удалось расшифровать резервную копию. Восстановить по коду восстановления?",
                                       "Не вдалося розшифрувати резервну копію. Відновити за кодом відновлення?"};
// Says that a fresh copy is already being requested and asks nothing of the user, so it is true
// only while such a request is made.
inline constexpr UiText kFailedStale{"The server returned an older copy — requesting a fresh one.",
                                     "Сервер вернул устаревшую копию — запрашиваем свежую.",
                                     "Сервер повернув застарілу копію — запитуємо свіжу."};
// Another try would not help here, so the text leaves the recovery phrase as the only way on.
inline constexpr UiText kFailedNoBackup{
    "No backup on the server — restore is only possible with your recovery phrase.",
    "На сервере нет резервной копии — восстановление возможно только по коду восстановления.",
    "На сервері немає резервної копії — відновлення можливе лише за кодом відновлення."};
// Asks for patience without threatening a loss: closing only puts the rest off until the next
// start. kDone is the counterpart that lets the user close.
inline constexpr UiText kRunningNote{
    "Keep Varnel open to finish linking now. If you close it, we'll resume next time.",
    "Не закрывайте Varnel, чтобы завершить привязку сейчас. Если закроете — продолжим при следующем запуске.",
    "Не закривайте Varnel, щоб завершити прив'язку зараз. Якщо закриєте — продовжимо наступного разу."};

// The scanner.
inline constexpr UiText kScannerHint{"Point the camera at the QR code shown on the other device.",
                                     "Наведите камеру на QR-код на другом устройстве.",
                                     "Наведіть камеру на QR-код на іншому пристрої."};
// Leads on to the picture sources, so it makes sense where kOpenImage and kPasteImage are on
// offer.
inline constexpr UiText kNoCamera{"No camera found. Read the code from a picture instead.",
                                  "Камера не найдена. Считайте код с изображения.",
                                  "Камеру не знайдено. Зчитайте код із зображення."};
// The ellipsis is the usual sign that a further choice follows; pasting has none, as it takes what
// the clipboard already holds.
inline constexpr UiText kOpenImage{"Open an image…", "Открыть изображение…", "Відкрити зображення…"};
inline constexpr UiText kPasteImage{"Paste from clipboard", "Вставить из буфера", "Вставити з буфера"};
// Means that a picture was there but gave no code. decodeQr() returns the same empty list when the
// reader fails, so a caller that goes by the list alone shows this text in both cases.
inline constexpr UiText kNoCodeFound{"No QR code found in that picture.", "На изображении нет QR-кода.",
                                     "На зображенні немає QR-коду."};
// Differs from kNoCodeFound in that there was no picture to search at all.
inline constexpr UiText kUnreadableImage{"That file is not a picture that can be read.",
                                         "Этот файл не удаётся прочитать как изображение.",
                                         "Цей файл не вдається прочитати як зображення."};
// The clipboard's own case: it may well hold something, such as text, but not a picture.
inline constexpr UiText kClipboardEmpty{"The clipboard holds no picture.", "В буфере обмена нет изображения.",
                                        "У буфері обміну немає зображення."};
inline constexpr UiText kPickImageTitle{"Open a picture of the QR code", "Открыть изображение QR-кода",
                                        "Відкрити зображення QR-коду"};

// Which side of a link this device takes (the options window's "Link a device…").
inline constexpr UiText kChoiceInstruction{
    "Show the code on the device without a camera; scan it on the device with a camera.",
    "Покажите код на устройстве без камеры; отсканируйте его на устройстве с камерой.",
    "Покажіть код на пристрої без камери; відскануйте його на пристрої з камерою."};
// The other side of kScanButton: one device shows the code and the other scans it.
inline constexpr UiText kShowCode{"Show a QR code", "Показать QR-код", "Показати QR-код"};

// The options window's encryption tab.
inline constexpr const UiText &kEncryptionTitle = common_text::kEncryption;
// Describes what the server can and cannot read, so a change in what is encrypted has to be
// carried over to all three languages. The backticks are part of the strings.
inline constexpr UiText kEncryptionHint{
    "Every chat is end-to-end encrypted — only you and the recipient can read it; the server stores ciphertext only. "
    "`feedback@` is a plain support inbox and is not encrypted.",
    "Каждый чат защищён сквозным шифрованием — читать его можете только вы и получатель, сервер хранит лишь "
    "шифртекст. `feedback@` — обычный ящик поддержки, он не шифруется.",
    "Кожен чат захищено наскрізним шифруванням — читати його можете лише ви й отримувач, сервер зберігає тільки "
    "шифротекст. `feedback@` — звичайна скринька підтримки, вона не шифрується."};

} // namespace varnel::ui::linking_text
