#pragma once
// What the program does when the machine sleeps and wakes: the root hears it, the account
// reconnects on waking, and the foreground hook learns whether the window is in front.

namespace varnel {
class RootState;
class SystemWake;
} // namespace varnel

namespace varnel::ui {

class DesktopIntegration;

// The root and the desktop must outlive `wake`'s signals (the program owns all three).
void wireSystemWake(SystemWake &wake, RootState &root, DesktopIntegration &desktop);

} // namespace varnel::ui
