// ChatBloc: opening and closing a chat, the read marker, the archive catch-up, hole filling,
// paging towards older messages (local first, then the server), search hits and the scroll gate.

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/diagnostics/frame_trace.h"

#include "varnel/store/jid_helpers.h"

#include "sorvo/async/completion.h"

#include <QSet>

namespace varnel {

namespace {

// Chat state that closeChat sends to the peer; in XMPP it says the user has left the conversation.
const QString kGone = QStringLiteral("gone");

// Lets the event loop run once (the interface paints the remembered window before the first
// page is read).
QCoro::Task<> yieldOnce()
{
    // The completion is already fulfilled when it is awaited, so nothing else has to wake this
    // coroutine.
    auto turn = std::make_shared<sorvo::Completion<bool>>();
    turn->complete(true);
    co_await *turn;
}

// Starts a request that names just the chat. Callers add since, until or maxPages, and what they
// leave alone keeps the struct's default: the catch-up of an empty store sets only maxPages, the
// hole filler sets all three.
ArchiveHistoryRequest historyRequest(const QString &jid)
{
    ArchiveHistoryRequest request;
    request.chatJid = jid;
    return request;
}

} // namespace

// ---- opening ----------------------------------------------------------------------------------------

QCoro::Task<> ChatBloc::selectChat(QString jid, std::optional<QString> draft, std::optional<QString> logPath)
{
    // This object may be gone when a co_await or an emit returns, so the guard is tested before
    // any member is touched. In the combined conditions it stands first, because reading closed_
    // or selectGen_ already needs a living object.
    const sorvo::OwnerGuard guard(lifetime_);
    emit chatOpening(jid);
    if (!guard)
        co_return;
    // Awaited before the first page is read, so messages the inbox has stored by then come with
    // that page.
    QCoro::Task<> ingesting = service_.ingestPushInbox();
    co_await std::move(ingesting);
    if (!guard || closed_)
        co_return;
    // Selecting the chat that is already open, watched and ready only hands over the draft and the
    // log path. selectGen_ keeps its value here, so work still running for this chat stays valid.
    if (isOpen(jid) && watchedJid_ == jid && window_.isReady()) {
        emitFeedbackPack(draft, logPath);
        co_return;
    }
    // An open that gets this far takes a new number, and so does closeChat; coroutines compare
    // their copy after waiting. If chat A opens as 7 and chat B as 8 while A is still reading, A
    // resumes with 7 against 8 and leaves the window to B.
    const quint64 gen = ++selectGen_;
    window_.restart();
    // Flags left over from the previous chat would block this one: with loadingOlder_ still true,
    // for example, loadOlderPage returns at once.
    loadingOlder_ = false;
    loadingNewer_ = false;
    fillingHole_ = false;
    listScrolling_ = false;
    fetchingOlder_ = false;
    parkedWatch_ = false;
    parkedJid_.reset();

    // Taken now, before noteChatShown marks the session read, so the banner shows what was unread
    // at the opening. A chat without a session gets 0.
    qint64 unread = 0;
    for (const ChatSession &session : *state_.sessions) {
        if (session.remoteJid == jid) {
            unread = session.unreadCount;
            break;
        }
    }
    // An empty draft counts as none, so that clearComposerSeed is set below instead of an empty
    // seed being passed on. The log path is treated the same way.
    if (draft && draft->isEmpty())
        draft.reset();
    if (logPath && logPath->isEmpty())
        logPath.reset();

    QCoro::Task<bool> asking = localPeerNoDevice(jid);
    const bool noDevice = co_await std::move(asking);
    if (!guard || closed_ || gen != selectGen_)
        co_return;

    // One change carries the whole switch and is published once, by whichever branch runs: with
    // the remembered rows or with the first page. For the draft and the log path either the value
    // or its clear flag is set, so nothing of the previous chat stays behind.
    ChatStateChange change;
    change.activeChatJid = jid;
    change.unreadBannerCount = unread;
    change.newerBeyondWindow = 0;
    change.peerHasNoDevice = noDevice;
    change.clearReplyingTo = true;
    change.clearEditing = true;
    change.composerSeed = draft;
    change.clearComposerSeed = !draft;
    change.feedbackLogPath = logPath;
    change.clearFeedbackLog = !logPath;
    change.messagesEpoch = state_.messagesEpoch + 1;
    change.contentEpoch = state_.contentEpoch + 1;
    // The remembered rows of a chat opened before show at once, and the newest page follows
    // after the interface has painted them. A chat without any goes out once, with its first
    // page: an empty window first would cost the views a pass and a paint of nothing, and would
    // then take the page's newest row for an arrival.
    QList<ChatMessage> remembered = window_.remembered(jid);
    // Worked out before the list is moved into the window, because the choice is needed again once
    // the page has been read.
    const bool shownEarly = !remembered.isEmpty();
    if (shownEarly) {
        window_.replace(std::move(remembered));
        change.activeMessages = window_.shared();
        publish(change);
        // The previous chat's watch goes now; this chat's starts from its first page.
        cancelMessagesDebounce();
        messagesWatch_.reset();
        // With no watched chat, selecting the same jid again during the waits below does not take
        // the short way out above but starts a new open.
        watchedJid_.reset();
        followWindowRows();
        noteChatOpened(jid, gen);
        QCoro::Task<> yielding = yieldOnce();
        co_await std::move(yielding);
        if (!guard || closed_ || gen != selectGen_)
            co_return;
    }

    QCoro::Task<MamCursor> readingCursor = db_.getMamCursor(jid);
    const MamCursor cursor = co_await std::move(readingCursor);
    QCoro::Task<QList<ChatMessage>> readingPage = db_.getMessages(jid, kFirstPage);
    QList<ChatMessage> page = co_await std::move(readingPage);
    if (!guard || closed_ || gen != selectGen_)
        co_return;
    // Either source is enough. markArchiveComplete fills the map at once but spawns the cursor
    // write, so the map can know before the database does.
    archiveComplete_ = cursor.archiveComplete || archiveCompleteByJid_.value(jid, false);
    if (cursor.archiveComplete)
        archiveCompleteByJid_.insert(jid, true);
    window_.setReady(true);
    // Fewer rows than asked for means the store holds nothing older, and the next step up goes to
    // the server. A page of exactly kFirstPage rows leaves the question open, and widenLocalWindow
    // settles it.
    window_.setAtLocalStart(page.size() < kFirstPage);
    // The watch starts from the page just read rather than reading the newest rows again.
    static_assert(kFirstPage >= ChatDatabase::kWatchedMessages);
    cancelMessagesDebounce();
    // The watch gets the page by pointer, so this call has to stay ahead of both branches below,
    // which move the page away.
    watchActiveMessagesFor(jid, &page);
    if (shownEarly) {
        // The state change and noteChatOpened already went out with the remembered rows, so just
        // the page itself is still to be delivered.
        emitActiveMessages(jid, std::move(page), true);
    } else {
        window_.replace(std::move(page));
        window_.remember(jid);
        change.activeMessages = window_.shared();
        publish(change);
        followWindowRows(true);
        noteChatOpened(jid, gen);
    }
    // The store answers on this thread: the outbox check (a scan of the chat's outgoing rows)
    // waits until the first page is on screen.
    whenShown([this, jid, gen] { spawn(retryOutboundOnOpen(jid, gen), "outbox retry"); });
    // Not awaited: the open ends without waiting for the server, and the catch-up compares gen for
    // itself.
    spawn(catchUpHistory(jid, gen), "history catch-up");
}

// Makes the reads of a likely open ahead of time and drops their results, so an open gains only
// from what the store keeps of them. With a chat already active there is nothing to prepare.
void ChatBloc::warmChatOpen()
{
    if (closed_ || state_.activeChatJid)
        return;
    spawn(readAsOpenWould(), "open ahead");
}

QCoro::Task<> ChatBloc::readAsOpenWould()
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<std::optional<QString>> asking = db_.lastActiveChat();
    std::optional<QString> jid = co_await std::move(asking);
    if (!guard || closed_ || state_.activeChatJid)
        co_return;
    // Without a stored last chat the session with the latest activity is taken, and on a tie the
    // one listed first. The pointer into the session list is used only up to the copy of its jid,
    // before the next co_await could let the list change.
    if (!jid || jid->isEmpty()) {
        const ChatSession *newest = nullptr;
        for (const ChatSession &session : *state_.sessions) {
            if (!newest || session.lastActivityAt > newest->lastActivityAt)
                newest = &session;
        }
        if (!newest)
            co_return;
        jid = newest->remoteJid;
    }
    // In the order selectChat reads them.
    QCoro::Task<bool> devices = localPeerNoDevice(*jid);
    co_await std::move(devices);
    // The reads stop as soon as a real open has published its chat, which leaves the store to that
    // open's own reads.
    if (!guard || closed_ || state_.activeChatJid)
        co_return;
    QCoro::Task<MamCursor> cursor = db_.getMamCursor(*jid);
    co_await std::move(cursor);
    if (!guard || closed_ || state_.activeChatJid)
        co_return;
    // The page size is the one selectChat uses, so this is the same read the open will make.
    QCoro::Task<QList<ChatMessage>> page = db_.getMessages(*jid, kFirstPage);
    co_await std::move(page);
}

