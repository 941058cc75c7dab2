/*
 * Checks muting first, then the open chat, then the style; an unanswered focus query silences the
 * open chat, and an unanswered visibility query picks the card.
 */
#include "varnel/core/notify/notification_choice.h"

namespace varnel {

NotificationChoice chooseNotification(const NotificationContext &context)
{
    if (context.muted)
        return NotificationChoice::none;
    if (context.chatOpen && context.windowFocused.value_or(true))
        return NotificationChoice::none;
    if (!context.customStyle)
        return NotificationChoice::system;
    return context.windowVisible.value_or(true) ? NotificationChoice::inApp : NotificationChoice::system;
}

} // namespace varnel
