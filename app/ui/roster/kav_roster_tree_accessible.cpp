// The conversation tree as assistive technology reads it: the list of group heads and rows.
#include "varnel/ui/roster/kav_roster_tree.h"

#include "varnel/core/chat/chat_events.h"
#include "varnel/ui/roster/roster_texts.h"

#include <QScrollBar>

namespace varnel::ui {

namespace T = roster_text;

// Each accessible index is a position in this list, and the value found there is the index in
// entries_. With entries head, strip, row the result is {0, 2}, so accessible row 1 is
// entries_[2]. The list is rebuilt on each call, so an index holds only until entries_ changes.
std::vector<int> KavRosterTree::spokenEntries() const
{
    std::vector<int> spoken;
    spoken.reserve(entries_.size());
    for (int i = 0; i < int(entries_.size()); ++i) {
        if (entries_[size_t(i)].kind != EntryKind::Strip)
            spoken.push_back(i);
    }
    return spoken;
}

int KavRosterTree::accessibleRowCount() const
{
    return int(spokenEntries().size());
}

QString KavRosterTree::accessibleRowKey(int index) const
{
    const std::vector<int> spoken = spokenEntries();
    if (index < 0 || index >= int(spoken.size()))
        return {};
    const Entry &e = entries_[size_t(spoken[size_t(index)])];
    // The "#" keeps a group's key apart from a row's key with the same id. accessibleRow builds
    // its keys the same way, and the two must stay in step.
    return e.kind == EntryKind::Head ? QStringLiteral("#") + e.id : e.id;
}

KavAccessibleRow KavRosterTree::accessibleRow(int index) const
{
    const std::vector<int> spoken = spokenEntries();
    if (index < 0 || index >= int(spoken.size()))
        return {};
    const Entry &e = entries_[size_t(spoken[size_t(index)])];
    const UiLanguage l = context_.language;
    KavAccessibleRow row;
    row.rect = entryRect(e).translated(viewport()->pos());
    if (e.kind == EntryKind::Head) {
        const Group &group = groups_[size_t(e.group)];
        row.key = QStringLiteral("#") + e.id;
        row.name = group.title;
        row.description = T::kGroupSize.in(l, group.count);
        row.role = QAccessible::TreeItem;
        row.selectable = false;
        row.expandable = true;
        row.expanded = !group.collapsed;
        return row;
    }
    row.key = e.id;
    row.rect = rowBox(e).toAlignedRect().translated(viewport()->pos());
    const auto it = rows_.find(e.id);
    // A row without source data still reports its key and rectangle, but with no name, selection
    // or description.
    if (it == rows_.end() || !it->second.source)
        return row;
    const RosterRowView &view = viewOf(it->second);
    QStringList parts{view.title};
    if (!view.preview.isEmpty())
        parts << view.preview;
    if (!view.time.isEmpty())
        parts << view.time;
    if (view.unread > 0)
        parts << T::kUnreadCount.in(l).arg(view.unread);
    row.name = parts.join(QStringLiteral(", "));
    if (view.kind == RosterRowKind::Person)
        row.description = view.presence.label;
    row.selected = view.selected;
    row.current = view.selected;
    return row;
}

void KavRosterTree::activateAccessibleRow(int index)
{
    const std::vector<int> spoken = spokenEntries();
    if (index < 0 || index >= int(spoken.size()))
        return;
    // The entry is copied, and so is each callback below, because the handler may rebuild entries_
    // or replace the callback while it runs. A reference could dangle by then.
    const Entry e = entries_[size_t(spoken[size_t(index)])];
    if (e.kind == EntryKind::Head) {
        if (onToggle_) {
            auto toggle = onToggle_;
            toggle(e.id);
        }
        return;
    }
    if (context_.dispatch) {
        auto dispatch = context_.dispatch;
        dispatch(SelectChat{e.id});
    }
}

} // namespace varnel::ui
