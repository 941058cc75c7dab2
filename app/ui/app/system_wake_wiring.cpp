#include "varnel/ui/app/system_wake_wiring.h"

#include "varnel/core/root_state.h"
#include "varnel/core/system_wake.h"
#include "varnel/ui/desktop/desktop_integration.h"

namespace varnel::ui {

void wireSystemWake(SystemWake &wake, RootState &root, DesktopIntegration &desktop)
{
    RootState *state = &root;
    DesktopIntegration *window = &desktop;
    QObject::connect(&wake, &SystemWake::sleeping, state, [state] { state->onSystemSleep(); });
    QObject::connect(&wake, &SystemWake::woke, state,
                     [state, window] { state->onSystemWake(window->isWindowFocused()); });
}

} // namespace varnel::ui