// Called right after the opening change is published, on both paths of selectChat, so the callback
// below waits for the rows of that change.
void ChatBloc::noteChatOpened(const QString &jid, quint64 gen)
{
    service_.setActiveConversation(jid);
    // The writes wait for the chat's first rows on screen: each commit reruns the open chat's
    // watches, whose reads would otherwise come before that paint.
    whenShown([this, jid, gen] { noteChatShown(jid, gen); });
}

// Runs the callback once the rows are on screen, or at once when no afterShown_ hook is set. A
// callback that comes due after closing is dropped. A change of chat is not checked here, which is
// why the callers pass their gen along.
void ChatBloc::whenShown(std::function<void()> then)
{
    if (!afterShown_) {
        then();
        return;
    }
    afterShown_(this, [this, then = std::move(then)] {
        if (!closed_)
            then();
    });
}

void ChatBloc::noteChatShown(const QString &jid, quint64 gen)
{
    // Records which open has its rows on screen. setChatInSight compares it with selectGen_, so a
    // chat that is shown while out of sight is read later, when it comes into sight.
    shownGen_ = gen;
    spawn(db_.setLastActiveChat(jid), "last active chat");
    spawn(refreshPeerDeviceState(jid, gen, true), "peer devices");
    if (inSight_)
        readShownChat(jid, gen);
}

