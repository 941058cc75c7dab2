#pragma once
// The texts of the call views (the surface, its controls, the calls list and the call detail)
// in the three interface languages.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::call_texts {

// Status under the peer's name.
inline constexpr UiText kReconnecting{"Reconnecting…", "Переподключение…", "Перепідключення…"};
inline constexpr UiText kIncomingCall{"Incoming call", "Входящий звонок", "Вхідний виклик"};
inline constexpr UiText kCalling{"Calling…", "Вызываем…", "Викликаємо…"};
inline constexpr UiText kConnecting{"Connecting…", "Соединяем…", "З'єднуємо…"};
inline constexpr UiText kCallDeclined{"Call declined", "Звонок отклонён", "Виклик відхилено"};
inline constexpr const UiText &kNoAnswerStatus = common_text::kNoAnswer;
inline constexpr const UiText &kBusyStatus = common_text::kBusy;
inline constexpr UiText kCallEnded{"Call ended", "Звонок завершён", "Виклик завершено"};

// Minimize button.
inline constexpr UiText kExpand{"Expand", "Развернуть", "Розгорнути"};
inline constexpr UiText kMinimize{"Minimize", "Свернуть", "Згорнути"};

// Control row and answer row.
inline constexpr UiText kSpeaker{"Speaker", "Динамик", "Динамік"};
inline constexpr UiText kEarpiece{"Earpiece", "Телефон", "Телефон"};
inline constexpr UiText kUnmute{"Unmute", "Вкл. микрофон", "Увімк. мікрофон"};
inline constexpr UiText kMute{"Mute", "Выкл. микрофон", "Вимк. мікрофон"};
inline constexpr UiText kVideoSoon{"Video (soon)", "Видео (скоро)", "Відео (скоро)"};
inline constexpr UiText kEndCall{"End call", "Завершить", "Завершити"};
inline constexpr UiText kDecline{"Decline", "Отклонить", "Відхилити"};
inline constexpr UiText kAnswer{"Answer", "Ответить", "Відповісти"};

// Indicators.
inline constexpr UiText kConnectionQuality{"Connection quality", "Качество связи", "Якість зв'язку"};
inline constexpr UiText kCompareKey{"Compare key", "Сверить ключ", "Звірити ключ"};
inline constexpr UiText kEndToEndEncrypted{"End-to-end encrypted", "Сквозное шифрование", "Наскрізне шифрування"};

// Outcomes of a logged call.
using common_text::kBusy;
using common_text::kCanceled;
using common_text::kDeclined;
using common_text::kIncoming;
using common_text::kMissed;
using common_text::kNoAnswer;
using common_text::kOutgoing;

// Calls list and call detail.
inline constexpr UiText kRecentCalls{"Recent calls", "Последние звонки", "Останні виклики"};
using common_text::kSelectItem;
inline constexpr UiText kCallBack{"Call back", "Перезвонить", "Передзвонити"};
using common_text::kClose;
using common_text::kMessage;

} // namespace varnel::ui::call_texts
