// The body of libvarnel_ui_call_views (call_views.h says why it is a library of its own).

#include "varnel/ui/app/call_views.h"

#include "varnel/service/xmpp_service.h"
#include "varnel/ui/call/call_surface.h"
#include "varnel/ui/call/kav_calls_view.h"
#include "varnel/ui/sheets/sheets_start.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

namespace varnel::ui {

namespace {

CallSurface *makeCallSurface(const CallSurfaceSetup &setup, AdaptiveChatShell *shell)
{
    CallSurfaceInputs inputs;
    inputs.cubit = setup.cubit;
    // The function is handed on, not its answer, so the session can be looked up when needed and
    // may differ between calls.
    inputs.session = setup.session;
    inputs.tones = setup.tones;
    // data() gives null once the service is gone.
    inputs.safetyNumbers = kavSafetyNumbersFor(setup.service.data());
    auto *surface = new CallSurface(std::move(inputs), shell);
    // Set once here because the signal below tells only of later changes. The connection ends when
    // either the shell or the surface is destroyed.
    surface->setLanguage(shell->language());
    QObject::connect(shell, &AdaptiveChatShell::languageChanged, surface, &CallSurface::setLanguage);
    return surface;
}

ShellCallsView *makeCallsView(calls::CallCubit &cubit, std::function<void(const calls::CallPeer &)> placeCall,
                              QWidget *parent)
{
    return new KavCallsView(cubit, std::move(placeCall), parent);
}

constexpr CallViews kViews{makeCallSurface, makeCallsView};

} // namespace

} // namespace varnel::ui

const varnel::ui::CallViews *varnel_ui_call_views()
{
    // The table is static to this library, so the pointer holds while the library stays loaded and
    // is not the caller's to free.
    return &varnel::ui::kViews;
}
