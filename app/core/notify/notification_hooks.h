#pragma once
// The chat holder's notification hooks over the process's surfaces: the in-app cards, the
// user's style preference, and the operating system's notifications through the push bridge.
// The bloc decides whether and how a message is announced; these hooks only carry it out.
//
// Both surfaces show the same preview (VarnelPush::previewBody: the text, or the kind of the
// attachment) under the conversation's name; the card's key is the message's, so a second
// delivery of one message replaces its card. Opening a chat takes its cards and its system
// notifications away. A system notification that fails is logged by the bridge and never
// reaches the bloc.
//
// The surfaces outlive the account's bloc: the settings and the card model live as long as the
// program, and a hook that finds the settings gone reads the default style, "custom".
// Main thread only.

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/notify/in_app_notifications.h"
#include "varnel/core/notify/notification_choice.h"
#include "varnel/store/app_settings.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>

namespace varnel {

struct NotificationSurfaces {
    // Null: the process-wide model.
    InAppNotifications *cards = nullptr;
    // Whose notification style is in force; null: "custom".
    QPointer<AppSettings> settings;
    // The operating system's notification of a message and its removal for a chat (empty: all);
    // empty: the push bridge's showLocal and clearChat.
    std::function<QCoro::Task<>(QString body, QString jid, QString key, QString title)> showSystem;
    std::function<QCoro::Task<>(QString jid)> clearSystem;
};

// Fills the hooks' style question, both surfaces and the clearing on open; the window questions
// stay as they are.
void attachNotificationHooks(ChatBlocHooks &hooks, NotificationSurfaces surfaces);

} // namespace varnel
