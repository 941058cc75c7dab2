#pragma once
// The demo workspace views as the shell places them: one list per workspace view for the roster
// column, one detail for the main pane, over a DemoWorkspaceRepository made from the seed. It
// keeps the open item (the workspace selection) and marks what opens as read.
//
// Long-lived: made once per signed-in window, it only updates its widgets. GUI thread only.

#include "varnel/ui/demo/demo_workspace.h"
#include "varnel/ui/shell/shell_workspace.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace varnel::ui {

class KavWorkspaceDetail;
class KavWorkspaceList;

// The workspace kind of a view, and back; none for messages, calls, search and settings.
std::optional<WorkspaceKind> workspaceKindOf(KavShellView view);
KavShellView shellViewOf(WorkspaceKind kind);

// The open item: its kind and id.
struct WorkspaceSelection {
    WorkspaceKind kind = WorkspaceKind::mail;
    QString id;
    bool operator==(const WorkspaceSelection &) const = default;
};

class KavDemoWorkspace final : public QObject, public ShellWorkspace {
    Q_OBJECT
public:
    // The widgets get `parent` (the shell); they move to the roster and the main pane there.
    explicit KavDemoWorkspace(QWidget *parent);
    ~KavDemoWorkspace() override;

    DemoWorkspaceRepository *repository() const { return repository_; }
    KavWorkspaceList *listFor(WorkspaceKind kind) const;
    KavWorkspaceDetail *workspaceDetail() const { return detail_; }
    const std::optional<WorkspaceSelection> &selection() const { return selection_; }
    // A row tap in the current view: the item opens and is marked read.
    void select(const QString &id);

    QWidget *list(KavShellView view) const override;
    QWidget *detail() const override;
    QHash<int, int> badges() const override;
    void open(KavShellView view, bool singlePane) override;
    bool closeItem() override;
    bool hasSelection(KavShellView view) const override;
    void setQuery(const QString &query) override;
    void setTreeCollapse(const QHash<QString, bool> &collapse, std::function<void(const QString &)> onToggle) override;
    void setLanguage(UiLanguage language) override;
    void setNarrow(bool narrow) override;
    void setOnChanged(std::function<void()> onChanged) override { onChanged_ = std::move(onChanged); }
    void setOnMessageContact(std::function<void(const QString &jid)> onMessage) override
    {
        onMessageContact_ = std::move(onMessage);
    }
    QList<CmdkContact> contacts() const override;

private:
    void setSelection(std::optional<WorkspaceSelection> selection);
    void showSelection();

    DemoWorkspaceRepository *repository_;
    QHash<int, KavWorkspaceList *> lists_; // by kind
    KavWorkspaceDetail *detail_;           // a child of the shell, like the lists
    WorkspaceKind current_ = WorkspaceKind::mail;
    std::optional<WorkspaceSelection> selection_;
    std::function<void()> onChanged_;
    std::function<void(const QString &)> onMessageContact_;
};

} // namespace varnel::ui
