#pragma once
// The system tray as DesktopIntegration needs it: one icon with a tool-tip and a context menu,
// and the presses on it. SystemTray is the desktop's own (QSystemTrayIcon); tests hand in their
// own implementation.
//
// Threads: the GUI thread. The menu belongs to the caller and outlives the tray.

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace varnel::ui {

class DesktopTray {
public:
    enum class Press { Left, Right };

    virtual ~DesktopTray() = default;
    // The desktop has a tray area to show an icon in.
    virtual bool isAvailable() const = 0;
    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void setMenu(QMenu *menu) = 0;
    // Shows the icon; false when it could not be shown.
    virtual bool show() = 0;
    // The icon is on screen now (a tray that went away since takes it with it).
    virtual bool isShown() const = 0;
    // Pops the menu up at the pointer, for desktops that leave that to the application.
    virtual void popUpMenu() = 0;
    // Takes the icon off the tray for good.
    virtual void destroy() = 0;
    virtual void setPressHandler(std::function<void(Press)> handler) = 0;
};

class SystemTray final : public DesktopTray {
public:
    SystemTray();
    ~SystemTray() override;

    bool isAvailable() const override;
    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &text) override;
    void setMenu(QMenu *menu) override;
    bool show() override;
    bool isShown() const override;
    void popUpMenu() override;
    void destroy() override;
    void setPressHandler(std::function<void(Press)> handler) override;

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::function<void(Press)> onPress_;
};

} // namespace varnel::ui
