// OutboundDelivery: the send line of each conversation.
//
// The messages of a conversation must reach the peer in the order they were typed, across lost
// streams too, and each once. Every delivery attempt of a message starts in its conversation's
// line, which holds the outbox rows this session has not started yet in their order in the store
// and starts them one after the other: each takes its turn to write (the encryption layer's write
// turn, taken when the attempt starts) before the next one starts, so encryption still runs side
// by side while the stanzas keep their order. The line starts nothing
// - without a session: a message typed offline keeps its place and goes once a session is up;
// - while an attempt of an ended session runs: a stream that ended under an attempt gives its
//   message its place back, ahead of anything newer;
// - while stream management hands messages back: they are back in the outbox first;
// - in a new session before it took in the conversation's rows that earlier sessions or runs left
//   in the outbox (never acknowledged, handed back, written into a stream without stream
//   management), so those go first.
// A message waiting or under way is never started a second time, nor one written in this session.
//
// Nothing newer overtakes a message of the conversation that has not gone out yet:
// - an attempt that ended without a write in this session (the encryption road not up yet, the
//   peer's devices unknown) parks the message at its place, and the line stops there until
//   something may change its fate: another message put in line, a flush, an upload that ended,
//   a new session. Then the parked ones go again first;
// - a message stored while its attachment uploads holds its place too: pictures sent together
//   reach the peer in the order chosen, whichever upload ends first;
// - an attempt whose older neighbour was started but did not write does not write either (the
//   encryption layer's write turn says so), so a message never slips past one that failed
//   beside it.
// Those waiting behind a stopped line return to their callers at once, as without a session.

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

namespace varnel {

// Only the feedback inbox gets the conversation-restore mark, and its messages always carry it.
QCoro::Task<> OutboundDelivery::deliver(QString peer, ChatMessage message)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString localId = message.localId;
    const AttemptEnd end = enqueue(peer, message);
    std::exception_ptr error;
    if (end && (isSessionReady() || end->isDone()))
        error = co_await *end;
    if (guard)
        dispatchRetract(localId);
    if (error)
        std::rethrow_exception(error);
}

OutboundDelivery::AttemptEnd OutboundDelivery::enqueue(const QString &peer, const ChatMessage &message)
{
    const QString &localId = message.localId;
    if (sentThisSession_.contains(localId))
        return nullptr;
    if (AttemptEnd running = running_.value(localId))
        return running;
    const QString key = normalizeJid(peer);
    std::shared_ptr<SendLine> &slot = lines_[key];
    if (!slot)
        slot = std::make_shared<SendLine>();
    const std::shared_ptr<SendLine> line = slot;
    const auto place = line->places.constFind(localId);
    if (place != line->places.constEnd()) {
        // The caller's copy is the newer one (an upload may have given it its address), and it
        // asks for another try.
        Queued &queued = line->waiting.at(*place);
        queued.message = message;
        queued.fromStore = false;
        AttemptEnd end = queued.end;
        ++line->wakes;
        wake(key, line);
        return end;
    }
    Queued queued{peer, message, std::make_shared<sorvo::Completion<std::exception_ptr>>(), currentEpoch()};
    AttemptEnd end = queued.end;
    ++line->wakes;
    requeue(key, line, std::move(queued));
    return end;
}

void OutboundDelivery::keepPlaceForUpload(const QString &peer, const ChatMessage &message)
{
    if (message.id <= 0 || !message.attachment.url || isWireAttachmentUrl(message.attachment.url))
        return;
    const QString key = normalizeJid(peer);
    std::shared_ptr<SendLine> &slot = lines_[key];
    if (!slot)
        slot = std::make_shared<SendLine>();
    if (slot->places.contains(message.localId) || running_.contains(message.localId))
        return;
    Queued queued{peer, message, std::make_shared<sorvo::Completion<std::exception_ptr>>(), currentEpoch()};
    queued.place = message.id;
    slot->places.insert(message.localId, message.id);
    slot->waiting.insert_or_assign(message.id, std::move(queued));
}

