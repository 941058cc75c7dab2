/*
 * Takes outgoing chat messages from the user's send or retry into the store, and from there to
 * their conversation's send line. Every new or retried message is written with the sending status
 * before its delivery starts, so one that finds no session is still in the outbox for a later
 * flush. The flushes read those rows back, let the flush plan choose an action for each, and start
 * a delivery, an upload or a change of status. Work that suspends takes a guard on the lifetime
 * token first and checks it before touching members again, because the object may be gone by then.
 * Encrypted delivery, retractions and uploads are reached only through the hooks.
 */
#include "varnel/service/outbound/outbound_delivery.h"

#include "varnel/service/connection/connection_manager.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/outbound/outbound_stanzas.h"
#include "varnel/service/outbound/outbox.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/stanza/message.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/store/store_exception.h"

#include <QUuid>

namespace varnel {

OutboundDelivery::OutboundDelivery(ChatDatabase &database, ConnectionManager &connection, sorvo::Clock &clock,
                                   QString ownBareJid, Hooks hooks)
    : database_(database), connection_(connection), clock_(clock), ownBareJid_(std::move(ownBareJid)),
      hooks_(std::move(hooks)), refusedRetryTimer_(clock.createTimer())
{
}

OutboundDelivery::~OutboundDelivery()
{
    // The token ends before anything else: a coroutine that resumes from here on finds its guard
    // false and returns without using members that are being destroyed.
    lifetime_.end();
    endAttempts();
    for (auto &off : unsubscribe_)
        off();
}

sorvo::Sorvo *OutboundDelivery::client() const
{
    return connection_.client();
}

bool OutboundDelivery::isSessionReady() const
{
    return connection_.isSessionReady();
}

QString OutboundDelivery::normalizeJid(const QString &text) const
{
    // The namespace qualifier is needed, since inside the class the plain name finds the
    // one-argument member and hides the free function.
    return varnel::normalizeJid(text, ownBareJid_);
}

bool OutboundDelivery::isSelf(const QString &text) const
{
    return sameBareJid(normalizeJid(text), ownBareJid_);
}

FlushContext OutboundDelivery::flushContext() const
{
    FlushContext context;
    context.nowMs = clock_.nowMs();
    context.ownBareJid = ownBareJid_;
    // A copy, so a plan works on the set as it was at this moment; deliveries started from that
    // plan do not change it.
    context.sentThisSession = sentThisSession_;
    return context;
}

QCoro::Task<DeliveryAttempt> OutboundDelivery::deliverE2eOnce(QString peer, ChatMessage message)
{
    if (!hooks_.deliverE2eOnce)
        co_return DeliveryAttempt::notWritten;
    QCoro::Task<DeliveryAttempt> delivering = hooks_.deliverE2eOnce(std::move(peer), std::move(message));
    co_return co_await std::move(delivering);
}

void OutboundDelivery::dispatchRetract(const QString &localId)
{
    if (hooks_.dispatchRetract)
        hooks_.dispatchRetract(localId);
}

void OutboundDelivery::flushPendingRetractionsAndReactions()
{
    if (hooks_.flushPendingRetractionsAndReactions)
        hooks_.flushPendingRetractionsAndReactions();
}

void OutboundDelivery::reuploadMedia(ChatMessage message)
{
    if (hooks_.reuploadMedia)
        hooks_.reuploadMedia(std::move(message));
}

QCoro::Task<ChatMessage> OutboundDelivery::sendMessage(QString to, QString body, SendOptions options)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString peer = normalizeJid(to);
    // The deleted mark goes before the row is stored, because the retry and the peer flush both
    // return early for a conversation that still carries it.
    QCoro::Task<> clearing = database_.clearConversationDeleted(peer);
    co_await std::move(clearing);
    if (!guard)
        co_return ChatMessage{};