// Marks the chat as read at two speeds: the stored unread count, the notifications and the fan-out
// are dealt with now, while the read marker waits for kReadMarkerDelay. Callers make sure
// beforehand that the chat is in sight.
void ChatBloc::readShownChat(const QString &jid, quint64 gen)
{
    spawn(db_.setSessionRead(jid), "unread count");
    if (hooks_.clearChatNotifications)
        hooks_.clearChatNotifications(jid);
    spawn(service_.fanoutRead(jid), "read fan-out");
    startReadMarkerDelay(jid, gen);
}

void ChatBloc::setChatInSight(bool inSight)
{
    if (inSight == inSight_ || closed_)
        return;
    inSight_ = inSight;
    service_.setConversationInSight(inSight);
    // Going out of sight cancels the waiting marker, so a chat looked at for less than
    // kReadMarkerDelay sends none. The unread count and the fan-out have gone out by then and are
    // not taken back.
    if (!inSight) {
        if (readMarkerTimer_)
            readMarkerTimer_->cancel();
        return;
    }
    // An open whose rows are not on screen yet reads once they are.
    if (state_.activeChatJid && shownGen_ == selectGen_)
        spawn(readWhatCameUnseen(*state_.activeChatJid, selectGen_), "read on sight");
}

QCoro::Task<> ChatBloc::readWhatCameUnseen(QString jid, quint64 gen)
{
    if (hooks_.clearChatNotifications)
        hooks_.clearChatNotifications(jid);
    // Only a chat with something unread goes to the server again, not every look at the window.
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<std::optional<ChatSession>> reading = db_.getSession(jid);
    const std::optional<ChatSession> session = co_await std::move(reading);
    // The view may have gone out of sight or changed chat during the read, so both are asked
    // again. A chat without a session, or with a count of 0, ends here.
    if (!guard || closed_ || gen != selectGen_ || !inSight_ || !session || session->unreadCount <= 0)
        co_return;
    readShownChat(jid, gen);
}

// One timer, made on first use, serves the chats opened after it too. The conditions are tested
// when it fires, not when it starts: if the chat has been switched, closed or hidden by then, no
// marker goes out.
void ChatBloc::startReadMarkerDelay(const QString &jid, quint64 gen)
{
    if (!readMarkerTimer_)
        readMarkerTimer_ = clock_.createTimer();
    readMarkerTimer_->start(kReadMarkerDelay, [this, jid, gen] {
        if (!closed_ && gen == selectGen_ && inSight_)
            spawn(markReadLatest(jid), "read marker");
    });
}

// Sends a single marker and then marks the incoming rows in the store. If the scan returns an
// outgoing row, a read one, an unread "c" and an unread "b", the marker names "c" and the loop
// stops. The store is updated even when the scan found nothing to report.
QCoro::Task<> ChatBloc::markReadLatest(QString jid)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<QList<ChatMessage>> reading = db_.getMessages(jid, kReadScan);
    const QList<ChatMessage> rows = co_await std::move(reading);
    if (!guard)
        co_return;
    for (const ChatMessage &m : rows) {
        if (m.isOutgoing || m.isRead)
            continue;
        // The local id is preferred and the stanza id stands in for it. An unread row with neither
        // sends no marker but still ends the search, so an older row is not reported in its place.
        const QString id = !m.localId.isEmpty() ? m.localId : m.stanzaId.value_or(QString());
        if (!id.isEmpty())
            service_.markRead(jid, id);
        break;
    }
    QCoro::Task<> marking = db_.markIncomingRead(jid);
    co_await std::move(marking);
}

QCoro::Task<> ChatBloc::retryOutboundOnOpen(QString jid, quint64 gen)
{
    // This was held back until the first page was shown, so the chat may have changed since. The
    // chat with the own account is left out.
    if (service_.isSelf(jid) || closed_ || gen != selectGen_)
        co_return;
    QCoro::Task<> retrying = maybeRetryOutboundForPeer(jid, gen);
    co_await std::move(retrying);
}

// ---- closing --------------------------------------------------------------------------------------

