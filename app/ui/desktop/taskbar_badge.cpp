#include "varnel/ui/desktop/taskbar_badge.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace varnel::ui {

namespace {

// The freedesktop launcher entry's "Update" signal on the session bus.
class LauncherEntryBadge final : public TaskbarBadge {
public:
    explicit LauncherEntryBadge(QDBusConnection bus) : bus_(std::move(bus)) {}

    void show(int count, const QString &) override { update(count, true); }
    void reset() override { update(0, false); }

private:
    void update(qint64 count, bool visible)
    {
        if (!bus_.isConnected())
            return;
        QVariantMap properties;
        properties.insert(QStringLiteral("count"), count);
        properties.insert(QStringLiteral("count-visible"), visible);
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/com/varnel/LauncherEntry"),
                                       QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
        signal << QStringLiteral("application://varnel.desktop") << properties;
        bus_.send(signal);
    }

    QDBusConnection bus_;
};

} // namespace

std::unique_ptr<TaskbarBadge> makeTaskbarBadge()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        return std::make_unique<LauncherEntryBadge>(bus);
    return nullptr;
}

} // namespace varnel::ui
