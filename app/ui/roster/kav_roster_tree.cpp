/*
 * Paints the conversation tree by hand in one scroll area: no widget stands for a conversation,
 * just a flat vector of entries in content coordinates that painting, hit tests, the keyboard and
 * hints share. New sessions, collapse state, language or own account lead to rebuild, which
 * refreshes the cached rows and then either repaints the changed ones or passes a new layout to
 * relayout. The cached rows point into sessions_, so replacing that list needs a rebuild while the
 * old one is still alive. Clicks and keys leave as dispatched actions or through the toggle
 * callback; a separate keeper holds, loads and saves which groups are collapsed.
 */
#include "varnel/ui/roster/kav_roster_tree.h"

#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/ui/controls/kav_context_menu.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_focus_ring.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/roster/kav_roster_paint.h"
#include "varnel/ui/roster/roster_metrics.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSet>
#include <QToolTip>

#include <array>
#include <cmath>

namespace varnel::ui {

namespace {

using TM = KavRosterTreeMetrics;
using R = KavConvRowMetrics;
namespace T = roster_text;

// The order is tied to bucketOrder, which files conversations under 0 for unread, 1 for friends
// and 2 for groups; rebuild pairs entry g here with order[g]. Moving a line here without changing
// the bucket numbers would put conversations under the wrong title.
constexpr std::array<RosterTreeGroupInfo, 3> kGroups{{
    {"unread", T::kUnread, false, TM::kUnreadTopGap},
    {"friends", T::kFriends, false, TM::kTopGap},
    {"groups", T::kGroups, true, TM::kTopGap},
}};

// The horizontal travel of a shake at progress t (already eased): through 0, -4, 4, -3, 3, 0 px,
// each step a fifth of the time.
qreal shakeAt(qreal t)
{
    // Worked example: t = 0.5 gives scaled 2.5, so step 2 and f 0.5, halfway from 4 to -3, which
    // is 0.5 px.
    static constexpr std::array<qreal, 6> kStops{0, -4, 4, -3, 3, 0};
    const qreal scaled = std::clamp<qreal>(t, 0, 1) * (kStops.size() - 1);
    // Capped at the last but one stop, so that step + 1 stays inside the array: t = 1 gives scaled
    // 5, step 4 and f 1, which lands exactly on the final 0.
    const int step = qMin(int(scaled), int(kStops.size()) - 2);
    const qreal f = scaled - step;
    return kStops[step] + (kStops[step + 1] - kStops[step]) * f;
}

// Peer text in a tool tip: escaped, so a status of "<b>x</b>" reads as typed.
QString plainTip(const QString &text)
{
    // The paragraph tag makes Qt treat the tip as rich text, so the escapes are turned back into
    // characters instead of being shown as they are; "pre" keeps the line breaks and spaces as
    // typed.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace

namespace {

// Each group's conversations as positions in `sessions`, in the order shown: unread first
// whatever the kind, then rooms, then everyone else; in each, the pinned chat first (once), then
// online first and newest first. Positions, not copies: a thousand conversations are grouped
// without copying one.
template <typename IsRoom>
std::array<std::vector<int>, 3> bucketOrder(const QList<ChatSession> &sessions, const std::optional<QString> &pinnedJid,
                                            IsRoom isRoom)
{
    // Example with four positions: 0 a person with nothing unread, 1 a room with two unread, 2 the
    // pinned chat with nothing unread, 3 a room with nothing unread. The result is {1}, {2, 0} and
    // {3}.
    std::array<std::vector<int>, 3> order;
    std::array<int, 3> pinned{-1, -1, -1};
    for (int i = 0; i < int(sessions.size()); ++i) {
        const ChatSession &session = sessions.at(i);
        // Unread is tested first, so an unread room lands in bucket 0 and isRoom is asked just for
        // conversations with nothing unread.
        const int bucket = session.unreadCount >= 1 ? 0 : isRoom(i) ? 2 : 1;
        if (pinnedJid && session.remoteJid == *pinnedJid) {
            // The first position of the pinned chat in a bucket is kept; a repeat in the same
            // bucket is dropped here, as it never reaches the list.
            if (pinned[bucket] < 0)
                pinned[bucket] = i;
            continue;
        }
        order[bucket].push_back(i);
    }
    // The sort is stable, so conversations that compare equal keep the order in which the shell
    // listed them.
    const auto before = [&sessions](int a, int b) { return compareRosterSessions(sessions.at(a), sessions.at(b)) < 0; };
    for (int b = 0; b < 3; ++b) {
        std::vector<int> &list = order[b];
        // The shell hands the list in roster order already: the sort is only a check then.
        if (!std::is_sorted(list.begin(), list.end(), before))
            std::stable_sort(list.begin(), list.end(), before);
        // Done after the sort, or the comparison could move the pinned chat away from the top.
        if (pinned[b] >= 0)
            list.insert(list.begin(), pinned[b]);
    }
    return order;
}

} // namespace

// Uses the same grouping and order as the tree itself, but returns copies of the sessions, so the
// result does not depend on the list passed in staying alive.
RosterTreeBuckets RosterTreeBuckets::fromSessions(const QList<ChatSession> &sessions,
                                                  const std::optional<QString> &pinnedJid)
{
    const std::array<std::vector<int>, 3> order =
        bucketOrder(sessions, pinnedJid, [&sessions](int i) { return isGroupChatJid(sessions.at(i).remoteJid); });
    RosterTreeBuckets out;
    // Must follow the bucket numbers of bucketOrder: 0 unread, 1 friends, 2 groups.
    const std::array<QList<ChatSession> *, 3> lists{&out.unread, &out.friends, &out.groups};
    for (int b = 0; b < 3; ++b) {
        lists[b]->reserve(qsizetype(order[b].size()));
        for (int i : order[b])
            lists[b]->append(sessions.at(i));
    }
    return out;
}

std::span<const RosterTreeGroupInfo> rosterTreeGroups()
{
    return kGroups;
}

// A stored choice wins, then the group's default; an id that is neither stored nor known counts as
// open. With an empty map "groups" is collapsed while "friends" is open.
bool rosterGroupCollapsed(const TreeCollapseMap &map, const QString &id)
{
    const auto it = map.constFind(id);
    if (it != map.constEnd())
        return *it;
    for (const RosterTreeGroupInfo &group : rosterTreeGroups())
        if (id == QLatin1String(group.id))
            return group.defaultCollapsed;
    return false;
}

// If an id occurs twice the later value wins, because insert replaces. The map is for lookups; the
// keeper holds the ordered list beside it for saving.
TreeCollapseMap treeCollapseMap(const TreeCollapse &groups)
{
    TreeCollapseMap map;
    for (const auto &[id, collapsed] : groups)
        map.insert(id, collapsed);
    return map;
}

// ---- collapse keeper ----

RosterCollapseKeeper::RosterCollapseKeeper(UiPrefsStore store, QObject *parent)
    : QObject(parent), store_(std::move(store)), map_(treeCollapseMap(UiPrefsStore::defaultTreeCollapse())),
      order_(UiPrefsStore::defaultTreeCollapse())
{
}

QCoro::Task<> RosterCollapseKeeper::load()
{
    // Taken before the wait, so that after it the coroutine can tell whether the keeper still
    // exists.
    sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<TreeCollapse> loading = store_.loadTreeCollapse();
    TreeCollapse loaded = co_await loading;
    // The keeper may have been destroyed while the store was reading; no member may be touched
    // before this check.
    if (!guard)
        co_return;
    // The ordered list and the map describe the same state and are replaced together, before
    // anyone is told of the change.
    order_ = loaded;
    map_ = treeCollapseMap(loaded);
    emit changed();
}

// Flips what the user sees, not merely what is stored: with "groups" missing from the map, its
// default is collapsed, so the first toggle stores false and opens it.
void RosterCollapseKeeper::toggle(const QString &id)
{
    const bool collapsed = !rosterGroupCollapsed(map_, id);
    map_.insert(id, collapsed);
    bool known = false;
    // The same change goes into the ordered form, where a known id keeps its position and a new
    // one is added at the end.
    for (auto &[key, value] : order_) {
        if (key == id) {
            value = collapsed;
            known = true;
        }
    }
    if (!known)
        order_.append({id, collapsed});
    // Listeners hear of the change before the save starts, so the view does not wait for the
    // store.
    emit changed();
    // The store keeps its own copy of the path, so the save lands even if the keeper goes first.
    sorvo::runDetached(store_.saveTreeCollapse(order_), QStringLiteral("[roster] tree collapse save"));
}

// Saves the current state and finishes when the store does, for a caller that has to wait for the
// write; the save started by toggle runs detached.
QCoro::Task<> RosterCollapseKeeper::flush()
{
    QCoro::Task<> saving = store_.saveTreeCollapse(order_);
    co_await saving;
}

// ---- tree ----

struct KavRosterTree::Shake {
    // The latest nudge epoch already played, or taken as heard when the row appeared; an epoch at
    // or below it does not shake the row again.
    qint64 lastPlayed = 0;
    // The epoch waiting for the next frame, 0 when none is; it stops the same nudge from being
    // queued twice.
    qint64 pending = 0;
    // Counts shakes started, not nudges received.
    int count = 0;
    // Pixels added to the row's x when it is painted; 0 at rest.
    qreal offset = 0;
    std::unique_ptr<KavAnimation> animation;
};

KavRosterTree::KavRosterTree(KavRosterContext context, QWidget *parent)
    : QAbstractScrollArea(parent), context_(std::move(context)), rowHeight_(kavConvRowHeight()),
      headHeight_(kavTreeHeadHeight())
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    applyKavScrollBehavior(this);
    // Hovering and the hints depend on moves that arrive with no button held, which Qt delivers
    // only with tracking on.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setCursor(Qt::PointingHandCursor);
    // Reached by Tab, never taken by a click: a click opens the chat, whose composer wants the
    // typing. The rows draw the ring themselves.
    setFocusPolicy(Qt::TabFocus);
    kavSetOwnFocusLook(this);
    kavRepaintOnThemeChange(viewport());
    kavInstallAccessibleFactory();
    setAccessibleName(roster_text::kConversations.in(context_.language));
    // Without a source no chat is marked as open, none is pinned as the own one and no nudge
    // arrives; sessions still come in through setSessions.
    if (context_.source) {
        context_.source->select(
            this,
            [](const ChatState &s) {
                return Selection{s.activeChatJid, s.ownJid};
            },
            [this](const Selection &selection) { reselect(selection); });
        // The open chat is part of the nudge slice because rowNudgeEpoch silences a nudge that
        // belongs to the conversation already open.
        context_.source->select(
            this,
            [](const ChatState &s) {
                return NudgeSignal{s.nudgeSignalEpoch, s.nudgeSignalJid, s.activeChatJid};
            },
            [this](const NudgeSignal &signal) { onNudge(signal); });
    }
}

KavRosterTree::~KavRosterTree()
{
    // The timer's callback uses this tree, so it must not fire once the tree is going away.
    if (hintTimer_)
        hintTimer_->cancel();
    if (menu_)
        menu_->remove();
}

// Sameness is judged by the list's shared buffer, not by its contents, which costs nothing on long
// lists. With the same buffer the rows' pointers stay valid and no rebuild is needed for them; an
// equal list in another buffer does go through rebuild, which points the rows at it.
void KavRosterTree::setSessions(QList<ChatSession> sessions)
{
    // The same list again (another part of the state changed): nothing to place or compare,
    // unless the minute the times are worked out in has passed.
    const bool same = sessions.constData() == sessions_.constData() && sessions.size() == sessions_.size();
    // The rows still point into the old list: it lives until they are compared.
    const QList<ChatSession> old = std::exchange(sessions_, std::move(sessions));
    if (!same || QDateTime::currentMSecsSinceEpoch() / 60'000 != sourcesMinute_)
        rebuild();
}

void KavRosterTree::reselect(const Selection &selection)
{
    // The new selection is in place before anything below runs, since rebuild and viewOf read
    // selection_.
    const Selection old = std::exchange(selection_, selection);
    // Runs on both ways out, after the rows are up to date, so assistive tools are told about the
    // new state and whether the open chat moved.
    const auto announce =
        qScopeGuard([this, moved = old.active != selection.active] { kavAccessibleRowsChanged(this, moved); });
    // The own JID decides which chat is pinned and, like the language and the minute, enters the
    // values of every row, so updating two rows would not be enough.
    if (old.own != selection.own || context_.language != sourcesLanguage_ ||
        QDateTime::currentMSecsSinceEpoch() / 60'000 != sourcesMinute_) {
        rebuild();
        return;
    }
    // Only the open chat moved: a row shows whether it is the open one and nothing else of it,
    // and the order does not depend on it, so only the two rows it left and reached change.
    for (const std::optional<QString> &jid : {old.active, selection.active}) {
        const auto it = jid ? rows_.find(*jid) : rows_.end();
        // Skips a chat that is not in the list and one that the last rebuild did not place, such
        // as a conversation in a collapsed group, which has no session pointer to work from.
        if (it == rows_.end() || !it->second.source || it->second.pass != pass_)
            continue;
        Row &row = it->second;
        // Kept current even for a row without a view, because the next rebuild compares it to
        // decide whether the cached values still hold.
        row.selected = selection.active == jid;
        // A row that was never shown has no view yet; viewOf will make it from the current
        // selection when it is needed.
        if (!row.view)
            continue;
        RosterRowView view = rosterRowView(*row.source, selection.own, selection.active, context_.language);
        if (!(*row.view == view)) {
            *row.view = std::move(view);
            repaintKey(*jid);
        }
    }
}

// The collapse map and its callback are replaced together, then the tree is laid out anew; a group
// that goes from collapsed to open with conversations in it fades in through relayout.
void KavRosterTree::setTreeCollapse(std::optional<TreeCollapseMap> collapse,
                                    std::function<void(const QString &)> onToggle)
{
    collapse_ = std::move(collapse);
    onToggle_ = std::move(onToggle);
    rebuild();
}

void KavRosterTree::setLanguage(UiLanguage language)
{
    if (context_.language == language)
        return;
    context_.language = language;
    setAccessibleName(roster_text::kConversations.in(language));
    rebuild();
    // With no conversations the layout stays equal and rebuild repaints nothing, yet the "no
    // conversations" text has changed language.
    viewport()->update();
}

void KavRosterTree::rebuild()
{
    const UiLanguage lang = context_.language;
    const qint64 minute = QDateTime::currentMSecsSinceEpoch() / 60'000;
    // Cached row values depend on these three as well as on the session, so a change in any of
    // them makes each row stale even where its session is equal.
    if (lang != sourcesLanguage_ || selection_.own != sourcesOwn_ || minute != sourcesMinute_) {
        for (auto &[jid, row] : rows_)
            row.fresh = false;
        sourcesLanguage_ = lang;
        sourcesOwn_ = selection_.own;
        sourcesMinute_ = minute;
    }
    // The number of this run is stamped on rows in two ways: "listed" means the conversation is in
    // the list, "pass" means it also got a place. A conversation in a collapsed group has the
    // first without the second.
    const quint64 pass = ++pass_;
    std::vector<Entry> entries;
    entries.reserve(sessions_.size() + 3 * rosterTreeGroups().size());
    std::vector<Group> groups;
    // Read only: rows point into the list, which must not detach.
    const QList<ChatSession> &sessions = std::as_const(sessions_);
    // One lookup per conversation finds (or makes) its row for both the grouping and the placing.
    rows_.reserve(rows_.size() + size_t(sessions.size()));
    // Repeated JIDs share one Row. These pointers are used until the placing is done, so erasing
    // rows has to wait until after it.
    std::vector<Row *> rowAt(size_t(sessions.size()));
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        Row &row = rows_[sessions.at(i).remoteJid];
        row.listed = pass;
        rowAt[size_t(i)] = &row;
    }
    qsizetype placed = 0;
    // Rows whose visible values changed; used only when the layout stays as it was, since a new
    // layout repaints the whole viewport.
    QStringList changed;
    int y = 0;
    // Appends one row at the running y and brings its cached values up to date; group is -1 in the
    // flat list.
    auto addRow = [&](int index, int group) {
        const ChatSession &session = sessions.at(index);
        const QString &jid = session.remoteJid;
        Row &row = *rowAt[size_t(index)];
        if (row.pass == pass)
            return; // one row per conversation, whatever the list holds
        row.pass = pass;
        ++placed;
        const bool selected = selection_.active && *selection_.active == jid;
        // Compares the session the row last pointed to with the new one, which is why setSessions
        // keeps the old list alive across this call.
        const bool same = row.fresh && row.source && row.selected == selected && *row.source == session;
        // A changed row without a view needs no work now: viewOf builds it from the new session
        // when the row is first painted or asked for.
        if (!same && row.view) {
            RosterRowView view = rosterRowView(session, selection_.own, selection_.active, lang);
            if (!(*row.view == view)) {
                *row.view = std::move(view);
                changed << jid;
            }
        }
        // Set even when nothing changed, because the old list may be released as soon as the
        // rebuild returns.
        row.source = &session;
        row.fresh = true;
        row.selected = selected;
        // The index is into the vector being built. It stays right for entries_ too, which at the
        // end is either replaced by this vector or equal to it.
        row.entry = int(entries.size());
        entries.push_back({EntryKind::Row, jid, group, y, rowHeight_});
        y += rowHeight_ + TM::kRowGap;
    };
    if (!sessions.isEmpty()) {
        if (isGrouped()) {
            const std::span<const RosterTreeGroupInfo> infos = rosterTreeGroups();
            // Whether a JID is a room depends on the JID alone, and rows are keyed by JID, so the
            // answer is worked out once and kept across rebuilds.
            const std::array<std::vector<int>, 3> order = bucketOrder(sessions, selection_.own, [&](int i) {
                Row &row = *rowAt[size_t(i)];
                if (!row.room)
                    row.room = isGroupChatJid(sessions.at(i).remoteJid);
                return *row.room;
            });
            for (int g = 0; g < int(infos.size()); ++g) {
                const RosterTreeGroupInfo &info = infos[g];
                const QString id = QLatin1String(info.id);
                // The count covers the whole group even while it is collapsed. collapse_ is
                // dereferenced here, so the grouped form must be used only when a map is set.
                Group group{id, info.title.in(lang), int(order[g].size()), rosterGroupCollapsed(*collapse_, id), 0, 0};
                y += info.topGap;
                group.top = y;
                entries.push_back({EntryKind::Head, id, g, y, headHeight_});
                y += headHeight_;
                // A collapsed or empty group gets a thin strip in place of rows, so its frame
                // still has a body below the head.
                if (group.collapsed || order[g].empty()) {
                    entries.push_back({EntryKind::Strip, id, g, y, TM::kCollapsedStrip});
                    y += TM::kCollapsedStrip;
                } else {
                    for (int i : order[g])
                        addRow(i, g);
                    // addRow leaves a gap after each row, the last included; that one is taken
                    // back and the frame's own bottom padding put in. Three rows thus take three
                    // heights, two gaps and the padding.
                    y += TM::kRowsBottom - TM::kRowGap;
                }
                // The frame ends here; the space added next separates groups and is not part of
                // the painted frame.
                group.bottom = y;
                y += TM::kGroupBottom;
                groups.push_back(group);
            }
        } else {
            // The flat list keeps the order it was given, with no sorting and no pinned chat.
            for (int i = 0; i < int(sessions.size()); ++i)
                addRow(i, -1);
        }
    }

    // More cached rows than placed ones means leftovers: with five cached and three placed, the
    // other two have either left the list or sit in a collapsed group.
    if (qsizetype(rows_.size()) > placed) {
        // Conversations that left the list take their values with them; those in a collapsed
        // group keep only what their JID says.
        for (auto it = rows_.begin(); it != rows_.end();) {
            Row &row = it->second;
            if (row.listed != pass) {
                it = rows_.erase(it);
                continue;
            }
            // The reset drops the pointer into the list being replaced and the index of an earlier
            // layout, neither of which may be used again.
            if (row.pass != pass)
                row = Row{.room = row.room};
            ++it;
        }
    }
    // Compared after the rows were updated, so a change of values alone ends in a few row repaints
    // and keeps the scroll range and indexes as they are.
    const bool sameLayout = entries == entries_ && groups == groups_;
    if (!sameLayout) {
        relayout(std::move(entries), std::move(groups));
        return;
    }
    // Same rows in the same places: repaint only the rows whose values moved.
    for (const QString &jid : std::as_const(changed))
        repaintKey(jid);
}

void KavRosterTree::relayout(std::vector<Entry> entries, std::vector<Group> groups)
{
    // Has to run before groups_ is replaced, as it compares old with new. A group fades in only
    // when it was collapsed before and now opens with something in it, so the first layout does
    // not fade.
    for (const Group &g : groups) {
        for (const Group &old : groups_)
            if (old.id == g.id && old.collapsed && !g.collapsed && g.count > 0)
                startFade(g.id);
    }
    entries_ = std::move(entries);
    groups_ = std::move(groups);
    // Heads are keyed as "#" plus the group id, which keeps them apart from JIDs where hovered_,
    // pressed_ and cursor_ hold either kind.
    headIndex_.clear();
    for (int i = 0; i < int(entries_.size()); ++i) {
        if (entries_[i].kind == EntryKind::Head)
            headIndex_.insert(QStringLiteral("#") + entries_[i].id, i);
    }
    // A row that appears takes the nudges that already happened as heard. Only the last nudge's
    // row can have one; the others get their shake when a nudge reaches them.
    if (nudge_.jid && findRow(*nudge_.jid)) {
        // Marking the current epoch as played makes maybeShake ignore it, so opening a group does
        // not replay an old nudge. A record that already exists is left alone.
        auto &shake = shakes_[*nudge_.jid];
        if (!shake) {
            shake = std::make_unique<Shake>();
            shake->lastPlayed = rowNudgeEpoch(*nudge_.jid);
        }
    }
    // The hovered row may have left the list or gone into a collapsed group; a later mouse move
    // sets the key afresh.
    if (!hovered_.isEmpty() && entryIndex(hovered_) < 0)
        hovered_.clear();
    updateScrollBar();
    viewport()->update();
    kavAccessibleRowsChanged(this, false);
}

// Grouped, the end is the last frame's bottom plus its outer gap; flat, it is the last row's
// bottom, without the gap that addRow left after it.
int KavRosterTree::contentHeight() const
{
    if (entries_.empty())
        return 0;
    int bottom = entries_.back().top + entries_.back().height;
    if (!groups_.empty())
        bottom = groups_.back().bottom + TM::kGroupBottom;
    return bottom + TM::kListBottom;
}

void KavRosterTree::updateScrollBar()
{
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(rowHeight_ / 2);
    // With 900 px of content in a 600 px viewport the range ends at 300; content shorter than the
    // viewport gives 0 and no scrolling.
    verticalScrollBar()->setRange(0, qMax(0, contentHeight() - viewport()->height()));
}

// Asks for at least three rows of height, so a short or empty list does not shrink to nothing.
QSize KavRosterTree::sizeHint() const
{
    return {KavRosterPanelMetrics::kWidth, qMax(rowHeight_ * 3, contentHeight())};
}

// Turns content coordinates into viewport ones: an entry at 200 with the bar at 150 is drawn at
// 50. The result is good only until the next scroll or layout.
QRect KavRosterTree::entryRect(const Entry &entry) const
{
    const QMarginsF side = KavLayout::sidebarHorizontal(KavLayoutContext::of(this));
    const int left = int(side.left());
    const int right = viewport()->width() - int(side.right());
    return QRect(left, entry.top - verticalScrollBar()->value(), right - left, entry.height);
}

QRectF KavRosterTree::rowBox(const Entry &entry) const
{
    const QRect r = entryRect(entry);
    // Inside a group frame the rows keep their own margin; the flat list has the same margin.
    return QRectF(r).adjusted(R::kMarginH, 0, -R::kMarginH, 0);
}

// Accepts either kind of key, "#" plus a group id or a JID, and gives -1 for a key it does not
// know.
int KavRosterTree::entryIndex(const QString &key) const
{
    if (const auto head = headIndex_.constFind(key); head != headIndex_.constEnd())
        return *head;
    const auto it = rows_.find(key);
    return it == rows_.end() ? -1 : it->second.entry;
}

// The pointer leads into entries_ and must not be kept across a relayout, which replaces that
// vector.
const KavRosterTree::Entry *KavRosterTree::findRow(const QString &jid) const
{
    const auto it = rows_.find(jid);
    return it == rows_.end() || it->second.entry < 0 ? nullptr : &entries_[it->second.entry];
}

// Finds the last entry that starts at or above y. With tops 0, 30 and 80, y = 50 stops the search
// at 80 and one step back gives the entry at 30.
const KavRosterTree::Entry *KavRosterTree::entryAt(const QPoint &pos) const
{
    const int y = pos.y() + verticalScrollBar()->value();
    // Entries are in top order: a binary search keeps hit tests cheap on long lists.
    auto it =
        std::upper_bound(entries_.begin(), entries_.end(), y, [](int value, const Entry &e) { return value < e.top; });
    // The position is above the first entry, where a step back would leave the vector.
    if (it == entries_.begin())
        return nullptr;
    --it;
    // The step back may land on an entry that ends before y, as in the gap between two rows;
    // strips take no clicks or hovering either.
    if (y >= it->top + it->height || it->kind == EntryKind::Strip)
        return nullptr;
    // The search looked at y alone; this rules out the side margins.
    return entryRect(*it).contains(pos) ? &*it : nullptr;
}

// Lists only conversations that have a row now, in shown order: empty for a collapsed group and
// for the flat list.
QStringList KavRosterTree::groupJids(const QString &groupId) const
{
    QStringList out;
    for (const Entry &e : entries_)
        if (e.kind == EntryKind::Row && e.group >= 0 && groups_[e.group].id == groupId)
            out << e.id;
    return out;
}

bool KavRosterTree::isGroupCollapsed(const QString &groupId) const
{
    for (const Group &g : groups_)
        if (g.id == groupId)
            return g.collapsed;
    return false;
}

QRect KavRosterTree::groupHeadRect(const QString &groupId) const
{
    const auto it = headIndex_.constFind(QStringLiteral("#") + groupId);
    if (it == headIndex_.constEnd())
        return {};
    return entryRect(entries_[*it]);
}

QString KavRosterTree::groupTitle(const QString &groupId) const
{
    for (const Group &group : groups_) {
        if (group.id == groupId)
            return group.title;
    }
    return {};
}

QRect KavRosterTree::rowRect(const QString &jid) const
{
    const Entry *e = findRow(jid);
    return e ? rowBox(*e).toAlignedRect() : QRect();
}

const RosterRowView *KavRosterTree::rowView(const QString &jid) const
{
    const auto it = rows_.find(jid);
    return it == rows_.end() || it->second.entry < 0 ? nullptr : &viewOf(it->second);
}

// Makes the view on first use and keeps it, even through a const tree. The row must be a placed
// one, since its session pointer is read without a check.
const RosterRowView &KavRosterTree::viewOf(const Row &row) const
{
    if (!row.view)
        row.view = std::make_unique<RosterRowView>(
            rosterRowView(*row.source, selection_.own, selection_.active, context_.language));
    return *row.view;
}

int KavRosterTree::shakes(const QString &jid) const
{
    const auto it = shakes_.find(jid);
    return it == shakes_.end() ? 0 : it->second->count;
}

qreal KavRosterTree::shakeOffset(const QString &jid) const
{
    const auto it = shakes_.find(jid);
    return it == shakes_.end() ? 0 : it->second->offset;
}

void KavRosterTree::repaintKey(const QString &key)
{
    if (key.isEmpty())
        return;
    const int index = entryIndex(key);
    if (index < 0 || index >= int(entries_.size()))
        return;
    // A shaking row moves a few pixels either way; its repaint covers that travel.
    viewport()->update(entryRect(entries_[index]).adjusted(-R::kMarginH, 0, R::kMarginH, 0));
}

// Mouse moves arrive constantly; the early return limits repaints to the moments when the pointer
// crosses into another entry.
void KavRosterTree::setHovered(const QString &key)
{
    if (key == hovered_)
        return;
    const QString old = hovered_;
    hovered_ = key;
    repaintKey(old);
    repaintKey(key);
}

void KavRosterTree::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const KavColors &c = kav();
    const bool dark = kavIsDark();
    const QRegion &region = event->region();
    const int scroll = verticalScrollBar()->value();

