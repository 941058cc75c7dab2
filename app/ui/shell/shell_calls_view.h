#pragma once
// What the shell asks of the calls view, which another part of the window provides
// (AdaptiveChatShellParts::makeCallsView): the recent-calls list for the roster column, the
// selected call's detail for the main pane, and the selection the shell's actions clear.

#include "varnel/ui/controls/ui_language.h"

#include <QString>

#include <functional>

class QWidget;

namespace varnel::ui {

class ShellCallsView {
public:
    virtual ~ShellCallsView() = default;

    virtual QWidget *list() const = 0;
    virtual QWidget *detail() const = 0;
    virtual bool hasSelection() const = 0;
    virtual void clearSelection() = 0;
    virtual void setLanguage(UiLanguage language) = 0;
    // Below the side-by-side width the detail offers a close button.
    virtual void setNarrow(bool narrow) = 0;
    // After every change of the selection.
    virtual void setOnChanged(std::function<void()> onChanged) = 0;
    // The detail's Message: the shell opens the chat with that bare JID.
    virtual void setOnMessage(std::function<void(const QString &jid)> onMessage) = 0;
};

} // namespace varnel::ui
