#include "varnel/ui/desktop/taskbar_badge.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace varnel::ui {

LauncherEntryBadge::LauncherEntryBadge(QDBusConnection bus) : bus_(std::move(bus)) {}

void LauncherEntryBadge::show(int count, const QString &)
{
    update(count, true);
}

void LauncherEntryBadge::reset()
{
    update(0, false);
}

void LauncherEntryBadge::update(qint64 count, bool visible)
{
    if (!bus_.isConnected())
        return;
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), count);
    properties.insert(QStringLiteral("count-visible"), visible);
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Update"));
    signal << kAppUri << properties;
    bus_.send(signal);
}

std::unique_ptr<TaskbarBadge> makeTaskbarBadge()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        return std::make_unique<LauncherEntryBadge>(bus);
    return nullptr;
}

} // namespace varnel::ui
