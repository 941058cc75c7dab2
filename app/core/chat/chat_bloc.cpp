// ChatBloc: the state holder and the handlers of the user's actions and the service's events.
// The store watches and the window's publication are in chat_bloc_window.cpp, opening and the
// reads that page the window in chat_bloc_history.cpp; the window's own rules in message_window.cpp.

#include "varnel/core/chat/chat_bloc.h"

#include "varnel/core/chat/forward_labels.h"
#include "varnel/core/notify/notification_choice.h"

#include "varnel/service/connection/service_async.h"
#include "varnel/store/jid_helpers.h"

#include "sorvo/log/log.h"

#include <type_traits>

namespace varnel {

namespace {

// The body is trimmed and lower-cased before it is compared with this text, so the text has to
// stay lower case and without outer spaces, or isNudgeBody() would match nothing.
const QString kNudgeBody = QStringLiteral("*nudge*");

// The whole body is compared: " *Nudge* " becomes "*nudge*" and matches, while "*nudge* hello"
// does not. maybeNudgeSignal() and maybeLocalPush() split incoming messages with this same test,
// so a nudge raises the signal and no notification.
bool isNudgeBody(const QString &body)
{
    return body.trimmed().toLower() == kNudgeBody;
}

QString textOr(const std::optional<QString> &text)
{
    return text.value_or(QString());
}

// Folds an empty string into nullopt, so that callers can chain value_or() fallbacks and compare
// optionals without treating "absent" and "empty" as two cases.
std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

ChatBloc::ChatBloc(ChatDatabase &database, ChatBlocService &service, ChatBlocHooks hooks, QObject *parent)
    : QObject(parent), db_(database), service_(service), hooks_(std::move(hooks)), clock_(service.clock())
{
    // Left to the constructor's body, when all members are initialised, since the handlers of
    // service events use the state, the hooks and the clock.
    subscribe();
}

ChatBloc::~ChatBloc()
{
    // Ended before the connections go: a coroutine of this object that is still suspended finds
    // its OwnerGuard false when it resumes, and returns without touching members that no longer
    // exist.
    lifetime_.end();
    for (const QMetaObject::Connection &connection : serviceConnections_)
        disconnect(connection);
}

// ---- state holder -------------------------------------------------------------------------------

void ChatBloc::emitState(ChatState next)
{
    // Once closed_ is set no state goes out. Most handlers also check it after a co_await, to skip
    // the work that would follow.
    if (closed_)
        return;
    // An unchanged state is not announced again. emitted_ lets the very first one through even
    // when it equals the default state_, so listeners get a starting point.
    if (emitted_ && next == state_)
        return;
    emitted_ = true;
    // Stored before the signal, so a slot that reads the bloc's state sees the same state it was
    // handed.
    state_ = std::move(next);
    emit stateChanged(state_);
}

// The change is applied to state_ as it is at this moment, not as it was when the handler began. A
// coroutine that resumes after a long co_await therefore sets its own fields and keeps what other
// handlers published meanwhile.
void ChatBloc::publish(const ChatStateChange &change)
{
    emitState(state_.copyWith(change));
}

// Starts a coroutine nobody waits for; the label tells its source apart. Spawned tasks interleave
// at each co_await, so a handler has to recheck the guard, closed_ and the open chat after
// resuming instead of relying on what it saw before.
void ChatBloc::spawn(QCoro::Task<> task, const char *what)
{
    runDetached(std::move(task), QStringLiteral("[chat] ") + QLatin1String(what));
}

bool ChatBloc::isOpen(const QString &jid) const
{
    return state_.activeChatJid && *state_.activeChatJid == jid;
}

// Keeps the moment the app came to the foreground, and nothing while it is in the background. A
// repeated call with true restarts the time.
void ChatBloc::noteAppForeground(bool foreground)
{
    if (foreground)
        foregroundSince_ = clock_.nowMs();
    else
        foregroundSince_.reset();
}

// ---- dispatch -------------------------------------------------------------------------------------

void ChatBloc::dispatch(ChatEvent event)
{
    if (closed_)
        return;
    // A throw out of here would unwind through Qt's event loop and end the program.
    try {
        // Covers what runs synchronously in the handlers. An exception inside a spawned coroutine
        // is kept in its task and ends up with runDetached(), not in the catch blocks below.
        handle(event);
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[chat] event failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        sorvo::Log::warning(QStringLiteral("[chat] event failed: unknown error"));
    }
}

void ChatBloc::handle(const ChatEvent &event)
{
    // The branch is picked at compile time from the event's type. There is no final else, so a new
    // event type without a branch still compiles and is silently ignored: add its branch here.
    std::visit(
        [this](const auto &e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ConnectionChanged>) {
                ChatStateChange change;
                change.connectionStatus = e.status;
                publish(change);
            } else if constexpr (std::is_same_v<E, XmppEventReceived>) {
                onXmppEvent(e.event);
            } else if constexpr (std::is_same_v<E, SetOwnPresence>) {
                spawn(setOwnPresence(e), "own presence");
            } else if constexpr (std::is_same_v<E, ForwardMessage>) {
                spawn(forwardMessage(e), "forward");
            } else if constexpr (std::is_same_v<E, RetryMessage>) {
                // Both conditions are read from the copy carried by the event, not from the store.
                // Incoming messages and those with another status are left alone.
                if (e.message.isOutgoing && e.message.deliveryStatus == DeliveryStatus::kFailed)
                    service_.resendMessage(e.message);
            } else if constexpr (std::is_same_v<E, DeleteConversation>) {
                spawn(deleteConversation(e.jid), "delete conversation");
            } else if constexpr (std::is_same_v<E, ToggleReaction>) {
                spawn(toggleReaction(e.message, e.emoji), "reaction");
            } else if constexpr (std::is_same_v<E, DeleteMessage>) {
                spawn(deleteInOpen(e.message, e.albumOlder), "delete message");
            } else if constexpr (std::is_same_v<E, EditMessage>) {
                spawn(editOpen(e.text), "edit");
            } else if constexpr (std::is_same_v<E, CancelReply>) {
                endReplyAndEdit();
            } else if constexpr (std::is_same_v<E, StartEdit>) {
                ChatStateChange change;
                // The state holds a shared immutable copy, so copying the state does not copy the
                // message, and a coroutine may keep the pointer after the state has let go of it.
                change.editingMessage = std::make_shared<const ChatMessage>(e.message);
                publish(change);
            } else if constexpr (std::is_same_v<E, ReplyMessage>) {
                ChatStateChange change;
                change.replyingTo = std::make_shared<const ChatMessage>(e.message);
                publish(change);
            } else if constexpr (std::is_same_v<E, SendMedia>) {
                spawn(sendMediaToOpen(e), "media");
            } else if constexpr (std::is_same_v<E, SendVoiceMessage>) {
                spawn(sendVoiceToOpen(e.path), "voice message");
            } else if constexpr (std::is_same_v<E, LogCall>) {
                spawn(logCall(e.entry), "call record");
            } else if constexpr (std::is_same_v<E, SendMessage>) {
                // No reply target goes along on this path; a text that answers a message goes
                // through submitMessage(), which takes the stanza id.
                spawn(sendMessageTo(e.text, e.jid, std::nullopt), "send");
            } else if constexpr (std::is_same_v<E, LoadOlderMessages>) {
                loadOlderMessages();
            } else if constexpr (std::is_same_v<E, CloseChat>) {
                closeChat();
            } else if constexpr (std::is_same_v<E, ClearFeedbackLog>) {
                if (state_.feedbackLogPath) {
                    ChatStateChange change;
                    change.clearFeedbackLog = true;
                    publish(change);
                }
            } else if constexpr (std::is_same_v<E, ClearComposerSeed>) {
                if (state_.composerSeed) {
                    ChatStateChange change;
                    change.clearComposerSeed = true;
                    publish(change);
                }
            } else if constexpr (std::is_same_v<E, CreateChat>) {
                spawn(createChat(e), "create chat");
            } else if constexpr (std::is_same_v<E, SelectChat>) {
                spawn(selectChat(e.jid, e.draft, e.logPath), "open chat");
            }
        },
        event);
}

void ChatBloc::onXmppEvent(const XmppEvent &event)
{
    // Types without a case are ignored on purpose by the default branch.
    switch (event.type) {
    case XmppEventType::presence:
        spawn(handlePresenceEvent(event), "presence");
        break;
    case XmppEventType::subscriptionGranted:
        // A granted subscription starts two independent tasks: the own presence is restored, and
        // messages still waiting for that peer are tried again.
        spawn(restoreOwnPresence(), "own presence");
        if (event.jid)
            spawn(maybeRetryOutboundForPeer(*event.jid), "retry after subscription");
        break;
    case XmppEventType::message:
        // Both calls get each message event and sort it out themselves: a nudge body passes
        // maybeNudgeSignal(), another body passes maybeLocalPush().
        spawn(maybeLocalPush(event), "notification");
        maybeNudgeSignal(event);
        break;
    case XmppEventType::reactions:
        applyReactionEvent(event);
        break;
    case XmppEventType::peerDevices:
        if (event.jid && isOpen(*event.jid))
            spawn(refreshPeerDeviceState(*event.jid, selectGen_, false), "peer devices");
        break;
    default:
        break;
    }
}

// ---- sending --------------------------------------------------------------------------------------

void ChatBloc::endReplyAndEdit()
{
    // Both flags travel in one change, so a single stateChanged covers the end of the reply and of
    // the edit.
    ChatStateChange change;
    change.clearReplyingTo = true;
    change.clearEditing = true;
    publish(change);
}

// The awaitable way to send to the open chat: unlike a dispatched SendMessage, the caller learns
// when the sending is done and receives its exception.
QCoro::Task<> ChatBloc::submitMessage(QString text, std::optional<QString> replyToStanzaId)
{
    QCoro::Task<> sending = sendMessageTo(std::move(text), std::nullopt, std::move(replyToStanzaId));
    co_await std::move(sending);
}

QCoro::Task<> ChatBloc::sendMessageTo(QString text, std::optional<QString> jid, std::optional<QString> replyToStanzaId)
{
    // Settled before the first co_await, so the message goes to the chat that was open when it was
    // sent, even if the user switches chats meanwhile. Blank text is refused, but accepted text is
    // sent untrimmed.
    const std::optional<QString> target = jid ? jid : state_.activeChatJid;
    if (!target || text.trimmed().isEmpty())
        co_return;
    // Made before the co_await, while the object surely exists; after it the guard is what tells
    // whether members may still be read. The other coroutines here follow the same pattern.
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<ChatMessage> sending = service_.sendMessage(*target, text, replyToStanzaId);
    co_await std::move(sending);
    if (!guard || closed_)
        co_return;
    // Sending may have brought news of the peer's devices, so the flag is read again. The current
    // selectGen_ goes along, and the answer is dropped if another chat is selected before it
    // comes.
    if (isOpen(*target))
        spawn(refreshPeerDeviceState(*target, selectGen_, false), "peer devices");
    // A reply from a notification to another chat leaves the open chat's composer alone.
    if (jid && !isOpen(*jid))
        co_return;
    endReplyAndEdit();
}

QCoro::Task<> ChatBloc::sendMediaToOpen(SendMedia media)
{
    const std::optional<QString> open = state_.activeChatJid;
    if (!open || media.bytes.isEmpty())
        co_return;
    if (!hooks_.sendMedia) {
        sorvo::Log::warning(QStringLiteral("[chat] media sending is not available"));
        co_return;
    }
    // Read before the upload starts, since the user may end or change the reply while it runs. The
    // stanza id is the reply's reference here, and without a reply the hook gets nullopt.
    std::optional<QString> replyTo;
    if (state_.replyingTo)
        replyTo = state_.replyingTo->stanzaId;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<> sending = hooks_.sendMedia(*open, std::move(media), replyTo);
    co_await std::move(sending);
    if (!guard)
        co_return;
    // Not reached when the hook throws, so after a failed sending the reply or edit stays in the
    // composer.
    endReplyAndEdit();
}

QCoro::Task<> ChatBloc::sendVoiceToOpen(QString path)
{
    const std::optional<QString> open = state_.activeChatJid;
    if (!open)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    if (hooks_.sendVoiceMessage) {
        try {
            QCoro::Task<> sending = hooks_.sendVoiceMessage(*open, path);
            co_await std::move(sending);
        } catch (...) {
            // A voice message that could not go out is dropped, as the recording is.
        }
    }
    // Outside the try block, because the object may have gone during the co_await whether the hook
    // returned or threw. A missing hook also ends here and closes the reply like a finished
    // sending.
    if (!guard)
        co_return;
    endReplyAndEdit();
}

QCoro::Task<> ChatBloc::editOpen(QString text)
{
    const std::optional<QString> open = state_.activeChatJid;
    // This copy of the shared pointer keeps the edited message alive across the co_await, even if
    // state_.editingMessage is replaced or cleared meanwhile.
    const SharedMessage editing = state_.editingMessage;
    if (!open || text.trimmed().isEmpty() || !editing)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<> editing_ = service_.editMessage(*open, text, editing->wireTargetId(), editing->localId);
    co_await std::move(editing_);
    if (!guard)
        co_return;
    // Editing ends after the service is done. If editMessage() throws, this is not reached and the
    // message stays in edit mode.
    ChatStateChange change;
    change.clearEditing = true;
    publish(change);
}

QCoro::Task<> ChatBloc::deleteInOpen(ChatMessage message, QList<ChatMessage> albumOlder)
{
    const std::optional<QString> open = state_.activeChatJid;
    if (!open)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    // The chosen message joins its album's others at the front, so one loop handles a single
    // message and an album alike. The deletions run one after another, the chosen message first.
    albumOlder.prepend(std::move(message));
    for (ChatMessage &each : albumOlder) {
        QCoro::Task<ChatMessage> deleting = service_.deleteMessage(*open, std::move(each));
        const ChatMessage deleted = co_await std::move(deleting);
        if (!guard)
            co_return;
        // The row leaves at once, not only when the list's collapse hides it: without motion
        // nothing collapses. The store watch would find it too, a debounce later.
        if (deleted.isRetracted)
            dropFromWindow(*open, deleted.localId);
    }
    endReplyAndEdit();
}

void ChatBloc::dropFromWindow(const QString &jid, const QString &localId)
{
    // Nothing is published when the chat was left in the meantime or the row is no longer in the
    // window, for instance because a store watch removed it first.
    if (closed_ || !isOpen(jid) || !window_.holds(localId))
        return;
    // The rows are filtered in a copy and handed over whole; the window's own list is not edited
    // in place.
    QList<ChatMessage> rows = window();
    rows.removeIf([&localId](const ChatMessage &m) { return m.localId == localId; });
    emitActiveMessages(jid, std::move(rows));
}

QCoro::Task<> ChatBloc::deleteConversation(std::optional<QString> jid)
{
    const std::optional<QString> target = jid ? jid : state_.activeChatJid;
    if (!target)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<> deleting = service_.deleteConversation(*target);
    co_await std::move(deleting);
    // Deleting a chat from the list while another is open leaves the open one, its window and its
    // composer as they are.
    if (!guard || !isOpen(*target))
        co_return;
    // The watch of the deleted chat stays; with no chat open its results are dropped.
    window_.replace({});
    // Built after the window was emptied, so shared() returns the empty list. The chat, its rows,
    // the reply and the edit leave in one change; in separate ones a listener could see rows
    // without an open chat.
    ChatStateChange change;
    change.clearActive = true;
    change.activeMessages = window_.shared();
    change.clearReplyingTo = true;
    change.clearEditing = true;
    publish(change);
}

// ---- reactions ------------------------------------------------------------------------------------

QCoro::Task<> ChatBloc::toggleReaction(ChatMessage message, QString emoji)
{
    if (message.isRetracted)
        co_return;
    // The event's copy may be older than the window's row. The toggle starts from the window's
    // version when it holds the message, since toggling an outdated set would bring back or lose a
    // reaction changed in between.
    ChatMessage target = message;
    for (const ChatMessage &m : window()) {
        if (m.localId == message.localId) {
            target = m;
            break;
        }
    }
    target.toggleMyReaction(emoji);
    // The full set after the toggle, not just the emoji touched. The same set is stored, painted
    // and sent, so the three agree.
    const QStringList mine = target.myReactions();
    // Each change made here is newer than the last, even within one tick of the clock: the
    // newest set of a reactor wins wherever it arrives.
    const qint64 madeAt = std::max(clock_.nowMs(), target.reactionStamp(kMyReactor).value_or(0) + 1);
    const sorvo::OwnerGuard guard(lifetime_);
    // With an earlier stamp of 1000, a clock at 2000 gives 2000, but a clock still at 1000, or set
    // back to 900, gives 1001. The first reaction to a message has no stamp and takes the clock's
    // time.
    QCoro::Task<std::optional<ChatMessage>> storing = db_.applyReactorReactions(target, kMyReactor, mine, madeAt);
    const std::optional<ChatMessage> stored = co_await std::move(storing);
    // If the store returns no message, the reaction is neither painted nor sent.
    if (!guard || !stored)
        co_return;
    ReactionPatch patch;
    patch.chatJid = target.chatJid;
    patch.targetId = target.localId;
    patch.reactor = kMyReactor;
    patch.emojis = mine;
    reactionPatches_.append(patch);
    repaintReactionRow(target.chatJid, target.localId);
    // Carries the stamp that was stored, so both sides order this change against others by the
    // same number.
    service_.sendReaction(target.chatJid, target.wireTargetId(), mine, madeAt);
}

// Applies the queued patches to the open chat's rows and publishes them once. localId may refer
// into a row of the window, as applyReactionEvent() passes it, so it must not be read after
// window_.replace().
void ChatBloc::repaintReactionRow(const QString &chatJid, const QString &localId)
{
    QList<ReactionPatch> patches;
    // Takes the whole queue before the checks below. Patches for a chat that is no longer open are
    // dropped with it instead of waiting for a later repaint.
    patches.swap(reactionPatches_);
    if (closed_ || !isOpen(chatJid))
        return;
    QList<ChatMessage> next = window();
    bool found = false;
    for (ChatMessage &m : next) {
        if (m.localId == localId)
            found = true;
        // Patches are tried on each row, not just on the one named by localId, because several may
        // have gathered during a sync. The row named by localId only decides whether a repaint is
        // published.
        for (const ReactionPatch &patch : patches) {
            if (patch.chatJid == chatJid && (m.localId == patch.targetId || m.stanzaId == patch.targetId))
                m.setReactorReactions(patch.reactor, patch.emojis);
        }
    }
    if (!found)
        return;
    window_.replace(std::move(next));
    window_.remember(chatJid);
    ChatStateChange change;
    change.activeMessages = window_.shared();
    // A reaction changes a row's content while the number and order of rows stay the same; the
    // raised counter marks such a change.
    change.contentEpoch = state_.contentEpoch + 1;
    publish(change);
}

void ChatBloc::applyReactionEvent(const XmppEvent &event)
{
    const QString targetId = textOr(event.id);
    if (targetId.isEmpty() || !state_.activeChatJid)
        return;
    const QString reactor = event.outgoing ? kMyReactor : textOr(event.jid);
    if (reactor.isEmpty())
        return;
    // Message ids are chosen by their senders, so another chat may hold a message with the same
    // id as one in the window: only a reaction from the open chat may touch the window.
    const QString chat = bareJid(textOr(event.jid));
    if (!isOpen(chat))
        return;
    const ChatMessage *found = nullptr;
    for (const ChatMessage &m : window()) {
        if (m.stanzaId == targetId || m.localId == targetId) {
            found = &m;
            break;
        }
    }
    if (!found)
        return;
    ReactionPatch patch;
    patch.chatJid = chat;
    // The event may have named the stanza id; the patch and the repaint use the row's local id.
    patch.targetId = found->localId;
    patch.reactor = reactor;
    // An event without a list counts as an empty set, which takes the place of the reactor's
    // earlier one.
    patch.emojis = event.emojis.value_or(QStringList());
    reactionPatches_.append(patch);
    // During a sync the patch waits in the queue and the flag records that a repaint is due, so a
    // burst of reactions does not publish the window each time.
    if (!syncRunning())
        repaintReactionRow(chat, found->localId);
    else
        reactionRepaintPending_ = true;
}

// ---- nudges and notifications ---------------------------------------------------------------------

void ChatBloc::maybeNudgeSignal(const XmppEvent &event)
{
    // Own messages, archived ones and edits do not nudge: without this, catching up with the
    // archive would replay old nudges.
    if (event.outgoing || event.fromArchive || event.isEdit || !isNudgeBody(textOr(event.body)))
        return;
    if (textOr(event.jid).isEmpty())
        return;
    const QString jid = bareJid(*event.jid);
    ChatStateChange change;
    change.nudgeSignalJid = jid;
    // Two nudges from one chat carry the same jid; the counter, say from 4 to 5, tells the second
    // from the first. The viewport's own counter moves only if the nudging chat is open.
    change.nudgeSignalEpoch = state_.nudgeSignalEpoch + 1;
    if (isOpen(jid))
        change.nudgeViewportEpoch = state_.safeNudgeViewportEpoch() + 1;
    publish(change);
}

QCoro::Task<> ChatBloc::maybeLocalPush(XmppEvent event)
{
    if (event.outgoing || event.fromArchive || event.isEdit || isNudgeBody(textOr(event.body)))
        co_return;
    if (service_.inBackgroundSync() || textOr(event.jid).isEmpty())
        co_return;
    const QString jid = bareJid(*event.jid);
    NotificationContext context;
    context.chatOpen = isOpen(jid);
    const sorvo::OwnerGuard guard(lifetime_);
    if (hooks_.isWindowFocused) {
        try {
            QCoro::Task<std::optional<bool>> asking = hooks_.isWindowFocused();
            context.windowFocused = co_await std::move(asking);
        } catch (...) {
            // A failed query counts as "unknown", the same as a hook that gives no answer.
            context.windowFocused.reset();
        }
    }
    // An unknown focus counts as focused. With the chat open, true or unknown ends here and false
    // goes on to notify; a message for a chat that is not open goes on whatever the focus.
    if (!guard || closed_ || (context.chatOpen && context.windowFocused.value_or(true)))
        co_return;

    ChatNotification notification;
    notification.jid = jid;
    // The fallback for a peer without a session in the list: the address's local part. A session
    // found below replaces it with its display label and supplies the muted flag.
    notification.title = localpart(jid);
    for (const ChatSession &session : *state_.sessions) {
        if (session.remoteJid == jid) {
            notification.title = displayLabel(session.displayName, jid);
            context.muted = session.isMuted;
            break;
        }
    }
    notification.body = textOr(event.body);
    notification.mediaMime = event.attachment.mime.value_or(QString());
    // The first non-empty of origin id, id and chat address. An empty origin id with the id "m7"
    // gives "m7"; with neither, the chat's address is the key, shared by such messages of that
    // chat.
    notification.key = nonEmpty(event.originId).value_or(nonEmpty(event.id).value_or(jid));

    context.customStyle = hooks_.useCustomNotifications && hooks_.useCustomNotifications();
    // Only the custom style asks whether the window can be seen.
    if (context.customStyle && hooks_.isWindowVisible && !context.muted) {
        try {
            QCoro::Task<std::optional<bool>> asking = hooks_.isWindowVisible();
            context.windowVisible = co_await std::move(asking);
        } catch (...) {
            context.windowVisible.reset();
        }
        // Checked again because the visibility query was another suspension, after which the
        // object may be gone or closed.
        if (!guard || closed_)
            co_return;
    }
    // The choice is made from the context alone. If the hook for the chosen way is missing,
    // nothing is shown and the other way is not tried.
    switch (chooseNotification(context)) {
    case NotificationChoice::none:
        break;
    case NotificationChoice::inApp:
        if (hooks_.showInApp)
            hooks_.showInApp(notification);
        break;
    case NotificationChoice::system:
        if (hooks_.showSystem) {
            QCoro::Task<> showing = hooks_.showSystem(notification);
            co_await std::move(showing);
        }
        break;
    }
}

// ---- presence, outbox retries, peer devices -------------------------------------------------------

QCoro::Task<> ChatBloc::handlePresenceEvent(XmppEvent event)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<bool> reloading = reloadSessions();
    const bool live = co_await std::move(reloading);
    // A false result from reloadSessions() ends the handler before it reads more members.
    if (!live)
        co_return;
    const QString from = textOr(event.jid);
    if (from.isEmpty() || !event.online || service_.isSelf(from))
        co_return;
    const QString jid = bareJid(from);
    // For a chat that is not open the store is asked first, and without waiting messages nothing
    // more happens. The open chat goes straight to maybeRetryOutboundForPeer(), which makes the
    // same query itself.
    if (!isOpen(jid)) {
        QCoro::Task<bool> checking = db_.hasOutboundPendingForPeer(jid);
        const bool pending = co_await std::move(checking);
        if (!guard || !pending)
            co_return;
    }
    QCoro::Task<> retrying = maybeRetryOutboundForPeer(jid);
    co_await std::move(retrying);
}

