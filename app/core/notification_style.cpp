/*
 * Holds the chosen notification style, loaded from and saved to the preferences store, and decides
 * separately where a given message is announced.
 */
#include "varnel/core/notification_style.h"
#include "sorvo/async/guard.h"

namespace varnel {

NotificationStyleController::NotificationStyleController(UiPrefsStore prefs, QObject *parent)
    : QObject(parent), prefs_(std::move(prefs))
{
}

QCoro::Task<> NotificationStyleController::load()
{
    const sorvo::OwnerGuard guard(this);
    QCoro::Task<std::optional<QString>> reading = prefs_.loadNotificationStyle();
    const std::optional<QString> stored = co_await std::move(reading);
    if (!guard)
        co_return;
    // A missing or unknown stored value falls back to the custom style.
    style_ = stored && *stored == kNative ? kNative : kCustom;
    emit changed();
}

QCoro::Task<> NotificationStyleController::setStyle(QString style)
{
    if ((style != kNative && style != kCustom) || style == style_)
        co_return;
    // Applied and announced before the save, so listeners do not wait for storage.
    style_ = style;
    emit changed();
    // The store copies what it needs: the save completes even when this controller goes.
    const UiPrefsStore prefs = prefs_;
    QCoro::Task<> saving = prefs.saveNotificationStyle(style);
    co_await std::move(saving);
}

NotificationChoice chooseNotification(const NotificationContext &context)
{
    if (context.muted)
        return NotificationChoice::none;
    // Unknown focus counts as focused: an open chat then stays silent.
    if (context.chatOpen && context.windowFocused.value_or(true))
        return NotificationChoice::none;
    if (!context.customStyle)
        return NotificationChoice::system;
    // Unknown visibility counts as visible and gives inApp; a window known to be hidden gives
    // system, even with the custom style.
    return context.windowVisible.value_or(true) ? NotificationChoice::inApp : NotificationChoice::system;
}

} // namespace varnel
