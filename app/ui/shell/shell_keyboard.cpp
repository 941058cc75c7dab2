/*
 * Filters the application's key events for one window and keeps the callbacks that Escape can run.
 * An event must pass the type, fresh key-down and window tests in turn; a shortcut override then
 * goes to claims_ and a key press to handler_, so both callbacks have to agree on the keys they
 * take. The filter never calls closeNewest itself, which leaves that to the handler's code.
 */
#include "varnel/ui/shell/shell_keyboard.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace varnel::ui {

namespace {

bool letterWithCommand(const QKeyEvent &event, int key)
{
    const Qt::KeyboardModifiers mods = event.modifiers();
    // Ctrl+Shift+K passes and Ctrl+Alt+K does not. Refusing Alt also keeps AltGr typing out, which
    // Windows reports as Ctrl+Alt.
    return event.key() == key && !(mods & Qt::AltModifier) && (mods & (Qt::ControlModifier | Qt::MetaModifier));
}

} // namespace

bool isCmdkToggle(const QKeyEvent &event)
{
    return letterWithCommand(event, Qt::Key_K);
}

bool isFindShortcut(const QKeyEvent &event)
{
    return letterWithCommand(event, Qt::Key_F);
}

bool isFreshKeyDown(const QKeyEvent &event)
{
    return (event.type() == QEvent::KeyPress || event.type() == QEvent::ShortcutOverride) && !event.isAutoRepeat();
}

EscapeClosers::Handle EscapeClosers::add(Closer closer)
{
    // Handles count up and are not reused, so a stale one cannot remove a later closer.
    const Handle handle = next_++;
    closers_.emplace_back(handle, std::move(closer));
    return handle;
}

void EscapeClosers::remove(Handle handle)
{
    const auto it =
        std::find_if(closers_.begin(), closers_.end(), [handle](const auto &c) { return c.first == handle; });
    if (it != closers_.end())
        closers_.erase(it);
}

bool EscapeClosers::closeNewest()
{
    // Walk by handle rather than by position: a closer that unregisters itself shifts the list.
    std::vector<Handle> order;
    order.reserve(closers_.size());
    for (auto it = closers_.rbegin(); it != closers_.rend(); ++it)
        order.push_back(it->first);
    // With closers 1, 2 and 3 the order is 3, 2, 1; if 3 removes 2 and returns false, 2 is skipped
    // and 1 is asked. Closers added during the walk are not asked.
    for (Handle handle : order) {
        const auto it =
            std::find_if(closers_.begin(), closers_.end(), [handle](const auto &c) { return c.first == handle; });
        if (it == closers_.end())
            continue;
        const Closer closer = it->second; // the call may erase the entry
        if (closer && closer())
            return true;
    }
    return false;
}

ShellKeyboard::ShellKeyboard(QWidget *scope, Handler handler, Claims claims, QObject *parent)
    : QObject(parent), scope_(scope), handler_(std::move(handler)), claims_(std::move(claims))
{
    QCoreApplication::instance()->installEventFilter(this);
}

ShellKeyboard::~ShellKeyboard()
{
    // The application object may already be gone when the owner is destroyed late.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool ShellKeyboard::inScope(QObject *watched) const
{
    if (!scope_)
        return false;
    if (const auto *widget = qobject_cast<const QWidget *>(watched))
        return widget->window() == scope_->window();
    // With no focused widget the key goes to the window itself.
    const QWindow *handle = scope_->window()->windowHandle();
    // The handle is null until the native window exists, and then nothing matches.
    return handle && watched == handle;
}

bool ShellKeyboard::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (!isFreshKeyDown(*key) || !inScope(watched))
        return false;
    if (type == QEvent::ShortcutOverride) {
        if (!claims_ || !claims_(*key))
            return false;
        // Taken from the shortcut map; the key press that follows does the work.
        event->accept();
        // Accepting makes Qt deliver the key as a plain press instead of running a shortcut;
        // returning true keeps the override from the focused widget.
        return true;
    }
    return handler_ && handler_(key);
}

} // namespace varnel::ui
