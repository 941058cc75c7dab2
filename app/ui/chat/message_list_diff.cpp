/*
 * Works out what changed between two states of a message list, newest message first, and keeps
 * deleted rows around as ghosts while they collapse. On each state, apply() compares it with what
 * the previous pass remembered, reports arrivals, edits, exits and scroll requests, and then
 * remembers the new state. After it, rows() merges live messages and ghosts in the noted order,
 * and grouping() and dividerRow() read the rows it built. A ghost leaves once its animation is
 * done and its message is no longer live.
 */
#include "varnel/ui/chat/message_list_diff.h"

#include <algorithm>
#include <utility>

namespace varnel::ui {

// Drops retracted messages and, when a chat is active, those of other chats; without an active
// chat the rows of every chat pass.
QList<ChatMessage> liveMessages(const ChatState &state)
{
    const auto shown = [&state](const ChatMessage &m) {
        return !m.isRetracted && (!state.activeChatJid || m.chatJid == *state.activeChatJid);
    };
    // Usually every row shows: the window's own list is shared, not copied row by row.
    if (std::all_of(state.activeMessages->cbegin(), state.activeMessages->cend(), shown))
        return *state.activeMessages;
    QList<ChatMessage> out;
    out.reserve(state.activeMessages->size());
    for (const ChatMessage &m : *state.activeMessages) {
        if (m.isRetracted)
            continue;
        if (state.activeChatJid && m.chatJid != *state.activeChatJid)
            continue;
        out.append(m);
    }
    return out;
}

// Copies a chosen set of fields; the others keep their defaults, so a ghost can show only what is
// listed here.
ChatMessage ghostCloneOf(const ChatMessage &m)
{
    ChatMessage c;
    c.localId = m.localId;
    c.chatJid = m.chatJid;
    c.fromJid = m.fromJid;
    c.toJid = m.toJid;
    c.body = m.body;
    c.timestamp = m.timestamp;
    c.isOutgoing = m.isOutgoing;
    c.isEdited = m.isEdited;
    c.deliveryStatus = m.deliveryStatus;
    c.attachment.url = m.attachment.url;
    c.attachment.mime = m.attachment.mime;
    c.attachment.width = m.attachment.width;
    c.attachment.height = m.attachment.height;
    c.mamId = m.mamId;
    c.replyToLocalId = m.replyToLocalId;
    c.replyToStanzaId = m.replyToStanzaId;
    return c;
}

// Comparisons read the previous pass's fields, so each field is overwritten only after its last
// use. The order at the end matters too: exits are staged before noteOrder() places ghosts and
// before remember() discards clones of rows that are gone.
MessageListDiffDecision MessageListDiff::apply(const ChatState &state, const MessageListDiffContext &context)
{
    MessageListDiffDecision d;
    const QList<ChatMessage> live = liveMessages(state);
    const int n = int(live.size());
    const std::optional<QString> &jid = state.activeChatJid;
    const std::optional<QString> head = live.isEmpty() ? std::nullopt : std::optional<QString>(live.first().localId);

    QSet<QString> liveIds;
    liveIds.reserve(live.size());
    for (const ChatMessage &m : live)
        liveIds.insert(m.localId);

    // The first pass and a change of chat only set the baseline: nothing counts as new, edited or
    // removed. Ghosts are cleared before noteOrder() and remember(), so no row of the old chat
    // survives in either.
    if (!seen_ || jid != chatJid_) {
        d.chatChanged = true;
        d.chatSwitch = seen_ && chatJid_.has_value() && jid.has_value();
        seen_ = true;
        chatJid_ = jid;
        lastCount_ = n;
        headId_ = head;
        enteringId_.reset();
        flashEditId_.reset();
        clearGhosts();
        noteOrder(live, liveIds);
        newWhileAway_ = 0;
        remember(live, liveIds);
        scrollEpoch_ = state.scrollToEpoch;
        pageEpoch_ = state.pageEpoch;
        newerBeyond_ = state.newerBeyondWindow;
        detached_ = context.detached;
        dividerId_.reset();
        return d;
    }

    // While detached the divider stays on the message it marked last while attached.
    detached_ = context.detached;
    d.page = state.pageEpoch != pageEpoch_;
    pageEpoch_ = state.pageEpoch;
    // Only growth counts: 3 to 5 reports 2, while 5 to 3 reports 0.
    d.beyondAdded = int(qMax<qint64>(0, state.newerBeyondWindow - newerBeyond_));
    newerBeyond_ = state.newerBeyondWindow;
    d.headChanged = head != headId_;
    // Newer rows a page brought in are history being read, not arrivals.
    if (d.headChanged && !d.page) {
        // Walks from the newest row to the first one already known: with d, c, b live and c, b
        // known, the count is 1. If none is known, every row counts.
        for (const ChatMessage &m : live) {
            if (knownIds_.contains(m.localId))
                break;
            ++d.newAtBottom;
        }
    }
    // The list grew but its newest row is the same, so the extra rows joined at the older end.
    d.olderAdded = lastCount_ >= 0 && lastCount_ <= n - 1 && !d.headChanged;
    // Each epoch is served once. An epoch without a message id is not marked as served, so an id
    // that comes later under the same epoch still scrolls.
    const bool scrollRequest = state.scrollToEpoch != scrollEpoch_ && state.scrollToLocalId.has_value();
    if (scrollRequest) {
        scrollEpoch_ = state.scrollToEpoch;
        d.scrollTo = state.scrollToLocalId;
        // The jump decides the position, so neither older rows nor unseen arrivals are reported
        // alongside it.
        d.olderAdded = false;
    } else if (d.headChanged && d.newAtBottom > 0 && !context.pinned) {
        d.unseenAdded = d.newAtBottom;
    }
    // Counted even when a scroll request kept unseenAdded at 0, because dividerRow() places its
    // line by this total.
    if (d.newAtBottom > 0 && !context.pinned)
        newWhileAway_ += d.newAtBottom;

    QStringList removed;
    for (const QString &id : std::as_const(knownIds_)) {
        if (!liveIds.contains(id))
            removed << id;
    }
    // Set order is arbitrary; sorting makes the reported exits repeatable.
    std::sort(removed.begin(), removed.end());

    std::optional<QString> flash = flashEditId_;
    for (const ChatMessage &m : live) {
        // Needs the text of the previous pass, which remember() replaces at the end. Rows not seen
        // before cannot flash, and if several changed, the last in the list, the oldest, wins.
        const auto it = seenText_.constFind(m.localId);
        if (it != seenText_.constEnd() && (it->first != m.body || it->second != m.isEdited))
            flash = m.localId;
    }

    std::optional<QString> entering = enteringId_;
    // Requires growth as well as a new head, so a newest row that merely took another's place, or
    // was uncovered by a deletion, does not animate in.
    if (!d.page && lastCount_ >= 0 && lastCount_ <= n - 1 && head && head != headId_) {
        entering = head;
        d.enteringStarted = true;
    }

    // Rows a page dropped slid out of the window far from the view: they go without a collapse.
    if (d.page)
        removed.clear();
    for (const QString &id : removed) {
        // Skips rows whose exit is already running, such as those staged by stageUserDelete().
        const auto it = remembered_.constFind(id);
        if (it != remembered_.constEnd() && !ghosts_.contains(id) && stageExit(id, *it, context.reducedMotion))
            d.exitsStaged << id;
    }
    d.exitsFinished = flushGone(liveIds);

    const bool enteringChanged = entering != enteringId_;
    enteringId_ = entering;
    if (!d.exitsStaged.isEmpty() || enteringChanged || flash != flashEditId_) {
        d.rebuild = true;
        // A further edit of the message already flashing does not start a second flash.
        d.flashStarted = flash.has_value() && flash != flashEditId_;
        flashEditId_ = flash;
    }
    d.entering = enteringId_;
    d.flash = flashEditId_;

    lastCount_ = n;
    headId_ = head;
    noteOrder(live, liveIds);
    remember(live, liveIds);
    return d;
}

// Under reduced motion no ghost is made, so the row simply disappears.
bool MessageListDiff::stageExit(const QString &id, const ChatMessage &message, bool reducedMotion)
{
    if (ghosts_.contains(id) || reducedMotion)
        return false;
    ghosts_.insert(id, ghostCloneOf(message));
    return true;
}

// Starts the collapse while the message may still be live. When the state drops it later, apply()
// finds the ghost in place and does not stage it again.
bool MessageListDiff::stageUserDelete(const ChatMessage &message, bool reducedMotion)
{
    if (ghosts_.contains(message.localId))
        return false;
    const auto it = remembered_.constFind(message.localId);
    return stageExit(message.localId, it != remembered_.constEnd() ? *it : message, reducedMotion);
}

// Marks the collapse as done but keeps the ghost. True means the state still holds the message
// live; removing the ghost then would bring the row back, so flushGone() waits until the message
// is gone.
bool MessageListDiff::exitAnimationComplete(const QString &id, const ChatState &state)
{
    if (!ghosts_.contains(id))
        return false;
    exitDone_.insert(id);
    for (const ChatMessage &m : *state.activeMessages) {
        if (m.localId == id && !m.isRetracted && (!state.activeChatJid || m.chatJid == *state.activeChatJid))
            return true;
    }
    return false;
}

bool MessageListDiff::finishExit(const QString &id)
{
    exitDone_.remove(id);
    if (!ghosts_.remove(id))
        return false;
    order_.removeAll(id);
    // Grouping stays frozen until the last ghost is gone, so overlapping exits share one snapshot.
    if (ghosts_.isEmpty()) {
        frozenGroups_.clear();
        groupsFrozen_ = false;
    }
    return true;
}

QStringList MessageListDiff::flushGone(const QSet<QString> &liveIds)
{
    QStringList finished;
    // A copy of the keys, since finishExit() removes entries from ghosts_ during the loop.
    const QStringList ids = ghosts_.keys();
    for (const QString &id : ids) {
        if (!liveIds.contains(id) && exitDone_.contains(id) && finishExit(id))
            finished << id;
    }
    std::sort(finished.begin(), finished.end());
    return finished;
}

bool MessageListDiff::clearEntering(const QString &id)
{
    // The end of an older row's animation must not clear a newer row that has taken over.
    if (enteringId_ != id)
        return false;
    enteringId_.reset();
    return true;
}

bool MessageListDiff::clearFlash(const QString &id)
{
    if (flashEditId_ != id)
        return false;
    flashEditId_.reset();
    return true;
}

void MessageListDiff::clearGhosts()
{
    ghosts_.clear();
    exitDone_.clear();
    order_.clear();
    frozenGroups_.clear();
    groupsFrozen_ = false;
}

void MessageListDiff::noteOrder(const QList<ChatMessage> &live, const QSet<QString> &liveIds)
{
    // A ghost keeps its place under the nearest newer row it had that is still live, so rows
    // that join at either end (arrivals, pages) take their own places around it.
    QHash<QString, QStringList> ghostsUnder;
    QString newerLive;
    // With order c, b, a, where b is a ghost, and d, c, a live, b is filed under c and the result
    // is d, c, b, a.
    for (const QString &id : std::as_const(order_)) {
        if (liveIds.contains(id))
            newerLive = id;
        else if (ghosts_.contains(id))
            ghostsUnder[newerLive] << id;
    }
    // Ghosts that had no live row before them were filed under the empty id and go first.
    QStringList next = ghostsUnder.value(QString());
    next.reserve(live.size() + ghosts_.size());
    for (const ChatMessage &m : live) {
        next << m.localId;
        const auto under = ghostsUnder.constFind(m.localId);
        if (under != ghostsUnder.constEnd())
            next << *under;
    }
    order_ = next;
}

void MessageListDiff::remember(const QList<ChatMessage> &live, const QSet<QString> &ids)
{
    for (const ChatMessage &m : live) {
        const auto seen = seenText_.find(m.localId);
        if (seen == seenText_.end())
            seenText_.insert(m.localId, {m.body, m.isEdited});
        else if (seen->first != m.body || seen->second != m.isEdited)
            *seen = {m.body, m.isEdited};
        const auto it = remembered_.constFind(m.localId);
        // A clone is rebuilt only when one of these fields changed, which spares copying each row
        // on every pass.
        if (it == remembered_.constEnd() || it->body != m.body || it->isEdited != m.isEdited ||
            it->deliveryStatus != m.deliveryStatus || it->attachment.url != m.attachment.url)
            remembered_.insert(m.localId, ghostCloneOf(m));
    }
    knownIds_ = ids;
    seenText_.removeIf([&](const auto &entry) { return !ids.contains(entry.key()); });
    // Clones of ghosts stay although their messages are gone; other rows that left are forgotten.
    remembered_.removeIf(
        [&](const auto &entry) { return !ids.contains(entry.key()) && !ghosts_.contains(entry.key()); });
}

// While ghosts exist, rows come out in the order apply() noted, and a live message missing from
// that order is left out, so apply() must have run on the same state first.
QList<ChatRowItem> MessageListDiff::rows(const ChatState &state, QList<ChatRowItem> previous)
{
    QList<ChatMessage> live = liveMessages(state);
    if (!ghosts_.isEmpty()) {
        QHash<QString, ChatMessage> byId;
        QStringList keys;
        for (const ChatMessage &m : live) {
            if (!byId.contains(m.localId))
                keys << m.localId;
            byId.insert(m.localId, m);
        }
        for (auto it = ghosts_.constBegin(); it != ghosts_.constEnd(); ++it) {
            // A message still live wins over its ghost, so its current content is shown while it
            // collapses.
            if (!byId.contains(it.key())) {
                byId.insert(it.key(), it.value());
                keys << it.key();
            }
        }
        if (order_.isEmpty())
            order_ = keys;
        live.clear();
        for (const QString &id : std::as_const(order_)) {
            const auto it = byId.constFind(id);
            if (it != byId.constEnd())
                live << *it;
        }
    }
    QSet<QString> leaving;
    for (auto it = ghosts_.cbegin(); it != ghosts_.cend(); ++it)
        leaving.insert(it.key());
    // The rows of a window are about a megabyte: two lists are kept and swapped, so a page that
    // joins builds its rows in memory already mapped. A new list every time had the allocator
    // hand pages back and fault them in again on the next page, now and then for milliseconds.
    QList<ChatRowItem> out = std::exchange(spareRows_, {});
    collapseImageAlbums(out, live, leaving, previous);
    // If someone else still shares the old list, only this reference is dropped. Otherwise clear()
    // keeps the capacity, which is what makes the spare list worth keeping.
    if (!previous.isDetached())
        previous = {};
    previous.clear();
    spareRows_ = std::move(previous);
    // Taken once, with the first ghosts still among the rows, so neighbours do not regroup as a
    // row between them collapses.
    if (!ghosts_.isEmpty() && !groupsFrozen_) {
        frozenGroups_.clear();
        for (int i = 0; i < out.size(); ++i) {
            const ChatMessage &m = out.at(i).message;
            const bool grouped = i + 1 < out.size() && !messageBreaksGroup(out.at(i + 1).message, m);
            frozenGroups_.insert(m.localId, {!grouped, grouped, i == 0});
        }
        groupsFrozen_ = true;
    }
    return out;
}

// A row caught in the snapshot keeps that grouping; one that joined later is compared with the
// next older row.
RowGrouping MessageListDiff::grouping(const QList<ChatRowItem> &rows, int i) const
{
    const ChatMessage &m = rows.at(i).message;
    const auto frozen = frozenGroups_.constFind(m.localId);
    if (frozen != frozenGroups_.constEnd())
        return *frozen;
    const bool grouped = i + 1 < rows.size() && messageSameGroup(rows.at(i + 1).message, m);
    return {!grouped, grouped, i == 0};
}

int MessageListDiff::dividerRow(const QList<ChatRowItem> &rows, qint64 unreadBannerCount)
{
    // While detached the line is found again by message id, since indices shift as pages come and
    // go; -1 means no line was set or its message is not among the rows.
    if (detached_) {
        for (int i = 0; dividerId_ && i < rows.size(); ++i) {
            if (rows.at(i).message.localId == *dividerId_)
                return i;
        }
        return -1;
    }
    // Arrivals counted while away take precedence over the banner's count, which is used only when
    // there were none.
    const int row = unreadDividerRowIndex(rows, newWhileAway_ >= 1 ? newWhileAway_ : unreadBannerCount);
    dividerId_ = row >= 0 ? std::optional<QString>(rows.at(row).message.localId) : std::nullopt;
    return row;
}

} // namespace varnel::ui
