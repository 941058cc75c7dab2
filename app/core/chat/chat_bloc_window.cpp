// ChatBloc: the subscriptions, the two store watches with their debounce and their hold during
// archive syncs, the conversation list, and the publication of the open chat's window.

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/diagnostics/frame_trace.h"

#include "varnel/store/jid_helpers.h"

#include <QSet>

#include <algorithm>
#include <iterator>

namespace varnel {

// ---- subscriptions ----------------------------------------------------------------------------------

void ChatBloc::subscribe()
{
    rosterWatch_ = db_.watchSessions();
    LiveQuery<QList<ChatSession>> *roster = rosterWatch_.get();
    connect(roster, &LiveQueryBase::updated, this, [this, roster] { onRosterWatch(roster->value()); });
    serviceConnections_.append(connect(&service_, &ChatBlocService::archiveSyncing, this, &ChatBloc::onArchiveSyncing));
    serviceConnections_.append(connect(&db_, &ChatDatabase::storageFullChanged, this, [this](bool full) {
        if (closed_ || state_.storageFull == full)
            return;
        ChatStateChange change;
        change.storageFull = full;
        publish(change);
    }));
    if (db_.storageFull()) {
        ChatStateChange change;
        change.storageFull = true;
        publish(change);
    }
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
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<QList<ChatSession>> reading = db_.getAllSessions();
    QList<ChatSession> sessions = co_await std::move(reading);
    if (!guard || closed_)
        co_return false;
    // The same rows as the roster watch holds: its list is shared instead of kept twice.
    if (rosterWatch_ && rosterWatch_->value() == sessions)
        sessions = rosterWatch_->value();
    QCoro::Task<> emitting = emitVisibleSessions(std::move(sessions));
    co_await std::move(emitting);
    co_return guard && !closed_;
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
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<QSet<QString>> reading = db_.deletedConversationPeers();
    const QSet<QString> deleted = co_await std::move(reading);
    if (!guard || closed_)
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
    const auto isOwn = [&own](const ChatSession &session) { return session.remoteJid == own; };
    // Already the own conversation first (or none): the list is published as it is, shared with
    // the store's watch, instead of copied.
    const auto others = std::find_if_not(list.cbegin(), list.cend(), isOwn);
    QList<ChatSession> ordered;
    if (std::none_of(others, list.cend(), isOwn)) {
        ordered = list;
    } else {
        ordered.reserve(list.size());
        std::copy_if(list.cbegin(), list.cend(), std::back_inserter(ordered), isOwn);
        std::remove_copy_if(list.cbegin(), list.cend(), std::back_inserter(ordered), isOwn);
    }
    ChatStateChange change;
    change.sessions =
        *state_.sessions == ordered ? state_.sessions : std::make_shared<const QList<ChatSession>>(std::move(ordered));
    change.rosterEpoch = state_.rosterEpoch + 1;
    publish(change);
}

// ---- the message watch ----------------------------------------------------------------------------

void ChatBloc::watchActiveMessagesFor(const QString &jid, const QList<ChatMessage> *newest)
{
    watchedJid_ = jid;
    // A chat just opened is a quiet one: its first change shows at once, however recently the
    // chat before it showed one.
    messagesAppliedAt_.reset();
    messagesWatch_ = db_.watchMessages(jid, newest);
    LiveQuery<QList<ChatMessage>> *watch = messagesWatch_.get();
    connect(watch, &LiveQueryBase::updated, this, [this, watch] { onMessagesWatch(watch->value()); });
}

void ChatBloc::onMessagesWatch(QList<ChatMessage> list)
{
    if (closed_)
        return;
    pendingMessages_ = std::move(list);
    scheduleMessagesFlush();
}

void ChatBloc::watchOwnMarks()
{
    // Also the unsettled rows the store watch follows now: one that falls behind it later then
    // has its mark followed already, without a read of its own.
    QStringList ids;
    if (!closed_ && state_.activeChatJid && watchedJid_ == state_.activeChatJid && messagesWatch_)
        ids = window_.ownUnsettled();
    if (ids.isEmpty()) {
        marksWatch_.reset();
        marksIds_.reset();
        marksPending_ = false;
        return;
    }
    if (marksWatch_ && marksJid_ == watchedJid_) {
        // The rows that joined were just read, so their marks are current: the next commit reads
        // them again with the others. Nothing is read here, at every page the window takes in.
        if (*marksIds_ != ids)
            *marksIds_ = std::move(ids);
        return;
    }
    marksPending_ = false;
    marksJid_ = watchedJid_;
    QHash<QString, int> current;
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    for (const ChatMessage &m : window()) {
        if (wanted.contains(m.localId))
            current.insert(m.localId, m.deliveryStatus);
    }
    marksIds_ = std::make_shared<QStringList>(std::move(ids));
    marksWatch_ = db_.watchOwnDelivery(*watchedJid_, marksIds_, std::move(current));
    connect(marksWatch_.get(), &LiveQueryBase::updated, this, &ChatBloc::onMarksWatch);
    // Once, on the next turn: what changed between the rows' read and now.
    marksWatch_->refreshSoon();
}

void ChatBloc::onMarksWatch()
{
    if (closed_)
        return;
    marksPending_ = true;
    scheduleMessagesFlush();
}

void ChatBloc::watchAltered(bool rowsJustRead)
{
    // Every row: the newest watch drops a retracted row instead of reporting it, and follows
    // nothing behind its newest rows.
    QStringList ids;
    if (!closed_ && state_.activeChatJid && watchedJid_ == state_.activeChatJid && messagesWatch_) {
        ids.reserve(window().size());
        for (const ChatMessage &m : window())
            ids.append(m.localId);
    }
    if (ids.isEmpty()) {
        alteredWatch_.reset();
        alteredIds_.reset();
        alteredPending_ = false;
        return;
    }
    if (alteredWatch_ && alteredJid_ == watchedJid_) {
        if (*alteredIds_ == ids)
            return;
        const QSet<QString> had(alteredIds_->cbegin(), alteredIds_->cend());
        const bool joined =
            std::any_of(ids.cbegin(), ids.cend(), [&had](const QString &id) { return !had.contains(id); });
        *alteredIds_ = std::move(ids);
        // Rows that joined were read before now: a retraction committed since their read was
        // looked for without them.
        if (joined)
            alteredWatch_->refreshSoon();
        return;
    }
    alteredPending_ = false;
    alteredJid_ = watchedJid_;
    alteredIds_ = std::make_shared<QStringList>(std::move(ids));
    if (rowsJustRead) {
        // The rows are as stored: the ones corrected are what the watch would read now (a
        // retracted row is not among them, the page leaves those out). Reading them again here
        // would look up every id in the store's local-id index while the chat opens; a commit
        // after the rows' read still reaches the watch, which connects before its notice can.
        QList<ChatMessage> corrected;
        for (const ChatMessage &m : window()) {
            if (m.isEdited || m.isRetracted)
                corrected.append(m);
        }
        std::sort(corrected.begin(), corrected.end(),
                  [](const ChatMessage &a, const ChatMessage &b) { return a.id < b.id; });
        alteredWatch_ = db_.watchAltered(*watchedJid_, alteredIds_, std::move(corrected));
    } else {
        alteredWatch_ = db_.watchAltered(*watchedJid_, alteredIds_);
    }
    connect(alteredWatch_.get(), &LiveQueryBase::updated, this, &ChatBloc::onAlteredWatch);
}

void ChatBloc::onAlteredWatch()
{
    // Nothing retracted or edited among the rows: nothing to take.
    if (closed_ || !alteredWatch_ || alteredWatch_->value().isEmpty())
        return;
    alteredPending_ = true;
    scheduleMessagesFlush();
}

void ChatBloc::followWindowRows(bool rowsJustRead)
{
    watchOwnMarks();
    watchAltered(rowsJustRead);
}

void ChatBloc::scheduleMessagesFlush()
{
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
    const bool marks = std::exchange(marksPending_, false);
    const bool altered = std::exchange(alteredPending_, false);
    if (pending || marks || altered) {
        messagesAppliedAt_ = clock_.steadyNow();
        applyMessagesWatch(pending ? &*pending : nullptr);
    }
}

void ChatBloc::cancelMessagesDebounce()
{
    if (messagesDebounce_)
        messagesDebounce_->cancel();
    pendingMessages_.reset();
    marksPending_ = false;
    alteredPending_ = false;
}

void ChatBloc::applyMessagesWatch(const QList<ChatMessage> *fresh)
{
    if (!state_.activeChatJid || state_.activeChatJid != watchedJid_)
        return;
    MessageWindow::Followed followed;
    if (fresh)
        followed = window_.follow(*fresh);
    else
        followed.rows = window();
    if (alteredWatch_ && messagesWatch_ && alteredJid_ == watchedJid_)
        MessageWindow::takeAltered(followed.rows, alteredWatch_->value(), messagesWatch_->value());
    if (marksWatch_ && messagesWatch_)
        MessageWindow::takeMarks(followed.rows, marksWatch_->value(), messagesWatch_->value());
    // What arrived below a detached window shows as a count on the way back down.
    if (followed.newerBeyond && *followed.newerBeyond != state_.newerBeyondWindow) {
        ChatStateChange change;
        change.newerBeyondWindow = *followed.newerBeyond;
        // Alone it is a change of what the list shows; with changed rows their publication
        // below tells the list.
        if (window_.showsSame(followed.rows))
            change.contentEpoch = state_.contentEpoch + 1;
        publish(change);
    }
    if (!window_.showsSame(followed.rows))
        emitActiveMessages(*state_.activeChatJid, std::move(followed.rows));
}

// ---- the window -----------------------------------------------------------------------------------

void ChatBloc::mergeIntoActive(const QString &jid, const QList<ChatMessage> &rows, MessageWindow::Trim trim)
{
    const std::optional<bool> idsChanged = window_.merge(rows, trim);
    VARNEL_FRAME_MARK("window merged", window_.rows().size());
    if (idsChanged)
        publishWindow(jid, *idsChanged, std::nullopt, trim != MessageWindow::Trim::none);
}

void ChatBloc::emitActiveMessages(const QString &jid, QList<ChatMessage> list, bool ignoreScrollGate,
                                  std::optional<QString> scrollToLocalId, bool paged)
{
    // While the list moves under the user's finger only content changes go out; a new row
    // sequence waits for the end of scrolling, and is then worked out again against the window
    // as it stands (a page may have joined meanwhile).
    if (!ignoreScrollGate && listScrolling_ && !window_.sameSequence(list)) {
        parkedWatch_ = true;
        parkedJid_ = jid;
        return;
    }
    const bool idsChanged = window_.replace(std::move(list));
    publishWindow(jid, idsChanged, std::move(scrollToLocalId), paged);
}

void ChatBloc::publishWindow(const QString &jid, bool idsChanged, std::optional<QString> scrollToLocalId, bool paged)
{
    window_.remember(jid);
    ChatStateChange change;
    change.activeMessages = window_.shared();
    if (idsChanged) {
        change.messagesEpoch = state_.messagesEpoch + 1;
        if (paged)
            change.pageEpoch = state_.pageEpoch + 1;
    }
    change.contentEpoch = state_.contentEpoch + 1;
    if (!window_.isDetached() && state_.newerBeyondWindow != 0)
        change.newerBeyondWindow = 0;
    if (scrollToLocalId) {
        change.scrollToLocalId = scrollToLocalId;
        change.scrollToEpoch = state_.scrollToEpoch + 1;
    }
    publish(change);
    followWindowRows();
}

void ChatBloc::publishWindowFlags()
{
    ChatStateChange change;
    change.contentEpoch = state_.contentEpoch + 1;
    if (!window_.isDetached())
        change.newerBeyondWindow = 0;
    publish(change);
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
    window_.replace(std::move(next));
    window_.remember(*state_.activeChatJid);
    ChatStateChange change;
    change.activeMessages = window_.shared();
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
    marksWatch_.reset();
    marksIds_.reset();
    alteredWatch_.reset();
    alteredIds_.reset();
    if (readMarkerTimer_)
        readMarkerTimer_->cancel();
    closed_ = true;
    co_return;
}

} // namespace varnel
