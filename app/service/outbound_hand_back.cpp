// OutboundDelivery: stream management across lost connections.
//
// The library keeps every message the server has not acknowledged. When the next connection
// resumes the stream, the library itself sends those again, ahead of anything new; the outbox
// must then leave them alone, or the peer gets them twice. So the ids the library held when the
// connection ended, and those it replays, count as sent on the resumed session: every flush
// skips them.
//
// When the stream cannot be resumed (expired, refused, or a server without stream management),
// the library hands the unacknowledged messages back instead. A message with an outgoing row in
// its conversation goes back to the outbox (status 0) and the next flush sends it again; one past
// the resend window is settled as failed (status 3). Stanzas without a row (written raw by a
// layer that keeps no message row) are dropped with a log line.

#include "varnel/service/outbound_delivery.h"

#include "varnel/service/outbox.h"
#include "varnel/service/service_jid.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/log/log.h"
#include "sorvo/sm/sm_counting.h"
#include "sorvo/sm/sm_session.h"
#include "sorvo/stanza/message.h"
#include "varnel/store/chat_database.h"

namespace varnel {

namespace {

const QString kHandBackTag = QStringLiteral("[sm] hand-back");

// The ids of the messages in the library's unacknowledged queue.
QSet<QString> queuedMessageIds(sorvo::Sorvo &client)
{
    QSet<QString> ids;
    sorvo::StreamManagementSession *sm = client.streamManagement();
    if (!sm)
        return ids;
    for (const auto &[sequence, text] : sm->store().unackedEntries()) {
        Q_UNUSED(sequence);
        if (sorvo::SMCounting::rootLocalName(text) != QStringLiteral("message"))
            continue;
        try {
            const sorvo::Message message = sorvo::Message::fromString(text);
            if (message.id && !message.id->isEmpty())
                ids.insert(*message.id);
        } catch (const std::exception &) {
            // Not readable as a message: nothing the outbox could match either.
        }
    }
    return ids;
}

} // namespace

HandBackAction handBackAction(const std::optional<ChatMessage> &stored, qint64 nowMs, const QString &ownBareJid)
{
    if (!stored || !stored->isOutgoing)
        return HandBackAction::drop;
    if (stored->deliveryStatus != DeliveryStatus::kSending && stored->deliveryStatus != DeliveryStatus::kSent)
        return HandBackAction::leave;
    if (isPastResendWindow(*stored, nowMs, ownBareJid))
        return HandBackAction::settleFailed;
    return HandBackAction::requeue;
}

void OutboundDelivery::useStreamManagement(sorvo::Sorvo &client)
{
    // The library's store lives in the account's data directory, so a restart resumes too.
    client.useStreamManagement();
    unsubscribe_.push_back(
        client.addEventHandler(sorvo::kSmResumedEvent, [this](const quint32 &) { onStreamResumed(); }));
    unsubscribe_.push_back(client.addEventHandler(sorvo::kSmEnabledEvent, [this](const QString &) {
        // A new stream: nothing of the old one comes
        // back by itself any more (what the library
        // held was handed back before).
        heldBySm_.clear();
    }));
    unsubscribe_.push_back(client.addEventHandler(
        sorvo::kUnackedMessagesEvent,
        [this](const QList<std::shared_ptr<sorvo::Message>> &messages) { onUnackedMessages(messages); }));
}

void OutboundDelivery::rememberHeldBySm()
{
    if (client())
        heldBySm_.unite(queuedMessageIds(*client()));
}

void OutboundDelivery::onStreamResumed()
{
    // What the library held is either acknowledged by the resumed stream's count or sent again
    // by the library right now; neither may leave through the outbox again.
    if (client())
        heldBySm_.unite(queuedMessageIds(*client()));
    sentThisSession_.unite(heldBySm_);
    sorvo::Log::info(QStringLiteral("[sm] stream resumed; %1 messages left to the library").arg(heldBySm_.size()));
    heldBySm_.clear();
}

void OutboundDelivery::onUnackedMessages(const QList<std::shared_ptr<sorvo::Message>> &messages)
{
    QList<HandedBack> handed;
    for (const std::shared_ptr<sorvo::Message> &message : messages) {
        if (!message)
            continue;
        const QString id = message->id.value_or(QString());
        const QString to = message->to ? message->to->bare() : QString();
        if (id.isEmpty() || to.isEmpty()) {
            sorvo::Log::warning(QStringLiteral("[sm] unacknowledged message without id or addressee dropped"));
            continue;
        }
        // Whatever happened before, this one has to go through the outbox again.
        heldBySm_.remove(id);
        sentThisSession_.remove(id);
        handed.append(HandedBack{normalizeJid(to), id});
    }
    if (handed.isEmpty())
        return;
    runDetached(requeueHandedBack(std::move(handed)), kHandBackTag);
}

QCoro::Task<> OutboundDelivery::requeueHandedBack(QList<HandedBack> messages)
{
    // One hand-back after the other, each marked done even when a store call fails, so the flush
    // that waits for them never hangs.
    const std::shared_ptr<sorvo::Completion<bool>> previous = handBack_;
    const auto done = std::make_shared<sorvo::Completion<bool>>();
    handBack_ = done;
    const sorvo::OwnerGuard alive(lifetime_);
    if (previous)
        co_await *previous;

    int requeued = 0;
    int settled = 0;
    for (const HandedBack &handed : messages) {
        if (!alive)
            break;
        try {
            QCoro::Task<std::optional<ChatMessage>> loading =
                database_.getByLocalIdInChat(handed.chatJid, handed.localId, MessageDirection::Outgoing);
            std::optional<ChatMessage> stored = co_await std::move(loading);
            if (!alive)
                break;
            const HandBackAction action = handBackAction(stored, clock_.nowMs(), ownBareJid_);
            if (action == HandBackAction::drop) {
                sorvo::Log::warning(
                    QString::fromLatin1("[sm] unacknowledged message %1 to %2 has no stored row; dropped")
                        .arg(handed.localId, handed.chatJid));
                continue;
            }
            if (action == HandBackAction::leave)
                continue;
            stored->deliveryStatus =
                action == HandBackAction::requeue ? DeliveryStatus::kSending : DeliveryStatus::kFailed;
            QCoro::Task<ChatMessage> storing = database_.upsertMessage(*stored);
            co_await std::move(storing);
            if (action == HandBackAction::requeue)
                ++requeued;
            else
                ++settled;
        } catch (const std::exception &e) {
            sorvo::Log::warning(QString::fromLatin1("[sm] hand-back of %1 failed: %2")
                                    .arg(handed.localId, QString::fromUtf8(e.what())));
        } catch (...) {
            sorvo::Log::warning(QString::fromLatin1("[sm] hand-back of %1 failed").arg(handed.localId));
        }
    }
    if (alive)
        sorvo::Log::info(
            QString::fromLatin1("[sm] handed back: %1 back in the outbox, %2 failed").arg(requeued).arg(settled));
    done->complete(true);
}

QCoro::Task<> OutboundDelivery::handBacksSettled()
{
    const std::shared_ptr<sorvo::Completion<bool>> pending = handBack_;
    if (pending && !pending->isDone())
        co_await *pending;
}

} // namespace varnel
