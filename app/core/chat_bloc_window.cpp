// ChatBloc: the subscriptions, the two store watches with their debounce and their hold during
// archive syncs, the conversation list, and the open chat's window.

#include "varnel/core/chat_bloc.h"

#include "varnel/store/jid_helpers.h"

#include <QSet>

#include <algorithm>

namespace varnel {

namespace {

bool sameIdSequence(const QList<ChatMessage> &a, const QList<ChatMessage> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].localId != b[i].localId)
            return false;
    }
    return true;
}

// What a row shows: a store write that changes none of it costs no publication.
bool sameMessageSnapshot(const QList<ChatMessage> &a, const QList<ChatMessage> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const ChatMessage &x = a[i];
        const ChatMessage &y = b[i];
        if (x.localId != y.localId || x.body != y.body || x.isEdited != y.isEdited ||
            x.deliveryStatus != y.deliveryStatus || x.isRetracted != y.isRetracted ||
            x.attachment.url != y.attachment.url || x.reactionsRaw != y.reactionsRaw)
            return false;
    }
    return true;
}

// The store's order: time, then arrival sequence, so a page read from the window's edge continues it.
void sortNewestFirst(QList<ChatMessage> &list)
{
    std::stable_sort(list.begin(), list.end(), canonicalLessDesc);
}

} // namespace

// ---- subscriptions ----------------------------------------------------------------------------------

void ChatBloc::subscribe()
{
    rosterWatch_ = db_.watchSessions();
    LiveQuery<QList<ChatSession>> *roster = rosterWatch_.get();
    connect(roster, &LiveQueryBase::updated, this, [this, roster] { onRosterWatch(roster->value()); });
    serviceConnections_.append(connect(&service_, &ChatBlocService::archiveSyncing, this, &ChatBloc::onArchiveSyncing));
    spawn(hydrateFromDisk(), "load conversations");
    publishOwnJidIfMissing();
    serviceConnections_.append(connect(&service_, &ChatBlocService::events, this, [this](const XmppEvent &event) {
        XmppEventReceived received;
        received.event = event;
        dispatch(received);
    }));
    serviceConnections_.append(connect(&service_, &ChatBlocService::state, this, [this](const XmppEvent &event) {
        ConnectionChanged changed;
        switch (event.type) {
        case XmppEventType::connected:
            spawn(restoreOwnPresence(), "own presence");
            changed.status = ConnectionStatus::connected;
            break;
        case XmppEventType::disconnected:
        case XmppEventType::authFailed:
            changed.status = ConnectionStatus::disconnected;
            break;
        case XmppEventType::reconnecting:
            changed.status = ConnectionStatus::connecting;
            break;
        default:
            return;
        }
        dispatch(changed);
    }));
}

void ChatBloc::publishOwnJidIfMissing()
{
    if (state_.ownJid)
        return;
    ChatStateChange change;
    change.ownJid = bareJid(service_.ownBareJid());
    publish(change);
}

QCoro::Task<bool> ChatBloc::reloadSessions()
{
    const sorvo::OwnerGuard alive(lifetime_);
    QCoro::Task<QList<ChatSession>> reading = db_.getAllSessions();
    QList<ChatSession> sessions = co_await std::move(reading);
    if (!alive || closed_)
        co_return false;
    QCoro::Task<> emitting = emitVisibleSessions(std::move(sessions));
    co_await std::move(emitting);
    co_return alive && !closed_;
}

QCoro::Task<> ChatBloc::hydrateFromDisk()
{
    QCoro::Task<bool> reloading = reloadSessions();
    const bool live = co_await std::move(reloading);
    if (live)
        publishOwnJidIfMissing();
}

void ChatBloc::onArchiveSyncing(bool syncing)
{
    if (syncing || closed_)
        return;
    flushRosterWatch();
    flushMessagesWatch();
    flushPendingReactionRepaint();
}

// ---- the conversation list ------------------------------------------------------------------------

