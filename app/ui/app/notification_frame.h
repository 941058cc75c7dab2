#pragma once
// The signed-in window's frame: its content beneath the in-app notification cards, which stand
// in the bottom-right corner. A tap on a card goes to the root, which opens the card's chat (or
// the invite requests) and brings the window forward; opening the chat then clears that chat's
// cards through the chat holder's hooks.

#include "varnel/core/notify/in_app_notifications.h"
#include "varnel/core/start/root_state.h"
#include "varnel/ui/notifications/notification_overlay_host.h"

#include "sorvo/async/clock.h"

namespace varnel::ui {

// The host owns the content from here on. A null clock: the system clock (the cards' motion).
NotificationOverlayHost *frameWithNotifications(QWidget *content, RootState &root, InAppNotifications &cards,
                                                QWidget *parent, sorvo::Clock *clock = nullptr);

} // namespace varnel::ui
