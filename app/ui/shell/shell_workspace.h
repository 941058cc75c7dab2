#pragma once
// What the shell asks of the demo workspace views, which another part of the window provides
// (AdaptiveChatShellParts::makeWorkspace): a list per workspace view for the roster column, one
// detail for the main pane, the rail's badges, the selection the shell's actions move, and the
// contacts the command palette offers.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_shell_view.h"
#include "varnel/ui/shell/shell_palette.h"

#include <QHash>
#include <QString>

#include <functional>

class QWidget;

namespace varnel::ui {

class ShellWorkspace {
public:
    virtual ~ShellWorkspace() = default;

    // The roster column's body of a workspace view; the detail of the main pane.
    virtual QWidget *list(KavShellView view) const = 0;
    virtual QWidget *detail() const = 0;
    // The rail's badge per workspace view, by view index.
    virtual QHash<int, int> badges() const = 0;
    // The shell switched to a workspace view: side by side the first unread item of the kind,
    // else its first, opens and is marked read; in one pane nothing opens.
    virtual void open(KavShellView view, bool singlePane) = 0;
    // Closes the open item; false when none was open.
    virtual bool closeItem() = 0;
    // An item of the view's kind is open.
    virtual bool hasSelection(KavShellView view) const = 0;
    // The roster's search text, the tree-collapse map with its toggle, the language, and whether
    // the window is below the side-by-side width (the detail then offers a close button).
    virtual void setQuery(const QString &query) = 0;
    virtual void setTreeCollapse(const QHash<QString, bool> &collapse,
                                 std::function<void(const QString &)> onToggle) = 0;
    virtual void setLanguage(UiLanguage language) = 0;
    virtual void setNarrow(bool narrow) = 0;
    // After every change of the badges or the selection.
    virtual void setOnChanged(std::function<void()> onChanged) = 0;
    // A contact's message action: the shell opens the chat with that bare JID.
    virtual void setOnMessageContact(std::function<void(const QString &jid)> onMessage) = 0;
    // The workspace's contacts in their order, as the palette shows them.
    virtual QList<CmdkContact> contacts() const = 0;
};

} // namespace varnel::ui