void ChatBloc::closeChat()
{
    // Raised first, so that opens, page reads and read markers still waiting for this chat stop at
    // their gen check when they resume.
    ++selectGen_;
    window_.attach();
    listScrolling_ = false;
    parkedWatch_ = false;
    parkedJid_.reset();
    watchedJid_.reset();
    // Sent while the state still names the chat; the change published below clears it.
    if (state_.activeChatJid)
        service_.sendChatState(*state_.activeChatJid, kGone);
    cancelMessagesDebounce();
    messagesWatch_.reset();
    // Emptied before shared() is taken for the change, so the views receive the empty list.
    window_.replace({});
    followWindowRows();
    ChatStateChange change;
    change.clearActive = true;
    change.newerBeyondWindow = 0;
    change.activeMessages = window_.shared();
    change.messagesEpoch = state_.messagesEpoch + 1;
    change.contentEpoch = state_.contentEpoch + 1;
    change.clearReplyingTo = true;
    change.clearEditing = true;
    change.clearComposerSeed = true;
    change.clearFeedbackLog = true;
    publish(change);
    service_.setActiveConversation(std::nullopt);
    // With nothing stored here, readAsOpenWould falls back to the session with the latest
    // activity.
    spawn(db_.setLastActiveChat(std::nullopt), "last active chat");
}

// ---- archive catch-up and holes -------------------------------------------------------------------

std::optional<qint64> ChatBloc::syncAnchor(const QString &jid, std::optional<qint64> latest,
                                           std::optional<qint64> tailTs) const
{
    // The latest known time wins among the newest stored row, the cursor's tail and the tail the
    // service holds. With 100, none and 130 the anchor is 130; with no candidate at all the result
    // is empty.
    std::optional<qint64> anchor;
    for (const std::optional<qint64> &candidate : {latest, tailTs, service_.archiveTailTsFor(jid)}) {
        if (candidate && (!anchor || *candidate > *anchor))
            anchor = candidate;
    }
    return anchor;
}

// Brings the store up to date with the archive after an open. It settles a deletion first, then
// makes one request, records the covered span in the cursor and starts the hole scan. The cursor
// is written only after the request has returned, so a request that throws, or a chat left
// meanwhile, claims no cover.
QCoro::Task<> ChatBloc::catchUpHistory(QString jid, quint64 gen)
{
    const sorvo::OwnerGuard guard(lifetime_);
    // Comes before the question whether the conversation is deleted, so that the answer reflects
    // the settled state.
    QCoro::Task<> reconciling = service_.reconcileLocalDeletion(jid);
    co_await std::move(reconciling);
    if (!guard || closed_)
        co_return;
    QCoro::Task<bool> checking = db_.isConversationDeleted(jid);
    const bool deleted = co_await std::move(checking);
    if (!guard || closed_)
        co_return;
    if (deleted) {
        // A deleted conversation never asks the archive.
        QCoro::Task<MamCursor> reading = db_.getMamCursor(jid);
        MamCursor cursor = co_await std::move(reading);
        // This also stops later paging: fetchOlderFromServer reads the flag from the cursor before
        // it asks for anything.
        cursor.archiveComplete = true;
        QCoro::Task<> writing = db_.setMamCursor(jid, cursor);
        co_await std::move(writing);
        if (guard)
            archiveCompleteByJid_.insert(jid, true);
        co_return;
    }
    // The cursor stays as it is, so a later open with a ready session asks from the same place.
    if (!service_.isSessionReady())
        co_return;
    QCoro::Task<std::optional<qint64>> readingLatest = db_.latestTimestamp(jid, true);
    const std::optional<qint64> latest = co_await std::move(readingLatest);
    if (!guard || closed_ || gen != selectGen_)
        co_return;
    // Taken before the request, so the cover ends at the moment of asking and does not claim
    // messages that arrive while the reply is on its way.
    const qint64 now = clock_.nowMs();
    QCoro::Task<MamCursor> readingCursor = db_.getMamCursor(jid);
    MamCursor cursor = co_await std::move(readingCursor);
    if (!guard || closed_)
        co_return;
    if (!latest) {
        ArchiveHistoryRequest request = historyRequest(jid);
        request.maxPages = kCatchUpPagesWhenEmpty;
        QCoro::Task<bool> requesting = service_.requestHistory(request);
        const bool complete = co_await std::move(requesting);
        if (!guard || closed_ || gen != selectGen_)
            co_return;
        cursor.addCover(0, now);
        // If the allowed pages ran out before the archive did, this stays false in the cursor and
        // older messages can still be asked for by scrolling up.
        cursor.archiveComplete = complete;
        if (complete)
            archiveCompleteByJid_.insert(jid, true);
        // The open found the store empty and took that for its start; the catch-up has stored
        // pages since, which scrolling up reads before it asks the server again.
        window_.setAtLocalStart(false);
    } else {
        // latest is itself a candidate, so the anchor is never earlier than it. With latest at 500
        // and a tail at 800 the request starts at 800, and the cover added below claims 800 to now
        // but says nothing about 500 to 800.
        const qint64 anchor = syncAnchor(jid, latest, cursor.tailTs).value_or(*latest);
        ArchiveHistoryRequest request = historyRequest(jid);
        request.since = ArchiveSync::isoUtc(anchor);
        QCoro::Task<bool> requesting = service_.requestHistory(request);
        co_await std::move(requesting);
        if (!guard || closed_ || gen != selectGen_)
            co_return;
        cursor.addCover(anchor, now);
    }
    // Asked again because the service's tail may have moved during the request. The cursor's own
    // tail is among the candidates, so the stored value cannot go back.
    if (const std::optional<qint64> tail = syncAnchor(jid, latest, cursor.tailTs))
        cursor.tailTs = tail;
    QCoro::Task<> writing = db_.setMamCursor(jid, cursor);
    co_await std::move(writing);
    if (!guard || closed_ || gen != selectGen_)
        co_return;
    // Started after the cursor is saved, because the scan reads it afresh from the database and
    // needs the cover just added.
    spawn(scanAndFillHoles(jid), "hole scan");
}