    ChatMessage message;
    message.localId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    message.chatJid = peer;
    message.toJid = peer;
    message.fromJid = ownBareJid_;
    message.body = body;
    message.timestamp = clock_.nowMs();
    message.isOutgoing = true;
    message.deliveryStatus = DeliveryStatus::kSending;
    message.attachment = options.attachment;
    message.replyToStanzaId = options.replyToStanzaId;
    QCoro::Task<ChatMessage> storing = database_.upsertMessage(message);
    // From here on the message is the one the store gave back, and that is what gets delivered and
    // returned.
    message = co_await std::move(storing);
    if (!guard)
        co_return message;
    // The message is stored and goes out with the outbox whatever happens now: a conversation
    // list that could not be moved (no room left for it) must not make the person send it twice.
    try {
        QCoro::Task<> bumping = database_.bumpSessionActivity(peer, message.timestamp);
        co_await std::move(bumping);
    } catch (const StoreException &e) {
        sorvo::Log::warning(QStringLiteral("[outbox] conversation not moved up: ") + e.message());
    }
    if (!guard)
        co_return message;
    if (options.deliver) {
        // A failed attempt is rethrown through here, so the caller can see an exception although
        // the message is already stored.
        QCoro::Task<> delivering = deliver(peer, message);
        co_await std::move(delivering);
    } else {
        keepPlaceForUpload(peer, message);
    }
    co_return message;
}

QCoro::Task<> OutboundDelivery::markFailed(QString peer, QString localId)
{
    const sorvo::OwnerGuard guard(lifetime_);
    // The row is read again by conversation, local id and direction: a flush passes on values from
    // an earlier read, and a received message may carry the same id.
    QCoro::Task<std::optional<ChatMessage>> loading =
        database_.getByLocalIdInChat(peer, localId, MessageDirection::Outgoing);
    std::optional<ChatMessage> stored = co_await std::move(loading);
    if (!stored || !guard)
        co_return;
    stored->deliveryStatus = DeliveryStatus::kFailed;
    QCoro::Task<ChatMessage> storing = database_.upsertMessage(*stored);
    co_await std::move(storing);
}

QCoro::Task<> OutboundDelivery::settleExpired(ChatMessage message)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<std::optional<ChatMessage>> loading =
        database_.getByLocalIdInChat(message.chatJid, message.localId, MessageDirection::Outgoing);
    std::optional<ChatMessage> stored = co_await std::move(loading);
    // The decision is made on the row as it is now, not on the copy in the flush plan; when
    // settleUnsent returns false nothing is written.
    if (!stored || !guard || !settleUnsent(*stored))
        co_return;
    QCoro::Task<ChatMessage> storing = database_.upsertMessage(*stored);
    co_await std::move(storing);
}

void OutboundDelivery::resendMessage(ChatMessage message)
{
    if (!message.isOutgoing)
        return;
    runDetached(resend(std::move(message)), QStringLiteral("[send] retry"));
}

QCoro::Task<> OutboundDelivery::resend(ChatMessage message)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString peer = normalizeJid(message.chatJid);
    QCoro::Task<bool> checking = database_.isConversationDeleted(peer);
    const bool deleted = co_await std::move(checking);
    // Checked before the status changes, so a message of a deleted conversation keeps the status
    // it had.
    if (deleted || !guard)
        co_return;
    message.deliveryStatus = DeliveryStatus::kSending;
    // Stored as sending before the delivery: without a session the attempt does not happen now,
    // and the next outbox read must find the row.
    QCoro::Task<ChatMessage> storing = database_.upsertMessage(message);
    message = co_await std::move(storing);
    if (!guard)
        co_return;
    // Only an attachment whose address is not yet a wire address takes the upload road; a message
    // without an attachment, or with one already uploaded, is delivered directly.
    if (message.attachment.url && !isWireAttachmentUrl(message.attachment.url))
        reuploadMedia(message);
    else
        runDetached(deliver(peer, message), QStringLiteral("[send] retry"));
}