QCoro::Task<> ChatBloc::maybeRetryOutboundForPeer(QString jid, std::optional<quint64> selectGen)
{
    if (service_.isSelf(jid))
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<bool> checking = db_.hasOutboundPendingForPeer(jid);
    const bool pending = co_await std::move(checking);
    if (!pending || !guard || closed_)
        co_return;
    // A caller that passes a generation ties the retry to its selection: if selectGen_ has moved
    // on during the query, the flush is left out. Callers without one, such as the presence
    // handler, flush whichever chat is open.
    if (selectGen && *selectGen != selectGen_)
        co_return;
    service_.flushPendingForPeer(jid);
}

QCoro::Task<> ChatBloc::refreshPeerDeviceState(QString jid, quint64 gen, bool refresh)
{
    if (service_.isSelf(jid))
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<bool> asking = service_.peerHasE2eDevice(jid, refresh);
    const bool hasDevice = co_await std::move(asking);
    // The generation and the open chat are both compared: reopening the same chat may raise the
    // generation while the address still matches, and then this older answer must not be
    // published.
    if (!guard || closed_ || gen != selectGen_ || !isOpen(jid))
        co_return;
    if (state_.peerHasNoDevice == !hasDevice)
        co_return;
    ChatStateChange change;
    change.peerHasNoDevice = !hasDevice;
    publish(change);
}