    // The message is centred in the viewport, not in the content, as there is nothing to scroll.
    if (entries_.empty()) {
        const KavTextStyle style = KavType::sansStyle({.size = KavRosterPanelMetrics::kEmptyTextSize});
        p.setFont(style.font);
        p.setPen(c.textMuted);
        p.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextSingleLine, T::kNoConversations.in(context_.language));
        return;
    }
    const QMarginsF side = KavLayout::sidebarHorizontal(KavLayoutContext::of(this));
    // Frames go first, so that heads and rows are painted over them.
    for (const Group &g : groups_) {
        const QRect frame(int(side.left()), g.top - scroll, viewport()->width() - int(side.left() + side.right()),
                          g.bottom - g.top);
        if (region.intersects(frame))
            paintTreeGroupFrame(p, frame, c, dark, event->rect());
    }
    const int top = event->rect().top() + scroll;
    auto it = std::upper_bound(entries_.begin(), entries_.end(), top,
                               [](int value, const Entry &e) { return value < e.top; });
    // The search gives the first entry that starts below the top of the dirty area; the one before
    // it may still reach into that area.
    if (it != entries_.begin())
        --it;
    for (; it != entries_.end(); ++it) {
        const Entry &e = *it;
        const QRect rect = entryRect(e).adjusted(-R::kMarginH, 0, R::kMarginH, 0);
        // Entries are in top order, so nothing after this one can be in the dirty area.
        if (rect.top() > event->rect().bottom())
            break;
        if (!region.intersects(rect))
            continue;
        if (e.kind == EntryKind::Head) {
            const Group &g = groups_[e.group];
            paintTreeGroupHead(p, entryRect(e), g.title, g.count, g.collapsed, hovered_ == QStringLiteral("#") + g.id,
                               c);
        } else if (e.kind == EntryKind::Row) {
            const auto row = rows_.find(e.id);
            if (row == rows_.end())
                continue;
            const qreal dx = shakeOffset(e.id);
            // The fade applies to the rows alone, and the opacity is put back to 1 at once so that
            // it does not reach the focus ring or the next entry.
            p.setOpacity(fadeOf(e.group));
            // Building the view here means that a conversation never scrolled into sight costs no
            // formatting, unless something asks for it by JID.
            paintConvRow(p, rowBox(e).translated(dx, 0), viewOf(row->second), {hovered_ == e.id, dark}, c);
            p.setOpacity(1);
            ++paints_[e.id];
            ++totalPaints_;
        }
        if (hasFocus() && keyOf(e) == cursor_) {
            const qreal w = KavFocusRingMetrics::kWidth;
            p.setPen(QPen(c.accent, w));
            p.setBrush(Qt::NoBrush);
            const QRectF ring = e.kind == EntryKind::Row ? rowBox(e) : QRectF(entryRect(e));
            // The pen is centred on its path, so the ring is moved in by half its width to stay
            // inside the box that repaintKey refreshes.
            p.drawRoundedRect(ring.adjusted(w / 2, w / 2, -w / 2, -w / 2), KavFocusRingMetrics::kRadius,
                              KavFocusRingMetrics::kRadius);
        }
    }
}

