#pragma once
// DesktopIntegration: the one piece of glue between the application and the desktop, made by the
// entry point before anything shows. It owns the main window's close behaviour, the tray icon
// and its menu ("Show Varnel", "Quit Varnel"), the unread badge on the tray icon and on the
// taskbar button, and answers the two window questions ChatBloc asks.
//
// Closing the window hides it to the tray while the tray icon is on screen, and the account keeps
// running. Where no tray icon could be shown (or the tray went away), a hidden window could not
// be brought back, so closing quits instead. Quitting, from the menu or from a close without a
// tray, runs once: the tray icon goes, the window hides, and the ordered quit runs (account
// tear-down, store close, application quit; see ordered_quit.h).
//
// Every desktop call is best-effort: a failing one is ignored. The window questions answer true
// when there is no window to ask. Threads: the GUI thread.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/desktop/desktop_tray.h"
#include "varnel/ui/desktop/ordered_quit.h"
#include "varnel/ui/desktop/taskbar_badge.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace varnel::ui {

class DesktopIntegration final : public QObject {
    Q_OBJECT

public:
    // The tray tool-tip: the product's name, as on the sign-in card.
    static inline const QString kProductName = QStringLiteral("Varnel");
    static inline const QString kShowKey = QStringLiteral("show");
    static inline const QString kQuitKey = QStringLiteral("quit");

    // Either seam may be null: no tray; no taskbar badge, and the window's icon carries the count.
    DesktopIntegration(std::unique_ptr<DesktopTray> tray, std::unique_ptr<TaskbarBadge> taskbar,
                       QObject *parent = nullptr);
    // The desktop's own tray and taskbar badge.
    static std::unique_ptr<DesktopIntegration> forThisDesktop(QObject *parent = nullptr);
    ~DesktopIntegration() override;

    // What quitting runs; the root wires its tear-down here.
    void setOrderedQuit(OrderedQuit quit) { orderedQuit_ = std::move(quit); }

    // Takes over the window's close and sets up the tray; runs once. Without a window nothing
    // is set up.
    void init(QWidget *window);
    bool isInitialised() const { return initialised_; }

    void showWindow();
    bool isWindowFocused() const;
    bool isWindowVisible() const;
    // Clamped to 0..99; a repeated value changes nothing; before init nothing at all.
    void setUnreadCount(int count);
    int lastUnreadCount() const { return lastUnreadCount_; }
    // The language of the tray menu and of the badge's words for assistive tools; what shows is
    // worded again.
    void setLanguage(UiLanguage language);
    // Nothing to do on this desktop: the window manager draws the frame.
    void syncMacWindowTheme(bool) {}

    // A close request hides to the tray while this is on; the updater turns it off before it
    // closes the window itself.
    void setPreventClose(bool prevent) { preventClose_ = prevent; }
    bool preventClose() const { return preventClose_; }
    // The tray icon is on screen, so a hidden window can come back.
    bool trayShown() const;

    // Quits through the ordered path, once.
    void quit();
    bool isQuitting() const { return quitting_; }
    // Stops holding the window back, hides it and runs the ordered quit.
    void defaultQuit();

    // The tray's menu, its actions keyed "show" and "quit" (QAction::data).
    QMenu *trayMenu() const { return menu_.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void initTray();
    void buildMenu();
    void applyMenuWords();
    void onTrayPress(DesktopTray::Press press);
    void applyWindowIcon();
    void applyTrayIcon();
    void applyTaskbarBadge();

    std::unique_ptr<DesktopTray> tray_;
    std::unique_ptr<TaskbarBadge> taskbar_;
    std::unique_ptr<QMenu> menu_;
    QPointer<QWidget> window_;
    OrderedQuit orderedQuit_;
    bool initialised_ = false;
    bool quitting_ = false;
    bool rightClickMark_ = false;
    bool preventClose_ = false;
    bool trayReady_ = false;
    int lastUnreadCount_ = 0;
    UiLanguage language_ = UiLanguage::English;
};

} // namespace varnel::ui