// Only answers, and leaves the state to its caller. It needs no guard because no member is used
// after the co_await. The own address gives false, so a chat with oneself is not reported as
// lacking a device.
QCoro::Task<bool> ChatBloc::localPeerNoDevice(QString jid)
{
    if (service_.isSelf(jid))
        co_return false;
    QCoro::Task<bool> asking = service_.peerHasE2eDevice(jid, false);
    const bool hasDevice = co_await std::move(asking);
    co_return !hasDevice;
}

// ---- forwarding, call records, new chats, own presence ----------------------------------------------

QCoro::Task<> ChatBloc::forwardMessage(ForwardMessage event)
{
    const QString target = service_.normalizeJid(event.targetJid);
    const QString comment = event.comment.trimmed();
    QString body = event.message.body;
    const QString mime = event.message.attachment.mime.value_or(QString());
    const QString url = event.message.attachment.url.value_or(QString());
    // An attachment with neither comment nor text is given its URL as body: an image with an empty
    // body is forwarded with its link as text. With "audio/ogg", or with a comment, the body stays
    // empty; a missing MIME type counts as not audio.
    if (comment.isEmpty() && body.isEmpty() && !url.isEmpty() && !mime.startsWith(QLatin1String("audio/")))
        body = url;
    // The labels describe the chat the message is taken from, the one open now. They are worked
    // out before the co_await, because the open chat can change during it.
    const QString open = state_.activeChatJid.value_or(QString());
    QString chatName = open.isEmpty() ? QString() : localpart(open);
    for (const ChatSession &session : *state_.sessions) {
        if (session.remoteJid == open) {
            chatName = displayLabel(session.displayName, open);
            break;
        }
    }
    const bool isGroup = !open.isEmpty() && isGroupChatJid(open);
    const QString fromName = incomingSenderLabel(chatName, isGroup, event.message);
    // Only a group's copy names the chat it came out of; a direct chat's sender is the chat.
    const QString fromChat = forwardFromChatLabel(fromName, isGroup, chatName).value_or(QString());
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<ChatMessage> forwarding =
        service_.forwardMessage(target, event.message, body, comment, fromChat, fromName);
    co_await std::move(forwarding);
    if (!guard || closed_)
        co_return;
    // Reached only after the forwarding succeeded, so on an exception the user stays in the source
    // chat.
    spawn(selectChat(target, std::nullopt, std::nullopt), "open forward target");
}

