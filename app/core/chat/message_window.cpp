/*
 * Holds the open chat's rows as a shared immutable list and swaps in a new list through replace(),
 * which keeps the old object when the rows are equal. merge() joins a page by local id, trims the
 * result and hands it to replace(); follow() only computes a result, which takes effect once the
 * caller stores it. takeMarks() and takeAltered() edit a list the caller passes, not the window.
 * detach() fixes the head that follow() later counts newer messages from, and attach() forgets it.
 */
#include "varnel/core/chat/message_window.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace varnel {

bool MessageWindow::holds(const QString &localId) const
{
    return std::any_of(rows_->begin(), rows_->end(), [&localId](const ChatMessage &m) { return m.localId == localId; });
}

QList<qint64> MessageWindow::times() const
{
    QList<qint64> times;
    times.reserve(rows_->size());
    for (const ChatMessage &m : *rows_)
        times.append(m.timestamp);
    return times;
}

bool MessageWindow::sameSequence(const QList<ChatMessage> &list) const
{
    const QList<ChatMessage> &a = *rows_;
    if (a.size() != list.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].localId != list[i].localId)
            return false;
    }
    return true;
}

// Narrower than the comparison in replace(): a row whose timestamp alone changed still shows the
// same here, yet replace() would install a new list for it.
bool MessageWindow::showsSame(const QList<ChatMessage> &list) const
{
    const QList<ChatMessage> &a = *rows_;
    if (a.size() != list.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const ChatMessage &x = a[i];
        const ChatMessage &y = list[i];
        if (x.localId != y.localId || x.body != y.body || x.isEdited != y.isEdited ||
            x.deliveryStatus != y.deliveryStatus || x.isRetracted != y.isRetracted ||
            x.attachment.url != y.attachment.url || x.reactionsRaw != y.reactionsRaw)
            return false;
    }
    return true;
}

// Clearing ready_ blocks paging both ways until setReady(true). The remembered chats are kept.
void MessageWindow::restart()
{
    attach();
    ready_ = false;
    atLocalStart_ = false;
}

bool MessageWindow::replace(QList<ChatMessage> rows)
{
    // Worked out first, because the next step overwrites rows_ and moves from the argument. False
    // can still mean a new list object, when only row contents changed.
    const bool sequence = !sameSequence(rows);
    if (*rows_ != rows)
        rows_ = rows.isEmpty() ? emptyMessageList() : std::make_shared<const QList<ChatMessage>>(std::move(rows));
    return sequence;
}

std::optional<bool> MessageWindow::merge(const QList<ChatMessage> &page, Trim trim)
{
    if (page.isEmpty())
        return std::nullopt;
    const QList<ChatMessage> &current = *rows_;
    QList<ChatMessage> merged;
    merged.reserve(current.size() + page.size());
    // A row the window holds can come again in a page from beyond its edge: a server's stamp,
    // adopted after the row was shown, moves it back in time. It must not join a second time.
    QSet<QString> have;
    have.reserve(current.size());
    for (const ChatMessage &m : current)
        have.insert(m.localId);
    // The two direct joins below look up no ids, so a page that shares even one id with the window
    // must take the slower path.
    const bool disjoint =
        std::none_of(page.begin(), page.end(), [&have](const ChatMessage &m) { return have.contains(m.localId); });
    const bool sortedPage = disjoint && std::is_sorted(page.begin(), page.end(), canonicalLessDesc);
    // With times 90 to 50 in the window, a page of 40 to 30 passes: its newest row is older than
    // the window's oldest.
    if (sortedPage && !current.isEmpty() && canonicalLessAsc(page.first(), current.last())) {
        // A page beyond the oldest row: it joins at the end.
        merged.append(current);
        merged.append(page);
    } else if (sortedPage && !current.isEmpty() && canonicalLessAsc(current.first(), page.last())) {
        // A page wholly newer than the window goes in front: 120, 110 before 100, 90.
        merged.append(page);
        merged.append(current);
    } else {
        // Overlapping or unsorted pages and an empty window end up here. For a shared id the
        // window's copy stays and the page's is dropped.
        merged.append(current);
        bool added = false;
        for (const ChatMessage &m : page) {
            if (!have.contains(m.localId)) {
                have.insert(m.localId);
                merged.append(m);
                added = true;
            }
        }
        if (!added)
            return std::nullopt;
        // The store's order, so a page read from the window's edge continues it.
        std::stable_sort(merged.begin(), merged.end(), canonicalLessDesc);
    }
    // 980 rows and a page of 50 make 1030, so 30 are over. With Trim::none they stay, and the
    // window may exceed the limit.
    const qsizetype over = merged.size() - kLimit;
    if (over > 0 && trim == Trim::newest) {
        // Paging back far: the newest rows leave, and the window no longer reaches them.
        detach();
        // detach() has to come before replace(): it takes the head from rows_, which still holds
        // the untrimmed list at this point.
        merged.remove(0, over);
    } else if (over > 0 && trim == Trim::oldest) {
        merged.resize(kLimit);
        // The rows just dropped are older than what remains, so paging back must be allowed to
        // read them again.
        atLocalStart_ = false;
    }
    return replace(std::move(merged));
}