void OutboundDelivery::uploadEnded(const QString &localId)
{
    for (auto it = lines_.cbegin(); it != lines_.cend(); ++it) {
        if (it.value()->places.contains(localId)) {
            ++it.value()->wakes;
            wake(it.key(), it.value());
            return;
        }
    }
}

void OutboundDelivery::releaseWaiters(SendLine &line)
{
    for (auto &[place, queued] : line.waiting) {
        queued.end->complete(nullptr);
        queued.end = std::make_shared<sorvo::Completion<std::exception_ptr>>();
    }
}

QCoro::Task<bool> OutboundDelivery::headWaits(std::shared_ptr<SendLine> line)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const Queued &head = line->waiting.begin()->second;
    const bool uploading = head.message.attachment.url && !isWireAttachmentUrl(head.message.attachment.url);
    if (!head.parked && !uploading)
        co_return false;
    if (head.parked && head.parkedAt == line->wakes)
        co_return true;
    // Its row may have moved on meanwhile: sent from elsewhere, failed, deleted, or uploaded.
    const QString peer = head.peer;
    const QString localId = head.message.localId;
    // A wake while the row is read counts for the next look, not this one.
    const quint64 wakes = line->wakes;
    QCoro::Task<std::optional<ChatMessage>> loading =
        database_.getByLocalIdInChat(peer, localId, MessageDirection::Outgoing);
    const std::optional<ChatMessage> stored = co_await std::move(loading);
    if (!guard)
        co_return true;
    const auto place = line->places.constFind(localId);
    if (place == line->places.constEnd())
        co_return false;
    const qint64 at = *place;
    Queued &entry = line->waiting.at(at);
    if (!stored || stored->deliveryStatus != DeliveryStatus::kSending || sentThisSession_.contains(localId)) {
        const AttemptEnd end = entry.end;
        line->waiting.erase(at);
        line->places.remove(localId);
        end->complete(nullptr);
        co_return false;
    }
    const bool fromStore = entry.fromStore;
    entry.message = *stored;
    entry.parked = false;
    if (!stored->attachment.url || isWireAttachmentUrl(stored->attachment.url))
        co_return false;
    // Still on this machine: it holds its place until its upload ends. One the outbox left from
    // an earlier run is uploaded again (nothing happens when that upload runs already).
    entry.parked = true;
    entry.parkedAt = wakes;
    if (fromStore)
        reuploadMedia(*stored);
    const bool stillHead = line->waiting.begin()->first == at;
    co_return stillHead &&wakes == line->wakes;
}

OutboundDelivery::AttemptEnd OutboundDelivery::pendingAttempt(const QString &localId) const
{
    if (AttemptEnd running = running_.value(localId))
        return running;
    for (const std::shared_ptr<SendLine> &line : lines_) {
        const auto place = line->places.constFind(localId);
        if (place == line->places.constEnd())
            continue;
        // A parked or uploading message waits for a wake, not for an attempt: none is coming.
        const Queued &queued = line->waiting.at(*place);
        if (queued.parked || (queued.message.attachment.url && !isWireAttachmentUrl(queued.message.attachment.url)))
            return nullptr;
        return queued.end;
    }
    return nullptr;
}

void OutboundDelivery::requeue(const QString &key, const std::shared_ptr<SendLine> &line, Queued queued)
{
    if (queued.place == 0)
        queued.place = queued.message.id > 0 ? queued.message.id : unstoredPlace_++;
    const qint64 place = queued.place;
    line->places.insert(queued.message.localId, place);
    line->waiting.insert_or_assign(place, std::move(queued));
    wake(key, line);
}

void OutboundDelivery::wake(const QString &key, const std::shared_ptr<SendLine> &line)
{
    if (line->pumping)
        return;
    line->pumping = true;
    runDetached(pump(key, line), QStringLiteral("[outbox] send line"));
}

quint64 OutboundDelivery::currentEpoch() const
{
    return isSessionReady() ? connection_.sessionEpoch() : 0;
}

