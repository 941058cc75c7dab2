// The shell's keyboard chain: the palette shortcut, the find shortcut and Escape, one step
// per press, in the chain's order.
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include "varnel/ui/kit/kav_overlay.h"

#include <QApplication>
#include <QKeyEvent>

namespace varnel::ui {

namespace {

// A control that has taken the keyboard for a step of its own (a message's action strip opened
// by the keyboard) says so with this property: its Escape closes that step, not the chain's.
bool focusTakesEscape()
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && focus->property("kavTakesEscape").toBool();
}

} // namespace

// ---- keyboard chain ---------------------------------------------------------------------------

bool AdaptiveChatShell::claimsKey(const QKeyEvent &event) const
{
    if (!isVisible())
        return false;
    if (event.key() == Qt::Key_Escape && focusTakesEscape())
        return false;
    if (isCmdkToggle(event) || event.key() == Qt::Key_Escape)
        return true;
    if (isFindShortcut(event))
        return wantsFind();
    if (paletteOpen_) {
        switch (event.key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        default:
            break;
        }
    }
    return false;
}

bool AdaptiveChatShell::onHardwareKey(QKeyEvent *event)
{
    // A shell that is not on screen (another page of the window) takes no keys.
    if (!isVisible())
        return false;
    if (isCmdkToggle(*event)) {
        toggleCmdk();
        return true;
    }
    if (paletteOpen_ && palette() && palette()->handleKey(event))
        return true;
    if (event->key() == Qt::Key_Escape && !focusTakesEscape()) {
        onEsc();
        // Taken even when nothing was open: Escape never falls through to a widget behind.
        return true;
    }
    if (isFindShortcut(*event)) {
        if (!wantsFind())
            return false;
        ++findRequest_;
        emit findRequested(findRequest_);
        return true;
    }
    return false;
}

bool AdaptiveChatShell::wantsFind() const
{
    // The search belongs to an open chat, and never reaches under a dialog.
    return view_ == KavShellView::messages && activeChatJid_ && !hasOpenDialog();
}

bool AdaptiveChatShell::hasOpenDialog() const
{
    const KavOverlay *overlay = KavOverlay::of(this);
    if (!overlay)
        return false;
    for (const KavRoute *route : overlay->routes()) {
        if (route->kind() != KavRouteKind::Toast)
            return true;
    }
    return false;
}

void AdaptiveChatShell::onEsc()
{
    // 1. A dialog, sheet or popup over the window.
    if (hasOpenDialog()) {
        KavOverlay::of(this)->handleEscape();
        return;
    }
    // 2. The options window: back to the tab list in one pane, else cancel.
    if (view_ == KavShellView::settings) {
        if (arrangement_ == ShellArrangement::singlePane && options_->detailOpen())
            settingsBack();
        else
            cancelSettings();
        return;
    }
    // 3. The rail drawer.
    if (drawerOpen_) {
        closeRailDrawer();
        return;
    }
    // 4. Panels over the conversation, newest first.
    if (closers_.closeNewest())
        return;
    // 5. The open chat or the open workspace item. A selected call alone stays: its detail has
    // its own close button.
    if (activeChatJid_ || (workspace_ && isWorkspace(view_) && workspace_->hasSelection(view_)))
        closeActiveDetail();
}

EscapeClosers::Handle AdaptiveChatShell::registerEscOverlay(EscapeClosers::Closer closer)
{
    return closers_.add(std::move(closer));
}

void AdaptiveChatShell::unregisterEscOverlay(EscapeClosers::Handle handle)
{
    closers_.remove(handle);
}

} // namespace varnel::ui
