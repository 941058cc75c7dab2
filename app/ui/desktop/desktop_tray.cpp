#include "varnel/ui/desktop/desktop_tray.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace varnel::ui {

SystemTray::SystemTray() : icon_(std::make_unique<QSystemTrayIcon>())
{
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (!onPress_)
                             return;
                         if (reason == QSystemTrayIcon::Trigger)
                             onPress_(Press::Left);
                         else if (reason == QSystemTrayIcon::Context)
                             onPress_(Press::Right);
                     });
}

SystemTray::~SystemTray() = default;

bool SystemTray::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTray::setIcon(const QIcon &icon)
{
    if (icon_)
        icon_->setIcon(icon);
}

void SystemTray::setToolTip(const QString &text)
{
    if (icon_)
        icon_->setToolTip(text);
}

void SystemTray::setMenu(QMenu *menu)
{
    if (icon_)
        icon_->setContextMenu(menu);
}

bool SystemTray::show()
{
    if (!icon_ || !isAvailable())
        return false;
    icon_->show();
    return icon_->isVisible();
}

bool SystemTray::isShown() const
{
    return icon_ && icon_->isVisible() && isAvailable();
}

void SystemTray::popUpMenu()
{
    // The tray shows its context menu on a right press by itself.
}

void SystemTray::destroy()
{
    if (icon_)
        icon_->hide();
    icon_.reset();
}

void SystemTray::setPressHandler(std::function<void(Press)> handler)
{
    onPress_ = std::move(handler);
}

} // namespace varnel::ui