void ChatBloc::onRosterWatch(QList<ChatSession> list)
{
    if (closed_)
        return;
    if (!syncRunning()) {
        cancelRosterDebounce();
        applyRosterWatch(std::move(list));
        return;
    }
    pendingRoster_ = std::move(list);
    if (!rosterDebounce_)
        rosterDebounce_ = clock_.createTimer();
    rosterDebounce_->start(kWatchDebounce, [this] {
        // When the sync ended meanwhile, its end has flushed already.
        if (syncRunning())
            flushRosterWatch();
    });
}

void ChatBloc::flushRosterWatch()
{
    if (rosterDebounce_)
        rosterDebounce_->cancel();
    std::optional<QList<ChatSession>> pending = std::move(pendingRoster_);
    pendingRoster_.reset();
    if (pending)
        applyRosterWatch(std::move(*pending));
}

void ChatBloc::cancelRosterDebounce()
{
    if (rosterDebounce_)
        rosterDebounce_->cancel();
    pendingRoster_.reset();
}

void ChatBloc::applyRosterWatch(QList<ChatSession> list)
{
    const bool empty = list.isEmpty();
    bool holdsOpen = false;
    if (state_.activeChatJid) {
        for (const ChatSession &session : list) {
            if (session.remoteJid == *state_.activeChatJid) {
                holdsOpen = true;
                break;
            }
        }
    }
    spawn(emitVisibleSessions(std::move(list)), "conversation list");
    // The open conversation was removed from the store. An empty result is a store that is
    // just starting or closing, not a deletion.
    if (state_.activeChatJid && !empty && !holdsOpen)
        closeChat();
}

QCoro::Task<> ChatBloc::emitVisibleSessions(QList<ChatSession> list)
{
    if (closed_)
        co_return;
    const sorvo::OwnerGuard alive(lifetime_);
    QCoro::Task<QSet<QString>> reading = db_.deletedConversationPeers();
    const QSet<QString> deleted = co_await std::move(reading);
    if (!alive || closed_)
        co_return;
    if (!deleted.isEmpty()) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&deleted](const ChatSession &s) { return deleted.contains(s.remoteJid); }),
                   list.end());
    }
    emitSessions(list);
}

void ChatBloc::emitSessions(const QList<ChatSession> &list)
{
    if (closed_)
        return;
    const QString own = bareJid(service_.ownBareJid());
    QList<ChatSession> ordered;
    ordered.reserve(list.size());
    for (const ChatSession &session : list) {
        if (session.remoteJid == own)
            ordered.append(session);
    }
    for (const ChatSession &session : list) {
        if (session.remoteJid != own)
            ordered.append(session);
    }
    ChatStateChange change;
    change.sessions =
        *state_.sessions == ordered ? state_.sessions : std::make_shared<const QList<ChatSession>>(std::move(ordered));
    change.rosterEpoch = state_.rosterEpoch + 1;
    publish(change);
}

// ---- the message watch ----------------------------------------------------------------------------

void ChatBloc::watchActiveMessagesFor(const QString &jid)
{
    watchedJid_ = jid;
    messagesWatch_ = db_.watchMessages(jid);
    LiveQuery<QList<ChatMessage>> *watch = messagesWatch_.get();
    connect(watch, &LiveQueryBase::updated, this, [this, watch] { onMessagesWatch(watch->value()); });
}

void ChatBloc::onMessagesWatch(QList<ChatMessage> list)
{
    if (closed_)
        return;
    pendingMessages_ = std::move(list);
    // During an archive sync the newest result waits for the sync's end.
    if (syncRunning()) {
        if (messagesDebounce_)
            messagesDebounce_->cancel();
        return;
    }
    if (!messagesDebounce_)
        messagesDebounce_ = clock_.createTimer();
    // A flush is due: it takes this newest result along.
    if (messagesDebounce_->isPending())
        return;
    // At most one window a debounce period, the first change at once: a quiet chat shows a new
    // message without delay, and a busy one (receipts, edits, a stream of messages) is neither
    // re-laid out many times a second nor held back while the changes keep coming.
    std::chrono::milliseconds wait{0};
    if (messagesAppliedAt_) {
        const std::chrono::milliseconds since = clock_.steadyNow() - *messagesAppliedAt_;
        if (since < kWatchDebounce)
            wait = kWatchDebounce - since;
    }
    messagesDebounce_->start(wait, [this] { flushMessagesWatch(); });
}