// Fills at most one hole per run: it takes the first gap between the window's rows that the cursor
// does not cover, requests one page for it and merges what the store then holds there.
QCoro::Task<> ChatBloc::scanAndFillHoles(QString jid)
{
    // While the list moves the scan is only noted; setListScrolling starts it when the scrolling
    // ends.
    if (listScrolling_) {
        holeScanPending_ = true;
        co_return;
    }
    // A hole lies between two rows, so a smaller window has none. The scan also stays out while an
    // older page is being fetched, since that run reads, extends and writes the same cursor.
    if (fillingHole_ || fetchingOlder_ || closed_ || !isOpen(jid) || window().size() < 2)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<MamCursor> reading = db_.getMamCursor(jid);
    MamCursor cursor = co_await std::move(reading);
    if (!guard || closed_ || !isOpen(jid) || fillingHole_ || fetchingOlder_)
        co_return;
    const std::optional<MamCursor::Interval> hole = cursor.firstUncoveredHole(window_.times());
    if (!hole)
        co_return;
    // No co_await lies between the last check of this flag and setting it, so two scans cannot
    // both get past.
    fillingHole_ = true;
    try {
        ArchiveHistoryRequest request = historyRequest(jid);
        request.since = ArchiveSync::isoUtc(hole->first);
        request.until = ArchiveSync::isoUtc(hole->second);
        request.maxPages = 1;
        QCoro::Task<bool> requesting = service_.requestHistory(request);
        co_await std::move(requesting);
        // The cover is recorded whether or not the reply brought rows, so a quiet stretch of the
        // chat is not taken for a hole again at the next scan.
        if (guard && !closed_ && isOpen(jid)) {
            cursor.addCover(hole->first, hole->second);
            QCoro::Task<> writing = db_.setMamCursor(jid, cursor);
            co_await std::move(writing);
            if (guard && !closed_ && isOpen(jid)) {
                // The request answers with a flag, not with messages; the rows it stored are read
                // back from the database.
                QCoro::Task<QList<ChatMessage>> rowsReading = db_.getMessagesBetween(jid, hole->first, hole->second);
                const QList<ChatMessage> rows = co_await std::move(rowsReading);
                if (guard && !closed_ && isOpen(jid))
                    mergeIntoActive(jid, rows);
            }
        }
    } catch (...) {
        // Left set, the flag would turn away later scans until the next open resets it.
        if (guard)
            fillingHole_ = false;
        throw;
    }
    if (guard)
        fillingHole_ = false;
}

// ---- paging ---------------------------------------------------------------------------------------

bool ChatBloc::canLoadOlderHistory() const
{
    return window_.canPageOlder() && !loadingOlder_;
}

bool ChatBloc::canFetchOlderFromServer() const
{
    // The server's turn comes only once the window has reached the start of the local store; until
    // then loadOlderPage serves older rows from there.
    return !archiveComplete_ && !fetchingOlder_ && state_.activeChatJid && window_.atLocalStart() && !window_.isEmpty();
}

void ChatBloc::loadOlderMessages()
{
    spawn(loadOlderPage(), "older messages");
}

// One step upwards, taken from the nearest source: a window that is not ready is filled from the
// store, one with stored rows above it is widened, and one at the local start goes to the server.
QCoro::Task<> ChatBloc::loadOlderPage()
{
    if (!state_.activeChatJid || loadingOlder_)
        co_return;
    const QString jid = *state_.activeChatJid;
    if (!window_.isReady() || !window_.atLocalStart()) {
        loadingOlder_ = true;
        const sorvo::OwnerGuard guard(lifetime_);
        try {
            if (!window_.isReady()) {
                QCoro::Task<> hydrating = hydrateAllLocal(jid, selectGen_);
                co_await std::move(hydrating);
            } else {
                const qsizetype shown = window().size();
                QCoro::Task<> widening = widenLocalWindow(jid);
                co_await std::move(widening);
                // The store had nothing older after all: this request goes on to the server
                // rather than ending with nothing new to show.
                if (guard && window_.atLocalStart() && window().size() == shown && canFetchOlderFromServer())
                    spawn(fetchOlderFromServer(jid), "older history from the server");
            }
        } catch (...) {
            if (guard)
                loadingOlder_ = false;
            throw;
        }
        if (guard)
            loadingOlder_ = false;
        co_return;
    }
    loadingOlder_ = false;
    if (canFetchOlderFromServer())
        spawn(fetchOlderFromServer(jid), "older history from the server");
}