MessageWindow::Followed MessageWindow::follow(const QList<ChatMessage> &fresh) const
{
    const QList<ChatMessage> &current = *rows_;
    Followed out;
    if (detached_) {
        QHash<QString, qsizetype> freshAt;
        for (qsizetype i = 0; i < fresh.size(); ++i)
            freshAt.insert(fresh[i].localId, i);
        out.rows = current;
        // Rows are exchanged in place only; a watched row the window lacks does not join, as it
        // could leave a gap in the run.
        for (ChatMessage &m : out.rows) {
            const auto it = freshAt.constFind(m.localId);
            if (it != freshAt.constEnd())
                m = fresh[*it];
        }
        qint64 beyond = 0;
        for (const ChatMessage &m : fresh) {
            // Counted from the head the window left, not from its present newest row, so rows
            // trimmed away do not pass for arrivals. With a head at 100, watched rows at 103, 102,
            // 100 and 99 give 2. Without a recorded head the count is 0.
            if (detachedFrom_ && canonicalLessAsc(*detachedFrom_, m))
                ++beyond;
        }
        out.newerBeyond = beyond;
    } else if (!current.isEmpty()) {
        // Older rows beyond the watched ones stay, and so does a row that left the watched set.
        QSet<QString> freshIds;
        for (const ChatMessage &m : fresh)
            freshIds.insert(m.localId);
        // Watched D, C, B over held C, B, A gives D, C, B, A. Nothing is sorted here, so the order
        // relies on `fresh` being newest first.
        out.rows = fresh;
        for (const ChatMessage &m : current) {
            if (!freshIds.contains(m.localId))
                out.rows.append(m);
        }
    } else {
        out.rows = fresh;
    }
    return out;
}

namespace {

QSet<QString> localIdsOf(const QList<ChatMessage> &rows)
{
    QSet<QString> ids;
    ids.reserve(rows.size());
    for (const ChatMessage &m : rows)
        ids.insert(m.localId);
    return ids;
}

} // namespace

QStringList MessageWindow::ownUnsettled() const
{
    QStringList ids;
    for (const ChatMessage &m : *rows_) {
        if (m.isOutgoing && m.deliveryStatus != DeliveryStatus::kDisplayed)
            ids.append(m.localId);
    }
    return ids;
}

void MessageWindow::takeMarks(QList<ChatMessage> &rows, const QHash<QString, int> &marks,
                              const QList<ChatMessage> &watched)
{
    if (marks.isEmpty())
        return;
    const QSet<QString> followed = localIdsOf(watched);
    for (ChatMessage &m : rows) {
        // Marks are looked up by id alone, so an incoming row that happens to carry the same id
        // must not take one.
        if (!m.isOutgoing || followed.contains(m.localId))
            continue;
        const auto mark = marks.constFind(m.localId);
        if (mark != marks.constEnd() && *mark != m.deliveryStatus)
            m.deliveryStatus = *mark;
    }
}

bool MessageWindow::takeAltered(QList<ChatMessage> &rows, const QList<ChatMessage> &altered,
                                const QList<ChatMessage> &watched)
{
    if (altered.isEmpty())
        return false;
    // Points into `altered`, which must stay unchanged while the map is in use. If an id comes
    // twice, the later row wins.
    QHash<QString, const ChatMessage *> byId;
    byId.reserve(altered.size());
    for (const ChatMessage &m : altered)
        byId.insert(m.localId, &m);
    const QSet<QString> followed = localIdsOf(watched);
    // Ids are the senders' choice: the stored row must be this one, not another message of the
    // chat that carries the same id.
    const auto storedFor = [&byId](const ChatMessage &m) -> const ChatMessage * {
        const ChatMessage *stored = byId.value(m.localId);
        // A row with id 7 does not match a stored row with id 9. A row whose id is 0 is matched by
        // local id and direction only.
        if (!stored || stored->isOutgoing != m.isOutgoing || (m.id != 0 && stored->id != m.id))
            return nullptr;
        return stored;
    };
    bool changed = false;
    const qsizetype before = rows.size();
    // Unlike the edits below, retractions apply to watched rows as well.
    rows.removeIf([&storedFor](const ChatMessage &m) {
        const ChatMessage *stored = storedFor(m);
        return stored && stored->isRetracted;
    });
    changed = rows.size() != before;
    for (ChatMessage &m : rows) {
        if (followed.contains(m.localId))
            continue;
        const ChatMessage *stored = storedFor(m);
        if (!stored || (m.body == stored->body && m.isEdited == stored->isEdited && m.editedAt == stored->editedAt))
            continue;
        m.body = stored->body;
        m.isEdited = stored->isEdited;
        m.editedAt = stored->editedAt;
        changed = true;
    }
    return changed;
}

void MessageWindow::detach()
{
    // Only the first call records a head: paging back can trim again and again, and the count must
    // keep starting from the first head. An empty window has no newest row to read.
    if (!detached_ && !isEmpty())
        detachedFrom_ = newest();
    detached_ = true;
}

void MessageWindow::attach()
{
    detached_ = false;
    detachedFrom_.reset();
}

void MessageWindow::remember(const QString &jid)
{
    if (detached_)
        return;
    // Taking out the chat's old entry before appending keeps one entry per chat and moves it to
    // the end, so the entry dropped over the limit is the one remembered longest ago.
    for (qsizetype i = 0; i < remembered_.size(); ++i) {
        if (remembered_[i].first == jid) {
            remembered_.removeAt(i);
            break;
        }
    }
    remembered_.append(qMakePair(jid, rows_->mid(0, kRememberedRows)));
    if (remembered_.size() > kRememberedChats)
        remembered_.removeFirst();
}

QList<ChatMessage> MessageWindow::remembered(const QString &jid) const
{
    // Looking a chat up does not renew its place. An unknown chat and one remembered without rows
    // both give an empty list.
    for (const auto &entry : remembered_) {
        if (entry.first == jid)
            return entry.second;
    }
    return {};
}

} // namespace varnel