void ChatBloc::flushMessagesWatch()
{
    if (messagesDebounce_)
        messagesDebounce_->cancel();
    std::optional<QList<ChatMessage>> pending = std::move(pendingMessages_);
    pendingMessages_.reset();
    if (pending) {
        messagesAppliedAt_ = clock_.steadyNow();
        applyMessagesWatch(*pending);
    }
}

void ChatBloc::cancelMessagesDebounce()
{
    if (messagesDebounce_)
        messagesDebounce_->cancel();
    pendingMessages_.reset();
}

void ChatBloc::applyMessagesWatch(const QList<ChatMessage> &fresh)
{
    if (!state_.activeChatJid || state_.activeChatJid != watchedJid_)
        return;
    const QList<ChatMessage> &current = window();
    QList<ChatMessage> result;
    if (detached_) {
        // A slice around a search hit keeps its rows; only what they show follows the store.
        QHash<QString, qsizetype> freshAt;
        for (qsizetype i = 0; i < fresh.size(); ++i)
            freshAt.insert(fresh[i].localId, i);
        result = current;
        for (ChatMessage &m : result) {
            const auto it = freshAt.constFind(m.localId);
            if (it != freshAt.constEnd())
                m = fresh[*it];
        }
        // What arrived below the slice shows as a count on the way back down.
        qint64 beyond = 0;
        for (const ChatMessage &m : fresh) {
            if (detachedFrom_ && canonicalLessAsc(*detachedFrom_, m))
                ++beyond;
        }
        if (beyond != state_.newerBeyondWindow) {
            ChatStateChange change;
            change.newerBeyondWindow = beyond;
            // Alone it is a change of what the list shows; with changed rows their publication
            // below tells the list.
            if (sameMessageSnapshot(current, result))
                change.contentEpoch = state_.contentEpoch + 1;
            publish(change);
        }
    } else if (!current.isEmpty()) {
        // Older rows beyond the watched 40 stay, and so does a row that left the watched set.
        QSet<QString> freshIds;
        for (const ChatMessage &m : fresh)
            freshIds.insert(m.localId);
        result = fresh;
        for (const ChatMessage &m : current) {
            if (!freshIds.contains(m.localId))
                result.append(m);
        }
    } else {
        result = fresh;
    }
    if (!sameMessageSnapshot(current, result))
        emitActiveMessages(*state_.activeChatJid, std::move(result));
}

// ---- the window -----------------------------------------------------------------------------------

void ChatBloc::mergeIntoActive(const QString &jid, const QList<ChatMessage> &rows, WindowTrim trim)
{
    if (rows.isEmpty())
        return;
    const QList<ChatMessage> &current = window();
    QList<ChatMessage> merged;
    merged.reserve(current.size() + rows.size());
    const bool sortedPage = std::is_sorted(rows.begin(), rows.end(), canonicalLessDesc);
    if (sortedPage && !current.isEmpty() && canonicalLessAsc(rows.first(), current.last())) {
        // A page beyond the oldest row: it joins at the end, nothing to look up.
        merged.append(current);
        merged.append(rows);
    } else if (sortedPage && !current.isEmpty() && canonicalLessAsc(current.first(), rows.last())) {
        merged.append(rows);
        merged.append(current);
    } else {
        QSet<QString> have;
        for (const ChatMessage &m : current)
            have.insert(m.localId);
        merged.append(current);
        bool added = false;
        for (const ChatMessage &m : rows) {
            if (!have.contains(m.localId)) {
                have.insert(m.localId);
                merged.append(m);
                added = true;
            }
        }
        if (!added)
            return;
        sortNewestFirst(merged);
    }
    const qsizetype over = merged.size() - kWindowLimit;
    if (over > 0 && trim == WindowTrim::newest) {
        // Paging back far: the newest rows leave, and the window no longer reaches them.
        if (!detached_)
            detachFrom(current.first());
        merged.remove(0, over);
    } else if (over > 0 && trim == WindowTrim::oldest) {
        merged.resize(kWindowLimit);
        atLocalStart_ = false;
    }
    emitActiveMessages(jid, std::move(merged), true, std::nullopt, trim != WindowTrim::none);
}