QCoro::Task<> OutboundDelivery::pump(QString key, std::shared_ptr<SendLine> line)
{
    const sorvo::OwnerGuard guard(lifetime_);
    while (guard && !line->waiting.empty()) {
        if (!isSessionReady()) {
            QCoro::Task<bool> waiting = connection_.waitUntilSession();
            co_await std::move(waiting);
            continue;
        }
        const quint64 epoch = connection_.sessionEpoch();
        if (line->running > 0 && line->runningEpoch != epoch) {
            const std::shared_ptr<sorvo::Completion<bool>> quiet = line->quiet;
            co_await *quiet;
            continue;
        }
        if (handBack_ && !handBack_->isDone()) {
            QCoro::Task<> settling = handBacksSettled();
            co_await std::move(settling);
            continue;
        }
        if (line->leftoversEpoch != epoch) {
            line->leftoversEpoch = epoch;
            // A new session may send what the last one could not.
            ++line->wakes;
            QCoro::Task<> reading = takeInLeftovers(key, line);
            co_await std::move(reading);
            continue;
        }
        QCoro::Task<bool> checking = headWaits(line);
        const bool waits = co_await std::move(checking);
        if (!guard)
            break;
        if (line->waiting.empty())
            continue;
        if (waits) {
            releaseWaiters(*line);
            break;
        }
        if (line->waiting.begin()->second.parked)
            continue;
        auto head = line->waiting.begin();
        Queued queued = std::move(head->second);
        line->waiting.erase(head);
        line->places.remove(queued.message.localId);
        QCoro::Task<> launching = launch(key, line, std::move(queued), epoch);
        co_await std::move(launching);
    }
    line->pumping = false;
}

QCoro::Task<> OutboundDelivery::takeInLeftovers(QString key, std::shared_ptr<SendLine> line)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<QList<ChatMessage>> reading = database_.getSendingMessages();
    const QList<ChatMessage> sending = co_await std::move(reading);
    if (!guard)
        co_return;
    FlushContext context = flushContext();
    context.peer = key;
    // Past the resend window they are left to the session flush, which settles them as failed.
    // Those still waiting for their upload hold their places (the line has them uploaded again
    // when it comes to them): what was sent after them waits.
    for (const ChatMessage &message : sending) {
        if (flushAction(message, FlushKind::peer, context) != FlushAction::deliver)
            continue;
        if (running_.contains(message.localId) || line->places.contains(message.localId) || message.id <= 0)
            continue;
        Queued queued{key, message, std::make_shared<sorvo::Completion<std::exception_ptr>>(), 0};
        queued.place = message.id;
        queued.fromStore = message.attachment.url && !isWireAttachmentUrl(message.attachment.url);
        line->places.insert(message.localId, message.id);
        line->waiting.insert_or_assign(message.id, std::move(queued));
    }
}