// Reads the newest kFirstPage rows rather than the whole chat. An empty result is not emitted, but
// the window still becomes ready and counts as being at the local start.
QCoro::Task<> ChatBloc::hydrateAllLocal(QString jid, quint64 gen, bool paged)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<QList<ChatMessage>> reading = db_.getMessages(jid, kFirstPage);
    QList<ChatMessage> page = co_await std::move(reading);
    if (!guard || closed_ || gen != selectGen_ || !isOpen(jid))
        co_return;
    // Measured before the page is moved away.
    const bool short_ = page.size() < kFirstPage;
    if (!page.isEmpty())
        emitActiveMessages(jid, std::move(page), true, std::nullopt, paged);
    window_.setReady(true);
    window_.setAtLocalStart(short_);
}

QCoro::Task<> ChatBloc::widenLocalWindow(QString jid)
{
    if (window_.atLocalStart() || window_.isEmpty())
        co_return;
    const quint64 gen = selectGen_;
    const sorvo::OwnerGuard guard(lifetime_);
    // Timestamp and arrival number together mark the place, so a page can end between two rows
    // that share a timestamp.
    const ChatMessage &oldest = window_.oldest();
    QCoro::Task<QList<ChatMessage>> reading =
        db_.getMessagesOlderThan(jid, oldest.timestamp, oldest.arrivalSeq, kWidenPage);
    const QList<ChatMessage> rows = co_await std::move(reading);
    VARNEL_FRAME_MARK("older page read", rows.size());
    if (!guard || closed_ || gen != selectGen_ || !isOpen(jid))
        co_return;
    if (rows.isEmpty()) {
        window_.setAtLocalStart(true);
        co_return;
    }
    // Room is made at the newest end, away from where the user is scrolling; loadNewerPage can
    // bring those rows back.
    mergeIntoActive(jid, rows, MessageWindow::Trim::newest);
    // A short page proves the start of the store by itself and saves the probe below.
    if (rows.size() < kWidenPage) {
        window_.setAtLocalStart(true);
        co_return;
    }
    // A full page may have been the last one. One row past the oldest says so; counting the
    // chat's messages reads them all, on every page of a scroll.
    const ChatMessage &reached = window_.oldest();
    QCoro::Task<QList<ChatMessage>> probing = db_.getMessagesOlderThan(jid, reached.timestamp, reached.arrivalSeq, 1);
    const QList<ChatMessage> beyond = co_await std::move(probing);
    if (!guard || closed_ || gen != selectGen_)
        co_return;
    window_.setAtLocalStart(beyond.isEmpty());
}

bool ChatBloc::canLoadNewerHistory() const
{
    return window_.canPageNewer() && !loadingNewer_ && state_.activeChatJid;
}

void ChatBloc::loadNewerMessages()
{
    spawn(loadNewerPage(), "newer messages");
}

QCoro::Task<> ChatBloc::loadNewerPage()
{
    if (!canLoadNewerHistory())
        co_return;
    const QString jid = *state_.activeChatJid;
    const quint64 gen = selectGen_;
    // Copies, not references, because the window may change during the read. The id is compared
    // afterwards to see whether the page still continues this window.
    const QString headId = window_.newest().localId;
    const qint64 headTs = window_.newest().timestamp;
    const qint64 headSeq = window_.newest().arrivalSeq;
    loadingNewer_ = true;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<QList<ChatMessage>> reading = db_.getMessagesNewerThan(jid, headTs, headSeq, kWidenPage);
    const QList<ChatMessage> rows = co_await std::move(reading);
    VARNEL_FRAME_MARK("newer page read", rows.size());
    if (!guard)
        co_return;
    // Cleared before the page is judged, so a page that is dropped does not block the next
    // request.
    loadingNewer_ = false;
    // A window that moved meanwhile (another chat, the newest page, a search hit) is not the
    // one this page continues; the list asks again.
    if (closed_ || gen != selectGen_ || !isOpen(jid) || !window_.isDetached() || window_.isEmpty() ||
        window_.newest().localId != headId)
        co_return;
    // A full page leaves the window detached even if it was the last one. The next request then
    // finds no rows, attaches the window, and publishes just the flags, as there is nothing to
    // merge.
    const bool reachesNewest = rows.size() < kWidenPage;
    if (reachesNewest)
        window_.attach();
    if (!rows.isEmpty())
        mergeIntoActive(jid, rows, MessageWindow::Trim::oldest);
    else if (reachesNewest)
        publishWindowFlags();
    // What arrived while the window was away from the newest joins now.
    if (reachesNewest && messagesWatch_ && watchedJid_ == jid)
        applyMessagesWatch(&messagesWatch_->value());
}