QCoro::Task<> OutboundDelivery::flushPending()
{
    if (connection_.inBackgroundSync())
        co_return;
    if (connection_.backgroundConnect()) {
        // The background catch-up opened this connection; only this one flush is skipped.
        connection_.setBackgroundConnect(false);
        co_return;
    }
    const sorvo::OwnerGuard guard(lifetime_);
    // Messages that stream management handed back while this session started are back in the
    // outbox only once their rows are written.
    QCoro::Task<> settling = handBacksSettled();
    co_await std::move(settling);
    if (!guard)
        co_return;
    // These stanzas have no message row, so the outbox read below would not find them.
    sendHeldStanzas();
    QCoro::Task<QList<ChatMessage>> reading = database_.getSendingMessages();
    const QList<ChatMessage> sending = co_await std::move(reading);
    if (!guard)
        co_return;
    QCoro::Task<QSet<QString>> readingDeleted = database_.deletedConversationPeers();
    const QSet<QString> deleted = co_await std::move(readingDeleted);
    if (!guard)
        co_return;

    FlushContext context = flushContext();
    // Normalised like the peers elsewhere, so that two spellings of one address compare equal.
    for (const QString &jid : deleted)
        context.deletedConversations.insert(normalizeJid(jid));
    // Each step runs detached, so a slow or failing message does not hold up other conversations;
    // the order inside one conversation is the send line's work.
    for (const FlushStep &step : planFlush(sending, FlushKind::sessionStart, context)) {
        const QString peer = normalizeJid(step.message.chatJid);
        switch (step.action) {
        case FlushAction::markFailed:
            runDetached(markFailed(step.message.chatJid, step.message.localId), QStringLiteral("[outbox] fail"));
            break;
        case FlushAction::settleFailed:
            runDetached(settleExpired(step.message), QStringLiteral("[outbox] settle"));
            break;
        case FlushAction::deliver:
            runDetached(deliver(peer, step.message), QStringLiteral("[outbox] deliver"));
            break;
        case FlushAction::reupload:
            reuploadMedia(step.message);
            break;
        case FlushAction::skip:
        case FlushAction::awaitChain:
            break;
        }
    }
    // Comes after the deliveries are started, and is left out whenever this flush returned early
    // above.
    flushPendingRetractionsAndReactions();
}

void OutboundDelivery::flushPendingForPeer(QString peer, bool ignoreWindow)
{
    if (!client() || !isSessionReady())
        return;
    const QString target = normalizeJid(peer);
    if (target.isEmpty() || isSelf(target))
        return;
    runDetached(flushPeer(target, ignoreWindow), QStringLiteral("[outbox] peer flush"));
}

QCoro::Task<> OutboundDelivery::flushPeer(QString target, bool ignoreWindow)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<QList<ChatMessage>> reading = database_.getSendingMessages();
    const QList<ChatMessage> sending = co_await std::move(reading);
    if (!guard)
        co_return;
    QCoro::Task<bool> checking = database_.isConversationDeleted(target);
    const bool deleted = co_await std::move(checking);
    if (deleted || !guard)
        co_return;
    FlushContext context = flushContext();
    context.peer = target;
    const FlushKind kind = ignoreWindow ? FlushKind::peerIgnoringWindow : FlushKind::peer;
    for (const FlushStep &step : planFlush(sending, kind, context)) {
        // Only deliveries are taken from this plan; expired rows and pending uploads are left to
        // the session-start flush.
        if (step.action == FlushAction::deliver)
            runDetached(deliver(target, step.message), QStringLiteral("[outbox] deliver"));
    }
    QCoro::Task<QList<ChatMessage>> readingFailed = database_.getFailedOutgoingForPeer(target);
    const QList<ChatMessage> failed = co_await std::move(readingFailed);
    if (!guard)
        co_return;
    // Failed messages get another try too: each is set back to sending and goes through the same
    // deleted check as a user's retry.
    for (const ChatMessage &message : failed)
        resendMessage(message);
}

