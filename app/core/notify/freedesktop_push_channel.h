#pragma once
// The desktop's side of "varnel/push" on Linux: system notifications through the session bus's
// org.freedesktop.Notifications service.
//
// "showLocal" sends Notify with the title as summary and the body as text, and a default action,
// so that activating the notification reports "tapped" with the conversation's JID to the
// bridge. A second notification with the same id replaces the first. "clearChat" closes the
// chat's notifications (all of them for an empty JID), "wipeAll" closes every one, "ready" needs
// nothing. Peer text stays plain: when the server renders markup in bodies, the body is escaped.
//
// Failure: an error reply of the service (none running, a refusal) becomes PushChannelError
// with the D-Bus error name and message; methods the desktop does not host throw
// PushChannelMissing. Threads: the thread that owns the bus connection (the main thread).

#include "varnel/core/notify/push_bridge.h"

#include "sorvo/async/guard.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <optional>

namespace varnel {

class FreedesktopPushChannel final : public QObject, public PushChannel {
    Q_OBJECT

public:
    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kDefaultAction = QStringLiteral("default");
    // The desktop id the notifications name, and the application name they show.
    static inline const QString kDesktopEntry = QStringLiteral("varnel");
    static inline const QString kAppName = QStringLiteral("Varnel");

    explicit FreedesktopPushChannel(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~FreedesktopPushChannel() override;

    QCoro::Task<QVariant> invoke(QString method, QVariant argument) override;
    void setHandler(Handler handler) override;

    // Notifications shown and not yet closed.
    int shownCount() const { return int(shown_.size()); }

private slots:
    void onActionInvoked(uint notificationId, const QString &actionKey);
    void onNotificationClosed(uint notificationId, uint reason);

private:
    struct Shown {
        QString jid;
        QString id;
    };

    QCoro::Task<QDBusMessage> call(QDBusMessage message);
    QCoro::Task<bool> rendersMarkup();
    QCoro::Task<QVariant> notify(QVariantMap arguments);
    QCoro::Task<QVariant> closeWhere(QString jid);

    QDBusConnection bus_;
    Handler handler_;
    QHash<uint, Shown> shown_;
    std::optional<bool> markup_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
