/*
 * Opens the call views library on first need, and makes and holds a window's call surface. The
 * slot reaches the controller through ProgramCalls: once the calls are open, follow() registers
 * one callback that makes the surface when a call is active and signals when ringing begins.
 */
#include "varnel/ui/app/call_views.h"

#include "varnel/ui/app/view_library.h"

#include "varnel/ui/app/program_calls.h"
#include "varnel/ui/call/call_surface.h"

namespace varnel::ui {

const CallViews *callViews()
{
    static const CallViews *opened = nullptr;
    if (opened)
        return opened;
#ifdef VARNEL_UI_CALL_VIEWS_LINKED
    opened = varnel_ui_call_views();
#else
    using Entry = const CallViews *(*)();
    if (auto entry = reinterpret_cast<Entry>(viewLibraryEntry(QStringLiteral("libvarnel_ui_call_views.so"),
                                                              "varnel_ui_call_views", QStringLiteral("call views"))))
        opened = entry();
#endif
    return opened;
}

CallSurfaceSlot::CallSurfaceSlot(ProgramCalls &calls, std::function<CallSurface *()> make, QObject *parent)
    : QObject(parent), make_(std::move(make))
{
    if (calls.isOpen())
        follow(calls);
    else
        connect(&calls, &ProgramCalls::opened, this, [this, &calls] { follow(calls); });
}

CallSurfaceSlot::CallSurfaceSlot(calls::CallCubit &cubit, std::function<CallSurface *()> make, QObject *parent)
    : QObject(parent), make_(std::move(make))
{
    // A child of the slot, so it lives as long as the slot does. If open() fails, nothing is
    // followed and no surface is made.
    auto *calls = new ProgramCalls(cubit, nullptr, this);
    if (calls->open())
        follow(*calls);
}

void CallSurfaceSlot::follow(ProgramCalls &calls)
{
    // The surface takes up the controller's state, and its tones, from the moment it is made.
    calls.library()->followCall(*calls.controller(), this, [this](bool active, bool incomingRinging) {
        // surface_ is a QPointer, so a surface destroyed elsewhere reads as null and is made again
        // at the next change with an active call.
        if (!surface_ && active)
            surface_ = make_();
        // Only the step from not ringing to ringing counts: ringing, ringing, answered, ringing
        // signals twice. ringing_ is updated before the signal, so a state change made by a
        // receiver is compared with the new value.
        const bool startsRinging = incomingRinging && !ringing_;
        ringing_ = incomingRinging;
        if (startsRinging)
            emit incomingCallRinging();
    });
}

CallSurface *CallSurfaceSlot::surface() const
{
    return surface_;
}

} // namespace varnel::ui