QCoro::Task<int> OutboundDelivery::flushPendingOutbound(std::chrono::milliseconds timeout)
{
    if (!client() || connection_.inBackgroundSync())
        co_return 0;
    const sorvo::OwnerGuard guard(lifetime_);
    const qint64 deadline = clock_.nowMs() + timeout.count();
    // Recomputed at each call and never negative. With a limit of 25 s and 4 s spent connecting,
    // 21 s are left for the messages; at 26 s the difference of -1 s becomes 0.
    auto left = [this, deadline] { return std::chrono::milliseconds(std::max<qint64>(0, deadline - clock_.nowMs())); };
    if (!isSessionReady()) {
        connection_.startLibraryConnect();
        if (left().count() > 0) {
            QCoro::Task<bool> waiting = connection_.waitUntilSession(left());
            co_await std::move(waiting);
            if (!guard)
                co_return 0;
        }
    }
    // The session itself is tested, not the result of the wait, which also covers a limit of zero,
    // where the connect is started but not waited for.
    if (!isSessionReady())
        co_return 0;

    QCoro::Task<QList<ChatMessage>> reading = database_.getSendingMessages();
    const QList<ChatMessage> sending = co_await std::move(reading);
    if (!guard)
        co_return 0;
    QCoro::Task<QSet<QString>> readingDeleted = database_.deletedConversationPeers();
    const QSet<QString> deleted = co_await std::move(readingDeleted);
    if (!guard)
        co_return 0;
    QSet<QString> deletedPeers;
    for (const QString &jid : deleted)
        deletedPeers.insert(normalizeJid(jid));

    int count = 0;
    for (const ChatMessage &message : sending) {
        if (!message.isOutgoing || message.deliveryStatus != DeliveryStatus::kSending)
            continue;
        // The messages not reached keep their sending status, so a later flush finds them.
        if (left().count() == 0)
            break;
        // Built anew for each message, because the clock and the set of sent messages move on
        // while earlier deliveries are awaited.
        FlushContext context = flushContext();
        context.deletedConversations = deletedPeers;
        if (pendingAttempt(message.localId))
            context.chainsInFlight.insert(message.localId);
        const QString peer = normalizeJid(message.chatJid);
        switch (flushAction(message, FlushKind::onDemand, context)) {
        case FlushAction::markFailed: {
            QCoro::Task<> failing = markFailed(message.chatJid, message.localId);
            co_await std::move(failing);
            continue;
        }
        case FlushAction::awaitChain: {
            // The running delivery, within the time left; a time-out or failure moves on.
            auto waiting = std::make_shared<sorvo::Completion<bool>>();
            // Completes with false when the time runs out. It is shared because the detached
            // follower may outlive this round of the loop.
            waiting->expireAfter(clock_, left(), false);
            // Captures nothing on purpose of lifetime: parameters are copied into the coroutine's
            // frame, while captures would live in the lambda object, which is gone after this
            // case.
            auto follow = [](AttemptEnd end, std::shared_ptr<sorvo::Completion<bool>> waiting) -> QCoro::Task<> {
                const std::exception_ptr error = co_await *end;
                waiting->complete(!error);
            };
            runDetached(follow(pendingAttempt(message.localId), waiting), QStringLiteral("[outbox] chain"));
            const bool completed = co_await *waiting;
            if (!guard)
                co_return count;
            if (!completed)
                continue;
            // Leaves only the switch, so the message is counted below; the cases that use continue
            // are not.
            break;
        }
        case FlushAction::deliver: {
            if (left().count() == 0)
                co_return count;
            // Wrapped so that one failed delivery does not end the loop; the message still counts,
            // as its delivery was awaited.
            QCoro::Task<> delivering = swallowing(deliver(peer, message), QStringLiteral("[outbox] deliver"));
            co_await std::move(delivering);
            if (!guard)
                co_return count;
            break;
        }
        default:
            continue;
        }
        ++count;
    }
    co_return count;
}

} // namespace varnel