// Asks the archive for one page before the oldest stored row and merges what was stored from it
// into the window. It works on the cursor and the store, so most steps check the jid or closed_
// rather than gen.
QCoro::Task<> ChatBloc::fetchOlderFromServer(QString jid)
{
    if (fetchingOlder_ || archiveComplete_)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<bool> checking = db_.isConversationDeleted(jid);
    const bool deleted = co_await std::move(checking);
    if (!guard || closed_)
        co_return;
    if (deleted) {
        archiveComplete_ = true;
        archiveCompleteByJid_.insert(jid, true);
        co_return;
    }
    // Another call may have started while the deletion was being looked up. No wait lies between
    // this check and setting the flag, so only one goes on.
    if (fetchingOlder_)
        co_return;
    fetchingOlder_ = true;
    try {
        QCoro::Task<MamCursor> readingCursor = db_.getMamCursor(jid);
        MamCursor cursor = co_await std::move(readingCursor);
        if (!guard || closed_)
            co_return;
        if (cursor.archiveComplete) {
            archiveComplete_ = true;
            archiveCompleteByJid_.insert(jid, true);
            fetchingOlder_ = false;
            co_return;
        }
        QCoro::Task<std::optional<qint64>> readingOldest = db_.oldestTimestamp(jid);
        const std::optional<qint64> oldest = co_await std::move(readingOldest);
        if (!guard || closed_)
            co_return;
        if (!oldest) {
            markArchiveComplete(jid, cursor);
            fetchingOlder_ = false;
            co_return;
        }
        // Only what lies at or before the oldest stored message tells whether the archive had
        // more: counting the whole chat read every row of a long one on the UI thread, and
        // counted a live message that came meanwhile as found history.
        QCoro::Task<qint64> countingBefore = db_.messageCount(jid, *oldest);
        const qint64 before = co_await std::move(countingBefore);
        ArchiveHistoryRequest request = historyRequest(jid);
        request.until = ArchiveSync::isoUtc(*oldest);
        request.maxPages = 1;
        QCoro::Task<bool> requesting = service_.requestHistory(request);
        const bool complete = co_await std::move(requesting);
        if (!guard)
            co_return;
        // The cursor is not written here, so the span just fetched is not recorded as covered.
        if (closed_ || !isOpen(jid)) {
            fetchingOlder_ = false;
            co_return;
        }
        QCoro::Task<qint64> countingAfter = db_.messageCount(jid, *oldest);
        const qint64 after = co_await std::move(countingAfter);
        QCoro::Task<std::optional<qint64>> readingNewOldest = db_.oldestTimestamp(jid);
        const qint64 newOldest = (co_await std::move(readingNewOldest)).value_or(*oldest);
        if (!guard || closed_)
            co_return;
        // If the oldest row moved from 500 to 300, the cover gains 300 to 500 and the head becomes
        // 300. If nothing older came, both ends are 500.
        cursor.addCover(newOldest, *oldest);
        cursor.headTs = newOldest;
        // Say the oldest row, at 500, was the only one up to that time, so before is 1. Thirty
        // older rows make after 31 and the run goes on to merge; a live message at 900 leaves it
        // at 1 and the run ends here. Only a reply that was also complete closes the archive for
        // this chat.
        if (after <= before) {
            if (complete) {
                markArchiveComplete(jid, cursor);
            } else {
                QCoro::Task<> writing = db_.setMamCursor(jid, cursor);
                co_await std::move(writing);
            }
            if (guard)
                fetchingOlder_ = false;
            co_return;
        }
        QCoro::Task<> writing = db_.setMamCursor(jid, cursor);
        co_await std::move(writing);
        if (!guard || closed_)
            co_return;
        // The store now reaches further back than the window. Clearing this lets the next scroll
        // up read the rest locally, as the merge below takes no more than kOlderMergePage rows.
        window_.setAtLocalStart(false);
        if (!window_.isEmpty() && isOpen(jid)) {
            const ChatMessage &oldest = window_.oldest();
            QCoro::Task<QList<ChatMessage>> rowsReading =
                db_.getMessagesOlderThan(jid, oldest.timestamp, oldest.arrivalSeq, kOlderMergePage);
            const QList<ChatMessage> rows = co_await std::move(rowsReading);
            if (guard && !closed_ && isOpen(jid))
                mergeIntoActive(jid, rows, MessageWindow::Trim::newest);
        }
    } catch (...) {
        if (guard)
            fetchingOlder_ = false;
        throw;
    }
    if (guard)
        fetchingOlder_ = false;
}

// Records the end of the archive in three places: the member stops requests for the open chat, the
// map serves later opens, and the cursor keeps it in the database. The write is spawned, so the
// caller does not wait for it.
void ChatBloc::markArchiveComplete(const QString &jid, MamCursor cursor)
{
    cursor.archiveComplete = true;
    archiveComplete_ = true;
    archiveCompleteByJid_.insert(jid, true);
    spawn(db_.setMamCursor(jid, cursor), "archive cursor");
}

