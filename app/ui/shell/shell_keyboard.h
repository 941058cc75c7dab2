#pragma once
// The signed-in window's keyboard chain: one application-wide key filter in front of every
// widget, and the list of Escape closers that panels over the open conversation register.
//
// Qt's shortcut map acts before a key reaches its widget, so the chain's keys (Ctrl/Meta+K,
// Ctrl/Meta+F, Escape, the palette's navigation) are claimed at the shortcut-override step and
// acted on at the key press. Only a fresh key-down counts: auto-repeats and key-ups pass on to
// the focused widget untouched, so holding a key never repeats an action. Keys of other
// top-level windows are left alone.
//
// GUI thread only. The filter lives as long as its owner and removes itself on destruction.

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>
#include <vector>

class QKeyEvent;
class QWidget;

namespace varnel::ui {

// K with Control or Meta, without Alt; Shift does not matter.
bool isCmdkToggle(const QKeyEvent &event);
// F with Control or Meta, without Alt; Shift does not matter.
bool isFindShortcut(const QKeyEvent &event);
// A key press that is not an auto-repeat.
bool isFreshKeyDown(const QKeyEvent &event);

// Callbacks that close one panel each; true when the callback closed something. The newest
// registration is asked first.
class EscapeClosers {
public:
    using Closer = std::function<bool()>;
    using Handle = int;

    Handle add(Closer closer);
    // Removing twice, or a handle never given, does nothing.
    void remove(Handle handle);
    // Asks the closers from the newest to the oldest and stops at the first that closed
    // something. A closer may remove itself (or others) while it runs.
    bool closeNewest();
    int size() const { return int(closers_.size()); }

private:
    std::vector<std::pair<Handle, Closer>> closers_;
    Handle next_ = 1;
};

class ShellKeyboard final : public QObject {
    Q_OBJECT
public:
    // Acts on a fresh key-down of the scope's window; true when it took the key.
    using Handler = std::function<bool(QKeyEvent *)>;
    // Whether the handler wants this key, asked before the window's shortcuts see it.
    using Claims = std::function<bool(const QKeyEvent &)>;

    ShellKeyboard(QWidget *scope, Handler handler, Claims claims, QObject *parent = nullptr);
    ~ShellKeyboard() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool inScope(QObject *watched) const;

    QPointer<QWidget> scope_;
    Handler handler_;
    Claims claims_;
};

} // namespace varnel::ui
