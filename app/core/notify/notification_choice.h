#pragma once
// How a new message is announced: not at all, by an in-app card, or by an operating-system
// notification. The user's preference between the two kinds ("custom" cards or "native") is the
// settings' entry AppSettings::notificationStyle.

#include <optional>

namespace varnel {

enum class NotificationChoice { none, inApp, system };

// What is known when a message arrives. An unanswered window query is none.
struct NotificationContext {
    bool chatOpen = false;               // the message's chat is the open one
    bool muted = false;                  // the user muted the chat
    std::optional<bool> windowFocused{}; // none counts as focused
    bool customStyle = true;             // the style is "custom"
    std::optional<bool> windowVisible{}; // none counts as visible
};

// Muted chats stay quiet; the open chat of a focused window needs no announcement. Otherwise the
// custom style shows a card while the window can be seen and an operating-system notification
// when it is hidden or minimised; the native style always uses the operating system.
NotificationChoice chooseNotification(const NotificationContext &context);

} // namespace varnel