// ---- search hits and scrolling --------------------------------------------------------------------

void ChatBloc::requestScroll(const QString &localId)
{
    ChatStateChange change;
    change.scrollToLocalId = localId;
    // The raised number makes a second request for the same row count as a new one.
    change.scrollToEpoch = state_.scrollToEpoch + 1;
    publish(change);
}

// Brings a hit on screen in the least disruptive way: a row already held is scrolled to, one
// within the window's span is merged, an older one is joined by the rows between if they are few,
// and otherwise the window is rebuilt around it.
QCoro::Task<> ChatBloc::revealSearchHit(QString localId)
{
    if (!state_.activeChatJid || localId.isEmpty())
        co_return;
    const QString jid = *state_.activeChatJid;
    const quint64 gen = selectGen_;
    if (window_.holds(localId)) {
        requestScroll(localId);
        co_return;
    }
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<std::optional<ChatMessage>> finding = db_.getByLocalId(localId);
    const std::optional<ChatMessage> hit = co_await std::move(finding);
    if (!guard || closed_ || gen != selectGen_ || !isOpen(jid) || !hit)
        co_return;
    // The lookup goes by local id alone, so the row may belong to another chat. Comparing bare
    // addresses ignores the resource part.
    if (bareJid(hit->chatJid) != bareJid(jid) || hit->isRetracted)
        co_return;
    // A window paged away from the newest rows does not reach a newer hit: merging it alone
    // would leave a gap, so the window re-centres on it.
    const bool beyondHead = window_.isDetached() && !window_.isEmpty() && canonicalLessAsc(window_.newest(), *hit);
    if (!window_.isEmpty() && !beyondHead && hit->timestamp >= window_.oldest().timestamp) {
        QList<ChatMessage> rows;
        rows.append(*hit);
        mergeIntoActive(jid, rows);
        // Asked again because the merge decides what the window keeps; a row it did not take
        // cannot be scrolled to.
        if (window_.holds(localId))
            requestScroll(localId);
        co_return;
    }
    if (!window_.isEmpty() && !beyondHead) {
        // For a hit at 300 the range starts at 299, so the hit is inside it however the lower
        // bound is treated.
        QCoro::Task<QList<ChatMessage>> bridging =
            db_.getMessagesBetween(jid, hit->timestamp - 1, window_.oldest().timestamp);
        const QList<ChatMessage> rows = co_await std::move(bridging);
        if (!guard || closed_ || gen != selectGen_ || !isOpen(jid))
            co_return;
        // All rows up to the window's oldest are merged, which leaves no gap. With more than
        // kBridgeLimit of them the window is centred on the hit instead.
        if (rows.size() <= kBridgeLimit) {
            mergeIntoActive(jid, rows);
            requestScroll(localId);
            co_return;
        }
    }
    QCoro::Task<MessagesAround> centring = db_.messagesAround(jid, hit->timestamp);
    MessagesAround around = co_await std::move(centring);
    if (!guard || closed_ || gen != selectGen_ || !isOpen(jid))
        co_return;
    // The window no longer ends at the newest row. loadNewerPage can page down from here and
    // attaches it again at the end; returnToLatest does so in one step.
    window_.detach();
    window_.setAtLocalStart(around.olderExhausted);
    emitActiveMessages(jid, std::move(around.messages), true, localId, true);
}

QCoro::Task<> ChatBloc::returnToLatest()
{
    // An attached window already follows the newest rows, so there is nothing to reload.
    if (!window_.isDetached())
        co_return;
    window_.attach();
    if (!state_.activeChatJid)
        co_return;
    QCoro::Task<> hydrating = hydrateAllLocal(*state_.activeChatJid, selectGen_, true);
    co_await std::move(hydrating);
}

// While the list scrolls, watch results are parked and hole scans put off. The end of the scroll
// delivers both, the parked rows first.
void ChatBloc::setListScrolling(bool scrolling)
{
    if (scrolling == listScrolling_)
        return;
    listScrolling_ = scrolling;
    if (scrolling)
        return;
    flushScrollPending();
    if (holeScanPending_) {
        holeScanPending_ = false;
        if (state_.activeChatJid)
            spawn(scanAndFillHoles(*state_.activeChatJid), "hole scan");
    }
}

void ChatBloc::flushScrollPending()
{
    // Both are emptied whether or not they are used, so a result parked for a chat since left is
    // dropped. What gets applied is the watch's present value, so several results parked during
    // one scroll come down to the latest.
    const bool parked = std::exchange(parkedWatch_, false);
    const std::optional<QString> parkedJid = std::exchange(parkedJid_, std::nullopt);
    if (parked && parkedJid && isOpen(*parkedJid) && messagesWatch_ && watchedJid_ == parkedJid)
        applyMessagesWatch(&messagesWatch_->value());
}

} // namespace varnel