QCoro::Task<> OutboundDelivery::launch(QString key, std::shared_ptr<SendLine> line, Queued queued, quint64 epoch)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString peer = queued.peer;
    const QString localId = queued.message.localId;
    // Counted as under way from here on, so that nobody puts it in line again meanwhile.
    running_.insert(localId, queued.end);
    if (!isFeedbackInboxJid(peer, ownBareJid_)) {
        std::exception_ptr error;
        bool deleted = false;
        try {
            QCoro::Task<bool> checking = database_.isConversationDeleted(peer);
            deleted = co_await std::move(checking);
            if (deleted && guard) {
                QCoro::Task<> failing = markFailed(peer, localId);
                co_await std::move(failing);
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (!guard) {
            queued.end->complete(error);
            co_return;
        }
        if (deleted || error) {
            endAttempt(localId, queued.end, error);
            co_return;
        }
    }
    // An attachment still on this machine waits for its upload. A message that waited from an
    // earlier session until past the resend window is the session flush's to settle.
    if ((queued.message.attachment.url && !isWireAttachmentUrl(queued.message.attachment.url)) ||
        (queued.epoch != epoch && isPastResendWindow(queued.message, clock_.nowMs(), ownBareJid_))) {
        endAttempt(localId, queued.end, nullptr);
        co_return;
    }
    // Something older joined the line meanwhile (a flush, a parked message woken): it goes first.
    if (!isSessionReady() || connection_.sessionEpoch() != epoch ||
        (!line->waiting.empty() && line->waiting.begin()->first < queued.place)) {
        running_.remove(localId);
        requeue(key, line, std::move(queued));
        co_return;
    }
    queued.startedAt = line->wakes;
    if (line->running++ == 0)
        line->quiet = std::make_shared<sorvo::Completion<bool>>();
    line->runningEpoch = epoch;
    // Started here and now, so that its write turn follows the line's order.
    runDetached(attempt(std::move(key), std::move(line), std::move(queued), epoch), QStringLiteral("[send]"));
}

DeliveryAttempt OutboundDelivery::writePlain(const Queued &queued)
{
    if (!client() || !isSessionReady())
        return DeliveryAttempt::notWritten;
    const WireContent content = wireContent(queued.message);
    OutboundMessage out;
    out.to = queued.peer;
    out.body = content.body;
    out.id = queued.message.localId;
    if (content.attachment.url)
        out.media = content.attachment;
    out.replyToStanzaId = content.replyToStanzaId;
    out.forwardedXml = content.forwardedXml;
    out.restoreConversation = true;
    auto stanza = std::make_shared<sorvo::Message>(buildMessage(out));
    client()->send(stanza);
    return DeliveryAttempt::held;
}

QCoro::Task<> OutboundDelivery::attempt(QString key, std::shared_ptr<SendLine> line, Queued queued, quint64 epoch)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString peer = queued.peer;
    const QString localId = queued.message.localId;
    const bool feedback = isFeedbackInboxJid(peer, ownBareJid_);
    const AttemptEnd end = queued.end;
    DeliveryAttempt outcome = DeliveryAttempt::notWritten;
    std::exception_ptr error;
    try {
        if (feedback) {
            outcome = writePlain(queued);
        } else {
            QCoro::Task<DeliveryAttempt> delivering = deliverE2eOnce(peer, queued.message);
            outcome = co_await std::move(delivering);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!guard) {
        end->complete(error);
        co_return;
    }
    const bool sameSession = isSessionReady() && connection_.sessionEpoch() == epoch;
    if (outcome != DeliveryAttempt::notWritten && sameSession)
        sentThisSession_.insert(localId);
    // The stream ended under it: unless stream management holds it, it keeps its place for the
    // next session, ahead of anything newer.
    if (!error && !sameSession && outcome != DeliveryAttempt::held) {
        running_.remove(localId);
        queued.end = std::make_shared<sorvo::Completion<std::exception_ptr>>();
        requeue(key, line, std::move(queued));
    } else if (sameSession && outcome == DeliveryAttempt::notWritten && !feedback) {
        // Not out, and nothing newer may pass it: it waits at its place for the next wake.
        running_.remove(localId);
        queued.end = std::make_shared<sorvo::Completion<std::exception_ptr>>();
        queued.parked = true;
        queued.parkedAt = queued.startedAt;
        requeue(key, line, std::move(queued));
    }
    if (--line->running == 0 && line->quiet)
        line->quiet->complete(true);

    // A written message stays in the outbox (status 0) until the server acknowledges it
    // (outbound_hand_back.cpp): only then is it sent.
    try {
        if (error && feedback) {
            // The encrypted road's caller hears its failure and the message stays in the outbox;
            // the plain road's is settled here.
            sorvo::Log::warning(QStringLiteral("[send] %1 failed: %2").arg(peer, sorvo::errorText(error)));
            QCoro::Task<> failing = markFailed(peer, localId);
            co_await std::move(failing);
        }
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    if (feedback)
        error = nullptr;
    if (!guard) {
        end->complete(error);
        co_return;
    }
    // Under way until its row says so: a flush meanwhile waits for it rather than passing it by.
    endAttempt(localId, end, error);
}

void OutboundDelivery::endAttempt(const QString &localId, const AttemptEnd &end, std::exception_ptr error)
{
    if (running_.value(localId) == end)
        running_.remove(localId);
    end->complete(std::move(error));
}

void OutboundDelivery::endAttempts()
{
    for (const std::shared_ptr<SendLine> &line : std::as_const(lines_)) {
        for (auto &[place, queued] : line->waiting)
            queued.end->complete(nullptr);
    }
    for (const AttemptEnd &end : std::as_const(running_))
        end->complete(nullptr);
}

} // namespace varnel
