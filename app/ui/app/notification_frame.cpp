#include "varnel/ui/app/notification_frame.h"

#include <QPointer>

namespace varnel::ui {

NotificationOverlayHost *frameWithNotifications(QWidget *content, RootState &root, InAppNotifications &cards,
                                                QWidget *parent, sorvo::Clock *clock)
{
    // The root outlives the window's pages, but a tap may land while the account goes.
    const QPointer<RootState> guard(&root);
    auto onTap = [guard](const QString &chatJid) {
        if (guard)
            guard->onNotificationTapped(chatJid);
    };
    auto *host = new NotificationOverlayHost(cards, onTap, NotificationCorner::bottomRight, clock, parent);
    host->setChild(content);
    return host;
}

} // namespace varnel::ui
