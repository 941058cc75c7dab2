/*
 * Passes sleep, wake and application state signals on to the root, which is each connection's
 * context object, so its destruction ends them.
 */
#include "varnel/ui/app/system_wake_wiring.h"

#include "varnel/core/devices/system_wake.h"
#include "varnel/core/start/root_state.h"
#include "varnel/ui/desktop/desktop_integration.h"

#include <QGuiApplication>

namespace varnel::ui {

void wireSystemWake(SystemWake &wake, RootState &root, DesktopIntegration &desktop)
{
    RootState *state = &root;
    DesktopIntegration *window = &desktop;
    QObject::connect(&wake, &SystemWake::sleeping, state, [state] { state->onSystemSleep(); });
    // Focus is read when the signal arrives, not at wiring, so the root gets the window's state at
    // waking.
    QObject::connect(&wake, &SystemWake::woke, state,
                     [state, window] { state->onSystemWake(window->isWindowFocused()); });
}

void wireApplicationState(RootState &root)
{
    RootState *state = &root;
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, state,
                     [state](Qt::ApplicationState now) { state->onApplicationState(now); });
}

} // namespace varnel::ui
