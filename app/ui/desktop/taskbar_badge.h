#pragma once
// The unread count on the application's taskbar button. On Linux desktops that read it (the
// freedesktop launcher entry: GNOME docks, KDE's task manager, Plank) it goes out as the
// com.canonical.Unity.LauncherEntry signal "Update" for "application://varnel.desktop", with
// "count" and "count-visible". Without a session bus there is no launcher to tell, and the
// window's own icon carries the count instead (DesktopIntegration). Tests hand in their own.
//
// Threads: the GUI thread.

#include <QString>

#include <memory>

namespace varnel::ui {

class TaskbarBadge {
public:
    virtual ~TaskbarBadge() = default;
    // Shows the count (1..99) with a description for assistive tools ("3 unread").
    virtual void show(int count, const QString &description) = 0;
    // Takes the badge off.
    virtual void reset() = 0;
};

// The badge for this desktop: the launcher entry when a session bus is there, else none.
std::unique_ptr<TaskbarBadge> makeTaskbarBadge();

} // namespace varnel::ui