// Gives the key form that hovered_, pressed_ and cursor_ store, so an entry can be matched with
// them after a new layout has moved it.
QString KavRosterTree::keyOf(const Entry &entry) const
{
    return entry.kind == EntryKind::Row ? entry.id : QStringLiteral("#") + entry.id;
}

int KavRosterTree::cursorIndex() const
{
    // A row whose conversation left the list keeps its last place; that place is not its own.
    const int index = entryIndex(cursor_);
    return index >= 0 && index < int(entries_.size()) && keyOf(entries_[index]) == cursor_ ? index : -1;
}

void KavRosterTree::placeKeyboardOn(const QString &jid)
{
    for (int i = 0; i < int(entries_.size()); ++i) {
        if (entries_[i].kind != EntryKind::Head && keyOf(entries_[i]) == jid) {
            moveCursor(i);
            return;
        }
    }
}

// The cursor is stored as a key, not an index, so it follows its conversation when the list is
// reordered. An index out of range, such as the -1 from a step past the end, leaves it where it
// was.
void KavRosterTree::moveCursor(int index)
{
    if (index < 0 || index >= int(entries_.size()))
        return;
    const QString old = std::exchange(cursor_, keyOf(entries_[index]));
    repaintKey(old);
    repaintKey(cursor_);
    // Measured in viewport coordinates, hence the relative scrolling below: in a 400 px viewport a
    // row whose bottom is at 429 scrolls by 30, just enough to show it whole.
    const QRect rect = entryRect(entries_[index]);
    QScrollBar *bar = verticalScrollBar();
    if (rect.top() < 0)
        bar->setValue(bar->value() + rect.top());
    else if (rect.bottom() >= viewport()->height())
        bar->setValue(bar->value() + rect.bottom() - viewport()->height() + 1);
}