QCoro::Task<> ChatBloc::logCall(LoggedCall entry)
{
    if (entry.peerJid.isEmpty())
        co_return;
    const bool outgoing = entry.direction == CallDirection::Outgoing;
    // The state may not hold the own address yet; the service's is used then, reduced to its bare
    // form like the chat addresses.
    const QString own = state_.ownJid.value_or(bareJid(service_.ownBareJid()));
    ChatMessage message;
    message.chatJid = entry.peerJid;
    // Derived from the call's id, so logging call "42" twice gives "call_42" both times instead of
    // two different local ids.
    message.localId = QLatin1String("call_") + entry.id;
    message.fromJid = outgoing ? own : entry.peerJid;
    message.toJid = outgoing ? entry.peerJid : own;
    message.timestamp = entry.startedAtMs;
    message.isOutgoing = outgoing;
    // A call record is stored as read and displayed: it is no message that waits for a reader or a
    // receipt.
    message.isRead = true;
    message.deliveryStatus = DeliveryStatus::kDisplayed;
    message.callOutcome = toString(entry.outcome);
    message.callDirection = toString(entry.direction);
    message.callDurationSeconds = entry.durationSeconds;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<ChatMessage> storing = db_.upsertMessage(message);
    co_await std::move(storing);
    if (!guard || closed_)
        co_return;
    // Read after the record is stored, so the published session list can reflect the call.
    QCoro::Task<QList<ChatSession>> reading = db_.getAllSessions();
    QList<ChatSession> sessions = co_await std::move(reading);
    if (!guard || closed_)
        co_return;
    QCoro::Task<> emitting = emitVisibleSessions(std::move(sessions));
    co_await std::move(emitting);
}

