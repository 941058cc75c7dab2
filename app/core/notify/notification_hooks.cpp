/*
 * Fills the chat bloc's hooks with callbacks that pass a message or a chat on to the in-app cards
 * or the system notifications, with a default for each surface the caller leaves out. The
 * callbacks hold the settings and the card model weakly, so they can be called after either has
 * gone.
 */
#include "varnel/core/notify/notification_hooks.h"

#include "varnel/core/notify/push_bridge.h"
#include "varnel/service/connection/service_async.h"

namespace varnel {

void attachNotificationHooks(ChatBlocHooks &hooks, NotificationSurfaces surfaces)
{
    InAppNotifications *cards = surfaces.cards ? surfaces.cards : &InAppNotifications::instance();
    auto showSystem =
        surfaces.showSystem ? surfaces.showSystem : [](QString body, QString jid, QString key, QString title) {
            return VarnelPush::showLocal(std::move(body), std::move(jid), std::move(key), std::move(title));
        };
    auto clearSystem =
        surfaces.clearSystem ? surfaces.clearSystem : [](QString jid) { return VarnelPush::clearChat(std::move(jid)); };
    const QPointer<AppSettings> settings = surfaces.settings;
    const QPointer<InAppNotifications> model(cards);

    hooks.useCustomNotifications = [settings] { return !settings || settings->usesCustomNotifications(); };
    hooks.showInApp = [model](const ChatNotification &note) {
        if (model)
            model->show(VarnelPush::previewBody(note.body, note.mediaMime), note.key, note.jid, note.title);
    };
    // This surface takes the chat before the key, while the card model takes the key first; all
    // are strings, so a swap would still compile.
    hooks.showSystem = [showSystem](ChatNotification note) {
        return showSystem(VarnelPush::previewBody(note.body, note.mediaMime), note.jid, note.key, note.title);
    };
    hooks.clearChatNotifications = [model, clearSystem](const QString &jid) {
        if (model)
            model->clearChat(jid);
        // The hook gives its caller nothing to await, so the removal runs on its own.
        runDetached(clearSystem(jid), QStringLiteral("[push] clearChat"));
    };
}

} // namespace varnel
