#pragma once
// What the program does when the machine sleeps and wakes: the root hears it, the account
// reconnects on waking, and the foreground hook learns whether the window is in front. The same
// for the application's own state: the desktop says when the window stops being the active one.

namespace varnel {
class RootState;
class SystemWake;
} // namespace varnel

namespace varnel::ui {

class DesktopIntegration;

// The root and the desktop must outlive `wake`'s signals (the program owns all three).
void wireSystemWake(SystemWake &wake, RootState &root, DesktopIntegration &desktop);
// Every change of QGuiApplication's state reaches the root (which must outlive the connection's
// use: the root is the context object).
void wireApplicationState(RootState &root);

} // namespace varnel::ui