QCoro::Task<> ChatBloc::createChat(CreateChat event)
{
    const QString jid = service_.normalizeJid(event.jid);
    const sorvo::OwnerGuard guard(lifetime_);
    // The deletion mark goes before the session is written and opened, so a chat the user deleted
    // earlier can be started again.
    QCoro::Task<> clearing = db_.clearConversationDeleted(jid);
    co_await std::move(clearing);
    if (!guard || closed_)
        co_return;
    const QString trimmed = event.displayName.value_or(QString()).trimmed();
    const QString name = trimmed.isEmpty() ? localpart(jid) : trimmed;
    // An existing conversation keeps what it has (unread count, flags, presence, preview): the
    // contact list and the palette send this for chats that exist as well.
    QCoro::Task<std::optional<ChatSession>> reading = db_.getSession(jid);
    std::optional<ChatSession> stored = co_await std::move(reading);
    if (!guard || closed_)
        co_return;
    ChatSession session = stored.value_or(ChatSession());
    session.remoteJid = jid;
    // The name is set for a new chat, for a name given by the caller, and for a stored chat
    // without one. A stored "Ann" survives a call with no name or just spaces, and "Anna" replaces
    // it; a new chat without a name gets the local part.
    if (!stored || !event.displayName.value_or(QString()).trimmed().isEmpty() || !session.displayName)
        session.displayName = name;
    session.lastActivityAt = clock_.nowMs();
    QCoro::Task<> storing = db_.upsertSession(session);
    co_await std::move(storing);
    if (!guard || closed_)
        co_return;
    service_.subscribePresence(jid);
    QCoro::Task<> opening = selectChat(jid, event.draft, event.logPath);
    co_await std::move(opening);
}

