#pragma once
// The texts of the shell (rail, empty chat hint) in the three interface languages.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::shell_text {

inline constexpr UiText kSelect{"Select a conversation to start chatting", "Выберите чат, чтобы начать переписку",
                                "Оберіть розмову, щоб почати спілкування"};
inline constexpr UiText kChecklist{
    "Worth trying:\n• Send a message, then a photo\n• Reply, edit, and send a voice message\n• Set a status and check "
    "it "
    "on another device\n• Close the app and see if the notification arrives",
    "Что проверить:\n• Отправьте сообщение, затем фото\n• Ответьте, отредактируйте и отправьте голосовое\n• Поставьте "
    "статус и посмотрите его с другого устройства\n• Закройте приложение и проверьте, пришло ли уведомление",
    "Що перевірити:\n• Надішліть повідомлення, потім фото\n• Дайте відповідь, відредагуйте і надішліть голосове\n• "
    "Поставте статус і подивіться його з іншого пристрою\n• Закрийте застосунок і перевірте, чи прийшло сповіщення"};
inline constexpr UiText kNote{"If something fails, say what you clicked. Drop a screenshot on the chat, or use Attach. "
                              "Version, machine specs, and a log file are added for you.",
                              "Если что-то сломалось, напишите, что нажимали. Перетащите скриншот в чат или нажмите "
                              "«Вложение». Версия, параметры компьютера и файл лога подставятся сами.",
                              "Якщо щось зламалось, напишіть, що натискали. Перетягніть знімок у чат або натисніть "
                              "«Вкладення». Версія, параметри комп’ютера і файл журналу підставляться самі."};
using common_text::kSearch;
using common_text::kSendFeedback;
inline constexpr const UiText &kComingSoon = common_text::kSearchComingSoon;
// The rail's column as a screen reader names it.
inline constexpr UiText kNavigation{"Navigation", "Навигация", "Навігація"};
using common_text::kDarkMode;
using common_text::kLightMode;
// A new invite request, as the desktop notification says it ("%1": who asks).
inline constexpr UiText kInviteNoticeTitle{"New invite request", "Новая заявка на инвайт", "Нова заявка на інвайт"};
inline constexpr UiText kInviteNoticeBody{"%1 wants an invite.", "%1 хочет инвайт.", "%1 хоче інвайт."};
// The name of the chat that carries feedback to the developers.
inline constexpr UiText kFeedbackTitle{"Feedback", "Отзывы", "Відгуки"};
// The processor's cores in the machine summary of a feedback report.
inline constexpr UiPlural kCoreCount{
    {"%1 core", "%1 cores"}, {"%1 ядро", "%1 ядра", "%1 ядер"}, {"%1 ядро", "%1 ядра", "%1 ядер"}};
inline constexpr UiText kSimulateCall{"Simulate incoming call", "Смоделировать входящий звонок",
                                      "Змоделювати вхідний виклик"};

} // namespace varnel::ui::shell_text