void KavRosterTree::activateCursor()
{
    const int index = cursorIndex();
    if (index < 0)
        return;
    const Entry &e = entries_[index];
    if (e.kind == EntryKind::Head) {
        if (onToggle_) {
            // Called through a copy, because the toggle can lead back into setTreeCollapse, which
            // replaces onToggle_ while it would still be running. It may also replace entries_, so
            // e is not used after the call.
            auto toggle = onToggle_;
            toggle(e.id);
        }
        return;
    }
    if (e.kind == EntryKind::Row && context_.dispatch) {
        auto dispatch = context_.dispatch;
        dispatch(SelectChat{e.id});
    }
}

// The keyboard's way to the menu that a right click opens, placed under the row; as there, only
// people have one.
void KavRosterTree::openCursorMenu()
{
    const int index = cursorIndex();
    if (index < 0 || entries_[index].kind != EntryKind::Row)
        return;
    const RosterRowView *view = rowView(entries_[index].id);
    if (view && view->kind == RosterRowKind::Person)
        openMenu(entries_[index].id, rowBox(entries_[index]).toRect().bottomLeft());
}

void KavRosterTree::keyPressEvent(QKeyEvent *event)
{
    // Keys of the numeric pad carry an extra modifier, which would otherwise make the exact
    // comparison with Shift fail.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int at = cursorIndex();
    // The strips between groups are not stops.
    const auto step = [this](int from, int by) {
        // Starting from -1 or from the size finds the first or the last stop; running off either
        // end gives -1, which moveCursor ignores, so the cursor does not wrap round.
        for (int i = from + by; i >= 0 && i < int(entries_.size()); i += by) {
            if (entries_[i].kind != EntryKind::Strip)
                return i;
        }
        return -1;
    };
    switch (event->key()) {
    case Qt::Key_Down:
        moveCursor(at < 0 ? step(-1, 1) : step(at, 1));
        break;
    case Qt::Key_Up:
        moveCursor(at < 0 ? step(int(entries_.size()), -1) : step(at, -1));
        break;
    case Qt::Key_Home:
        moveCursor(step(-1, 1));
        break;
    case Qt::Key_End:
        moveCursor(step(int(entries_.size()), -1));
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Holding the key down would otherwise open and close a group over and over.
        if (!event->isAutoRepeat())
            activateCursor();
        break;
    case Qt::Key_Menu:
        openCursorMenu();
        break;
    case Qt::Key_F10:
        // Only Shift+F10 opens the menu; F10 by itself or with other modifiers goes on to the base
        // class.
        if (mods != Qt::ShiftModifier) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        openCursorMenu();
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void KavRosterTree::contextMenuEvent(QContextMenuEvent *event)
{
    // The pointer's menu opens on the press; this is the keyboard's.
    if (event->reason() == QContextMenuEvent::Keyboard)
        openCursorMenu();
    event->accept();
}

void KavRosterTree::focusInEvent(QFocusEvent *event)
{
    // The keyboard starts on the open conversation, else on the first stop.
    if (cursorIndex() < 0) {
        // Reached only when there is no usable cursor; one left from an earlier focus stays where
        // it was.
        const Entry *activeRow = selection_.active ? findRow(*selection_.active) : nullptr;
        const int active = activeRow ? int(activeRow - entries_.data()) : -1;
        if (active >= 0) {
            moveCursor(active);
        } else {
            for (int i = 0; i < int(entries_.size()); ++i) {
                if (entries_[i].kind != EntryKind::Strip) {
                    moveCursor(i);
                    break;
                }
            }
        }
    }
    // The ring depends on focus as well as on the cursor, so the entry is repainted even when the
    // cursor did not move.
    repaintKey(cursor_);
    QAbstractScrollArea::focusInEvent(event);
}

void KavRosterTree::focusOutEvent(QFocusEvent *event)
{
    repaintKey(cursor_);
    QAbstractScrollArea::focusOutEvent(event);
}

void KavRosterTree::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBar();
}

// Nothing is shifted on screen: entryRect reads the scroll bar on each paint, so a full update
// draws everything in its new place.
void KavRosterTree::scrollContentsBy(int, int)
{
    viewport()->update();
}

// A person's row has two hint areas, the presence badge and the inline status icons; the badge
// wins where they overlap. Heads, rooms and the own notes have none.
std::optional<KavRosterTree::Hint> KavRosterTree::hintAt(const QPoint &viewportPos) const
{
    const Entry *e = entryAt(viewportPos);
    const RosterRowView *view = e && e->kind == EntryKind::Row ? rowView(e->id) : nullptr;
    if (!view || view->kind != RosterRowKind::Person)
        return std::nullopt;
    const QRectF box = rowBox(*e);
    const QRectF badge = convRowBadgeRect(box);
    if (badge.contains(viewportPos))
        return Hint{view->presence.label, badge.toAlignedRect()};
    const QRectF inlineIcons = convRowInlineStatusRect(box, *view);
    if (!inlineIcons.isNull() && inlineIcons.contains(viewportPos))
        return Hint{view->xstatusTip, inlineIcons.toAlignedRect()};
    return std::nullopt;
}

void KavRosterTree::followHint(const QPoint &viewportPos)
{
    const std::optional<Hint> under = hintAt(viewportPos);
    if (!under || under->text.isEmpty()) {
        dropHint();
        return;
    }
    // Updated on each move, even when the hint stays the same, so that the tip opens where the
    // pointer has come to rest.
    hintAt_ = viewportPos;
    // Moving about inside one hint area must neither restart the delay nor make a shown tip
    // flicker.
    if (*under == hint_ && (hintShown_ || (hintTimer_ && hintTimer_->isPending())))
        return;
    // Has to come before the new hint is stored, since dropHint clears hint_.
    dropHint();
    hint_ = *under;
    // Sooner than the platform's tooltip: the hint is what the badge is for.
    if (!hintTimer_)
        hintTimer_ = context_.clock->createTimer();
    hintTimer_->start(std::chrono::milliseconds(KavRosterTreeMetrics::kHintDelayMs), [this] {
        hintShown_ = true;
        // Qt hides the tip by itself when the pointer leaves the area passed here.
        QToolTip::showText(viewport()->mapToGlobal(hintAt_), plainTip(hint_.text), viewport(), hint_.area);
    });
}

void KavRosterTree::dropHint()
{
    if (hintTimer_)
        hintTimer_->cancel();
    // The tip is hidden only if this tree showed it; QToolTip is shared by the whole application,
    // and another widget's tip may be up.
    if (std::exchange(hintShown_, false))
        QToolTip::hideText();
    hint_ = {};
}

bool KavRosterTree::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // The hints come from the pointer's own rest (followHint); the platform's later one
        // only stands in when no move was seen (the list moved under a still pointer).
        auto *help = static_cast<QHelpEvent *>(event);
        if (!hintShown_) {
            if (const std::optional<Hint> under = hintAt(help->pos()); under && !under->text.isEmpty()) {
                hint_ = *under;
                hintAt_ = help->pos();
                // Recorded as if followHint had shown it, so that the next move off the area or
                // the pointer leaving takes it down.
                hintShown_ = true;
                QToolTip::showText(help->globalPos(), plainTip(under->text), viewport(), under->area);
                return true;
            }
            QToolTip::hideText();
        }
        event->ignore();
        // The event ends here even without a hint, so the base class does not handle it a second
        // time.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void KavRosterTree::mouseMoveEvent(QMouseEvent *event)
{
    followHint(event->position().toPoint());
    const Entry *e = entryAt(event->position().toPoint());
    // entryAt never returns a strip, so anything that is not a row is a head.
    setHovered(!e ? QString() : e->kind == EntryKind::Row ? e->id : QStringLiteral("#") + e->id);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void KavRosterTree::leaveEvent(QEvent *event)
{
    dropHint();
    setHovered({});
    QAbstractScrollArea::leaveEvent(event);
}

void KavRosterTree::mousePressEvent(QMouseEvent *event)
{
    const Entry *e = entryAt(event->position().toPoint());
    // Cleared first, so that a press on empty space or with another button cannot be completed by
    // a later release.
    pressed_.clear();
    if (!e)
        return;
    if (event->button() == Qt::LeftButton) {
        // The press only remembers its target; opening a chat or toggling a group waits for the
        // release.
        pressed_ = e->kind == EntryKind::Row ? e->id : QStringLiteral("#") + e->id;
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton && e->kind == EntryKind::Row) {
        const RosterRowView *view = rowView(e->id);
        // Only people have a menu: the own notes and rooms cannot be deleted from here.
        if (view && view->kind == RosterRowKind::Person)
            openMenu(e->id, event->position().toPoint());
        event->accept();
    }
}

void KavRosterTree::mouseReleaseEvent(QMouseEvent *event)
{
    // Taken and cleared whatever the button, so each press can lead to one action at most.
    const QString pressed = std::exchange(pressed_, QString());
    if (event->button() != Qt::LeftButton || pressed.isEmpty())
        return;
    const Entry *e = entryAt(event->position().toPoint());
    if (!e)
        return;
    const QString key = e->kind == EntryKind::Row ? e->id : QStringLiteral("#") + e->id;
    // Compared by key, as the list may have been laid out again since the press. Pressing on a
    // head and letting go over a row does nothing.
    if (key != pressed)
        return;
    if (e->kind == EntryKind::Head) {
        if (onToggle_) {
            // A copy for the same reason as in activateCursor: the call may replace onToggle_.
            auto toggle = onToggle_;
            toggle(e->id);
        }
        return;
    }
    if (menu_)
        menu_->remove();
    if (context_.dispatch) {
        auto dispatch = context_.dispatch;
        dispatch(SelectChat{e->id});
    }
}

void KavRosterTree::openMenu(const QString &jid, const QPoint &pos)
{
    if (menu_)
        menu_->remove();
    // Set after the earlier menu is removed, so that its close callback, should it run then,
    // cannot clear the new JID.
    menuJid_ = jid;
    // The menu's callbacks hold copies of these instead of reaching through the tree, so a delete
    // chosen there does not depend on the tree's members.
    const auto dispatch = context_.dispatch;
    const UiLanguage language = context_.language;
    sorvo::Clock *clock = context_.clock;
    const sorvo::OwnerGuard guard(this);
    menu_ = showKavLinkedPopup(
        this, viewport(), pos,
        [dispatch, language, clock, jid](QWidget *parent, KavLinkedPopup::Close close) -> QWidget * {
            KavChatActionMenuConfig config;
            config.onDelete = [dispatch, jid] {
                if (dispatch)
                    dispatch(DeleteConversation{jid});
            };
            config.onClose = std::move(close);
            return new KavChatActionMenu(std::move(config), language, parent, *clock);
        },
        [this, guard] {
            // The close callback can arrive after the tree is gone; the guard is checked before
            // the member is touched.
            if (guard)
                menuJid_.clear();
        },
        *clock);
}

void KavRosterTree::startFade(const QString &groupId)
{
    auto &fade = fades_[groupId];
    // One animation per group is made on the first fade, connected once and used again for later
    // ones.
    if (!fade) {
        fade = std::make_unique<KavAnimation>(TM::kFadeMs, KavCurves::easeOut());
        connect(fade.get(), &KavAnimation::valueChanged, viewport(), [this] { viewport()->update(); });
    }
    // Stopped first, so a group reopened in the middle of a fade starts it from the beginning.
    fade->stop();
    fade->start();
}

// Gives full opacity whenever no fade is running, which covers the flat list (group -1) and groups
// that never faded.
qreal KavRosterTree::fadeOf(int group) const
{
    if (group < 0 || group >= int(groups_.size()))
        return 1;
    const auto it = fades_.find(groups_[group].id);
    return it == fades_.end() || !it->second->isRunning() ? 1 : it->second->value();
}

qreal KavRosterTree::groupOpacity(const QString &groupId) const
{
    for (int g = 0; g < int(groups_.size()); ++g)
        if (groups_[g].id == groupId)
            return fadeOf(g);
    return 1;
}

// The epoch the row should react to, 0 for none. With nudge 7 for chat A this is 7 while B is
// open, but 0 while A itself is open.
qint64 KavRosterTree::rowNudgeEpoch(const QString &jid) const
{
    if (nudge_.jid && *nudge_.jid == jid && !(nudge_.active && *nudge_.active == jid))
        return nudge_.epoch;
    return 0;
}

void KavRosterTree::onNudge(const NudgeSignal &signal)
{
    // Stored before the shake is considered, because rowNudgeEpoch reads nudge_ and not the
    // argument.
    nudge_ = signal;
    if (signal.jid)
        maybeShake(*signal.jid, rowNudgeEpoch(*signal.jid));
}

void KavRosterTree::maybeShake(const QString &jid, qint64 epoch)
{
    if (!findRow(jid))
        return;
    auto &held = shakes_[jid];
    if (!held)
        held = std::make_unique<Shake>();
    Shake &shake = *held;
    // With lastPlayed 5, epoch 5 is ignored and epoch 6 is queued; a second 6 before the next
    // frame is ignored too, as it is already pending.
    if (epoch <= 0 || epoch <= shake.lastPlayed || shake.pending == epoch)
        return;
    shake.pending = epoch;
    // After the frame that shows the new state, so the shake starts from the repainted row.
    KavFrameScheduler::instance().afterNextFrame(this, [this, jid, epoch] {
        const auto found = shakes_.find(jid);
        if (found == shakes_.end())
            return;
        Shake &s = *found->second;
        // Cleared before the checks, so that a nudge dropped by them does not stay marked as
        // queued.
        s.pending = 0;
        // Things may have changed while waiting for the frame: the row may be gone, its chat
        // opened, which makes the epoch 0, or a newer nudge may have come, which has a callback of
        // its own.
        if (!findRow(jid) || rowNudgeEpoch(jid) != epoch || s.lastPlayed >= epoch)
            return;
        s.lastPlayed = epoch;
        startShake(jid);
    });
}

void KavRosterTree::startShake(const QString &jid)
{
    Shake &shake = *shakes_[jid];
    // Counted, and the sound played, once per shake started, including one that restarts a shake
    // still running.
    ++shake.count;
    if (context_.playNudgeSound)
        context_.playNudgeSound();
    if (!shake.animation) {
        // Made on the row's first shake and kept, so valueChanged is connected once however often
        // the row is nudged.
        shake.animation = std::make_unique<KavAnimation>(R::kShakeMs, KavCurves::cubic(0.42, 0, 0.58, 1));
        connect(shake.animation.get(), &KavAnimation::valueChanged, this, [this, jid](qreal t) {
            const auto found = shakes_.find(jid);
            if (found == shakes_.end())
                return;
            // The end sets the offset to exactly 0, so the row cannot stay a fraction of a pixel
            // out of place.
            found->second->offset = t >= 1 ? 0 : shakeAt(t);
            repaintKey(jid);
        });
    }
    // A new nudge during a shake starts the movement over and does not wait for the old one to
    // finish.
    shake.animation->stop();
    shake.animation->start();
}

} // namespace varnel::ui