QCoro::Task<> ChatBloc::setOwnPresence(SetOwnPresence event)
{
    if (!hooks_.setOwnPresence)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<std::shared_ptr<const StoredPresence>> setting = hooks_.setOwnPresence(std::move(event));
    std::shared_ptr<const StoredPresence> stored = co_await std::move(setting);
    // A null result means there is nothing to show, and the presence already in the state stays.
    if (!guard || closed_ || !stored)
        co_return;
    ChatStateChange change;
    change.ownPresence = stored;
    publish(change);
}

QCoro::Task<> ChatBloc::restoreOwnPresence()
{
    if (!hooks_.restoreOwnPresence)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<std::shared_ptr<const StoredPresence>> restoring = hooks_.restoreOwnPresence();
    std::shared_ptr<const StoredPresence> restored = co_await std::move(restoring);
    if (!guard || closed_ || !restored)
        co_return;
    ChatStateChange change;
    change.ownPresence = restored;
    publish(change);
}

void ChatBloc::emitFeedbackPack(std::optional<QString> draft, std::optional<QString> logPath)
{
    if (closed_)
        return;
    // Empty strings become nullopt first, so an empty draft compares equal to no seed and causes
    // no publication.
    draft = nonEmpty(draft);
    logPath = nonEmpty(logPath);
    if (draft == state_.composerSeed && logPath == state_.feedbackLogPath)
        return;
    ChatStateChange change;
    change.composerSeed = draft;
    // An empty optional in a change leaves the field alone, so removing a value takes its clear
    // flag. Each flag is the opposite of its value: a new log path without a draft sets the path
    // and removes the earlier seed.
    change.clearComposerSeed = !draft;
    change.feedbackLogPath = logPath;
    change.clearFeedbackLog = !logPath;
    publish(change);
}

} // namespace varnel
