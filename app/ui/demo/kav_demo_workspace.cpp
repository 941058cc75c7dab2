/*
 * Keeps the repository, the lists and the detail in step around two pieces of state: current_, the
 * kind on view, and selection_, the open item. open() and select() change that state and mark the
 * opened item read, setSelection() stores the new selection, and showSelection() pushes it into
 * the widgets. The repository's changed() signal leads back into showSelection(), so the detail
 * reads the item afresh once it is marked read. select() takes its kind from current_, so a row
 * tap counts for the view that open() was last given.
 */
#include "varnel/ui/demo/kav_demo_workspace.h"

#include "varnel/ui/demo/kav_workspace_detail.h"
#include "varnel/ui/demo/kav_workspace_list.h"

namespace varnel::ui {

// Views outside the workspace give none; list() then returns null, hasSelection() false, and
// open() leaves everything as it is.
std::optional<WorkspaceKind> workspaceKindOf(KavShellView view)
{
    switch (view) {
    case KavShellView::rooms:
        return WorkspaceKind::rooms;
    case KavShellView::mail:
        return WorkspaceKind::mail;
    case KavShellView::notes:
        return WorkspaceKind::notes;
    case KavShellView::calendar:
        return WorkspaceKind::calendar;
    case KavShellView::reminders:
        return WorkspaceKind::reminders;
    case KavShellView::agentmail:
        return WorkspaceKind::agentmail;
    case KavShellView::contacts:
        return WorkspaceKind::contacts;
    default:
        return std::nullopt;
    }
}

// Rooms leaves the switch for the last return, so every path yields a view.
KavShellView shellViewOf(WorkspaceKind kind)
{
    switch (kind) {
    case WorkspaceKind::mail:
        return KavShellView::mail;
    case WorkspaceKind::notes:
        return KavShellView::notes;
    case WorkspaceKind::calendar:
        return KavShellView::calendar;
    case WorkspaceKind::reminders:
        return KavShellView::reminders;
    case WorkspaceKind::agentmail:
        return KavShellView::agentmail;
    case WorkspaceKind::contacts:
        return KavShellView::contacts;
    case WorkspaceKind::rooms:
        break;
    }
    return KavShellView::rooms;
}

// The repository is a child of this object, while the lists and the detail belong to the given
// widget. lists_ must hold every kind before the closing showSelection(), which uses listFor() for
// each of them.
KavDemoWorkspace::KavDemoWorkspace(QWidget *parent)
    : QObject(parent), repository_(new DemoWorkspaceRepository(this)), detail_(new KavWorkspaceDetail(parent))
{
    for (WorkspaceKind kind : kWorkspaceKinds) {
        auto *list = new KavWorkspaceList(kind, repository_, parent);
        list->setOnSelect([this](const QString &id) { select(id); });
        lists_.insert(int(kind), list);
    }
    detail_->setOnClose([this] { closeItem(); });
    // Mail offers a reply button; the demo has nowhere to send it.
    detail_->setOnReply([] {});
    // Opening an unread item can call onChanged_ twice, once from here and once from
    // setSelection(), so the receiver has to accept repeated calls.
    connect(repository_, &WorkspaceRepository::changed, this, [this] {
        showSelection();
        if (onChanged_)
            onChanged_();
    });
    showSelection();
}

KavDemoWorkspace::~KavDemoWorkspace() = default;

KavWorkspaceList *KavDemoWorkspace::listFor(WorkspaceKind kind) const
{
    return lists_.value(int(kind));
}

QWidget *KavDemoWorkspace::list(KavShellView view) const
{
    const std::optional<WorkspaceKind> kind = workspaceKindOf(view);
    return kind ? listFor(*kind) : nullptr;
}

QWidget *KavDemoWorkspace::detail() const
{
    return detail_;
}

// The keys are view values, not kind values as in lists_: the mail count sits under
// int(KavShellView::mail). Kinds with a count of 0 get an entry too.
QHash<int, int> KavDemoWorkspace::badges() const
{
    QHash<int, int> badges;
    for (WorkspaceKind kind : kWorkspaceKinds)
        badges.insert(int(shellViewOf(kind)), repository_->badgeFor(kind));
    return badges;
}

void KavDemoWorkspace::open(KavShellView view, bool singlePane)
{
    const std::optional<WorkspaceKind> kind = workspaceKindOf(view);
    if (!kind)
        return;
    // Set before setSelection(), because showSelection() compares the selection's kind with it.
    current_ = *kind;
    std::optional<WorkspaceSelection> pick;
    const QList<WorkspaceItem> items = repository_->itemsFor(*kind);
    // A single pane starts with nothing open, so the list stays in front. Otherwise the first
    // unread item opens, or the first item if none is unread: with read, unread, unread it is the
    // second.
    if (!singlePane && !items.isEmpty()) {
        const auto unread = std::find_if(items.cbegin(), items.cend(), workspaceItemUnread);
        pick = WorkspaceSelection{*kind, workspaceItemId(unread != items.cend() ? *unread : items.first())};
    }
    // The selection is stored before markRead(), so the changed() handler already redraws the
    // newly opened item in its read state.
    setSelection(pick);
    if (pick)
        repository_->markRead(pick->kind, pick->id);
}

void KavDemoWorkspace::select(const QString &id)
{
    // Marking comes first here, so setSelection() fetches the item already read.
    repository_->markRead(current_, id);
    setSelection(WorkspaceSelection{current_, id});
}

// The result tells the caller whether an item was open to be closed.
bool KavDemoWorkspace::closeItem()
{
    if (!selection_)
        return false;
    setSelection(std::nullopt);
    return true;
}

QList<CmdkContact> KavDemoWorkspace::contacts() const
{
    QList<CmdkContact> out;
    for (const WorkspaceItem &item : repository_->itemsFor(WorkspaceKind::contacts)) {
        if (const auto *contact = std::get_if<ContactItem>(&item))
            out.append(CmdkContact{contact->name, contact->address, contact->role, contact->group});
    }
    return out;
}

bool KavDemoWorkspace::hasSelection(KavShellView view) const
{
    const std::optional<WorkspaceKind> kind = workspaceKindOf(view);
    return kind && selection_ && selection_->kind == *kind;
}

void KavDemoWorkspace::setQuery(const QString &query)
{
    for (KavWorkspaceList *list : std::as_const(lists_))
        list->setQuery(query);
}

void KavDemoWorkspace::setTreeCollapse(const QHash<QString, bool> &collapse,
                                       std::function<void(const QString &)> onToggle)
{
    listFor(WorkspaceKind::contacts)->setTreeCollapse(collapse, std::move(onToggle));
}

void KavDemoWorkspace::setLanguage(UiLanguage language)
{
    for (KavWorkspaceList *list : std::as_const(lists_))
        list->setLanguage(language);
    detail_->setLanguage(language);
}

void KavDemoWorkspace::setNarrow(bool narrow)
{
    detail_->setShowClose(narrow);
}

void KavDemoWorkspace::setSelection(std::optional<WorkspaceSelection> selection)
{
    // Compared before the move empties the argument. The widgets are refreshed even without a
    // change, since current_ may differ: going from mail to notes with nothing selected still
    // needs a new title and hint.
    const bool changed = selection_ != selection;
    selection_ = std::move(selection);
    showSelection();
    if (changed && onChanged_)
        onChanged_();
}

void KavDemoWorkspace::showSelection()
{
    for (WorkspaceKind kind : kWorkspaceKinds) {
        listFor(kind)->setSelectedId(selection_ && selection_->kind == kind ? std::optional<QString>(selection_->id)
                                                                            : std::nullopt);
    }
    detail_->setKind(current_);
    // A selection of another kind than the view shows the empty state.
    detail_->setItem(selection_ && selection_->kind == current_ ? repository_->item(current_, selection_->id)
                                                                : std::nullopt);
    // Only contacts offer the message action.
    detail_->setOnMessage(current_ == WorkspaceKind::contacts
                              ? std::function<void(const ContactItem &)>([this](const ContactItem &contact) {
                                    // Copied first, because contact refers to the item held by the
                                    // detail, and clearing the selection resets that item.
                                    const QString jid = contact.address;
                                    setSelection(std::nullopt);
                                    if (onMessageContact_)
                                        onMessageContact_(jid);
                                })
                              : std::function<void(const ContactItem &)>());
}

} // namespace varnel::ui