void ChatBloc::emitActiveMessages(const QString &jid, QList<ChatMessage> list, bool ignoreScrollGate,
                                  std::optional<QString> scrollToLocalId, bool paged)
{
    const bool idsChanged = !sameIdSequence(window(), list);
    // While the list moves under the user's finger only content changes go out; a new row
    // sequence waits for the end of scrolling, and is then worked out again against the window
    // as it stands (a page may have joined meanwhile).
    if (!ignoreScrollGate && listScrolling_ && idsChanged) {
        parkedWatch_ = true;
        parkedJid_ = jid;
        return;
    }
    rememberWindow(jid, list);
    publishActiveMessages(std::move(list), std::move(scrollToLocalId), idsChanged, paged);
}

void ChatBloc::publishActiveMessages(QList<ChatMessage> list, std::optional<QString> scrollToLocalId,
                                     std::optional<bool> idsChanged, bool paged)
{
    const bool changed = idsChanged.value_or(!sameIdSequence(window(), list));
    ChatStateChange change;
    // The same rows keep the same list object, so readers that compare pointers skip them.
    change.activeMessages =
        window() == list ? state_.activeMessages : std::make_shared<const QList<ChatMessage>>(std::move(list));
    if (changed) {
        change.messagesEpoch = state_.messagesEpoch + 1;
        if (paged)
            change.pageEpoch = state_.pageEpoch + 1;
    }
    change.contentEpoch = state_.contentEpoch + 1;
    if (!detached_ && state_.newerBeyondWindow != 0)
        change.newerBeyondWindow = 0;
    if (scrollToLocalId) {
        change.scrollToLocalId = scrollToLocalId;
        change.scrollToEpoch = state_.scrollToEpoch + 1;
    }
    publish(change);
}

void ChatBloc::publishWindowFlags()
{
    ChatStateChange change;
    change.contentEpoch = state_.contentEpoch + 1;
    if (!detached_)
        change.newerBeyondWindow = 0;
    publish(change);
}

void ChatBloc::detachFrom(const ChatMessage &head)
{
    detached_ = true;
    detachedFrom_ = head;
}

void ChatBloc::attachToNewest()
{
    detached_ = false;
    detachedFrom_.reset();
}

void ChatBloc::rememberWindow(const QString &jid, const QList<ChatMessage> &list)
{
    // Reopening paints the remembered rows until the newest page is read: never a far slice.
    if (detached_)
        return;
    for (qsizetype i = 0; i < windowCache_.size(); ++i) {
        if (windowCache_[i].first == jid) {
            windowCache_.removeAt(i);
            break;
        }
    }
    windowCache_.append(qMakePair(jid, list.mid(0, kCachedMessages)));
    if (windowCache_.size() > kCachedChats)
        windowCache_.removeFirst();
}

void ChatBloc::flushPendingReactionRepaint()
{
    if (!reactionRepaintPending_)
        return;
    reactionRepaintPending_ = false;
    if (closed_ || !state_.activeChatJid) {
        reactionPatches_.clear();
        return;
    }
    QList<ReactionPatch> patches;
    patches.swap(reactionPatches_);
    QList<ChatMessage> next = window();
    for (ChatMessage &m : next) {
        for (const ReactionPatch &patch : patches) {
            if (patch.chatJid == *state_.activeChatJid && m.localId == patch.targetId)
                m.setReactorReactions(patch.reactor, patch.emojis);
        }
    }
    rememberWindow(*state_.activeChatJid, next);
    ChatStateChange change;
    change.activeMessages = std::make_shared<const QList<ChatMessage>>(std::move(next));
    change.contentEpoch = state_.contentEpoch + 1;
    publish(change);
}

// ---- close ----------------------------------------------------------------------------------------

QCoro::Task<> ChatBloc::close()
{
    if (closed_)
        co_return;
    cancelRosterDebounce();
    cancelMessagesDebounce();
    for (const QMetaObject::Connection &connection : serviceConnections_)
        disconnect(connection);
    serviceConnections_.clear();
    rosterWatch_.reset();
    messagesWatch_.reset();
    if (readMarkerTimer_)
        readMarkerTimer_->cancel();
    closed_ = true;
    co_return;
}

} // namespace varnel
