// OutboundDelivery: stream management across lost connections.
//
// The library keeps every message the server has not acknowledged. When the next connection
// resumes the stream, the library itself sends those again, ahead of anything new; the outbox
// must then leave them alone, or the peer gets them twice. So the ids the library held when the
// connection ended, and those it replays, count as sent on the resumed session: every flush
// skips them.
//
// A message is sent once the server acknowledged it: the library reports each stanza the
// server's count covers (an <a h/>, or the h of <resumed/>), and only then does its row leave the
// outbox (status 0 to 1). Until then it shows as sending, and goes again as below.
//
// When the stream cannot be resumed (expired, refused, or a server without stream management),
// the library hands the unacknowledged messages back instead. A message with an outgoing row in
// its conversation goes back to the outbox (status 0) and the next flush sends it again; one past
// the resend window is settled as failed (status 3). A stanza without a row (an encrypted receipt,
// marker, reaction or signal, a correction: what a layer that keeps no message row wrote) goes out
// again as it was on the next stream; the receiver drops a second copy by its id. Only chat
// states are let go: they are stale by then.

#include "varnel/service/outbound/outbound_delivery.h"

#include "varnel/service/connection/connection_manager.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/connection/wire_namespaces.h"
#include "varnel/service/outbound/outbox.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/sm/sm_counting.h"
#include "sorvo/sm/sm_session.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_parser.h"
#include "varnel/store/chat_database.h"

#include <algorithm>
#include <utility>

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

// A chat-state notification and nothing else: not worth sending again on a later stream.
bool isChatStateOnly(const QString &text)
{
    try {
        const sorvo::XmlElement root = sorvo::parseXmlDocument(text);
        const QList<const sorvo::XmlElement *> children = root.childElements();
        return !children.isEmpty() && std::ranges::all_of(children, [](const sorvo::XmlElement *child) {
            const QString ns = child->attributeValue(u"xmlns");
            return ns == sorvo::ns::kChatStates || ns == wire::kChatStatesShort;
        });
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

HandBackAction handBackAction(const std::optional<ChatMessage> &stored, qint64 nowMs, const QString &ownBareJid)
{
    if (!stored || !stored->isOutgoing)
        return HandBackAction::resendStanza;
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
        refusedByServer_.clear();
    }));
    unsubscribe_.push_back(client.addEventHandler(
        sorvo::kUnackedMessagesEvent,
        [this](const QList<std::shared_ptr<sorvo::Message>> &messages) { onUnackedMessages(messages); }));
    unsubscribe_.push_back(
        client.addEventHandler(sorvo::kAckedStanzaEvent, [this](const std::shared_ptr<sorvo::Stanza> &stanza) {
            const auto message = std::dynamic_pointer_cast<sorvo::Message>(stanza);
            if (message && message->id && message->to)
                onAcknowledged(*message->id, message->to->bare());
        }));
    // A stanza the library could not read back as an object (an encrypted message's payload)
    // comes as its text: its root's id and addressee are all that is needed.
    unsubscribe_.push_back(client.addEventHandler(sorvo::kAckedRawEvent, [this](const QString &text) {
        if (sorvo::SMCounting::rootLocalName(text) != QStringLiteral("message"))
            return;
        try {
            const sorvo::XmlElement root = sorvo::parseXmlDocument(text);
            const std::optional<QString> to = root.attribute(u"to");
            const std::optional<QString> id = root.attribute(u"id");
            if (to && id)
                onAcknowledged(*id, sorvo::JabberID(*to).bare());
        } catch (const std::exception &) {
            // Not a readable message: no row of ours is waiting for it.
        }
    }));
    // The server answers a message it could not take with an error of the same id, ahead of
    // the acknowledgement that counts it: that one is not sent.
    unsubscribe_.push_back(
        client.addEventHandler(sorvo::kMessageEvent, [this](const std::shared_ptr<sorvo::Message> &message) {
            if (message && message->type == QStringLiteral("error") && message->id && !message->id->isEmpty())
                refusedByServer_.insert(*message->id);
        }));
}

void OutboundDelivery::onAcknowledged(const QString &id, const QString &to)
{
    if (id.isEmpty() || to.isEmpty())
        return;
    heldBySm_.remove(id);
    if (refusedByServer_.remove(id))
        return;
    runDetached(markAcknowledged(normalizeJid(to), id), kHandBackTag);
}

QCoro::Task<> OutboundDelivery::markAcknowledged(QString chatJid, QString localId)
{
    const sorvo::OwnerGuard guard(lifetime_);
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<ChatMessage>> loading =
            database_.getByLocalIdInChat(chatJid, localId, MessageDirection::Outgoing);
        std::optional<ChatMessage> stored = co_await std::move(loading);
        if (guard && stored && stored->raiseDeliveryStatus(DeliveryStatus::kSent)) {
            QCoro::Task<ChatMessage> storing = database_.upsertMessage(*stored);
            co_await std::move(storing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard && failure)
        sorvo::Log::warning(
            QStringLiteral("[sm] %1 acknowledged, not marked sent: %2").arg(localId, sorvo::errorText(failure)));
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
        handed.append(HandedBack{normalizeJid(to), id, message->toXMLString()});
    }
    if (handed.isEmpty())
        return;
    runDetached(requeueHandedBack(std::move(handed)), kHandBackTag);
}

void OutboundDelivery::refusedForNow(const QString &peer, const QString &localId)
{
    const QString target = normalizeJid(peer);
    if (target.isEmpty() || localId.isEmpty())
        return;
    runDetached(requeueRefused(target, localId), QStringLiteral("[outbox] refused"));
}

QCoro::Task<> OutboundDelivery::requeueRefused(QString peer, QString localId)
{
    const sorvo::OwnerGuard guard(lifetime_);
    // The attempt that wrote it settles its row first; the refusal undoes that.
    if (const AttemptEnd running = running_.value(localId)) {
        co_await *running;
        if (!guard)
            co_return;
    }
    QCoro::Task<std::optional<ChatMessage>> loading =
        database_.getByLocalIdInChat(peer, localId, MessageDirection::Outgoing);
    std::optional<ChatMessage> stored = co_await std::move(loading);
    if (!guard || !stored)
        co_return;
    const HandBackAction action = handBackAction(stored, clock_.nowMs(), ownBareJid_);
    if (action != HandBackAction::requeue && action != HandBackAction::settleFailed)
        co_return;
    sentThisSession_.remove(localId);
    heldBySm_.remove(localId);
    const int status = action == HandBackAction::requeue ? DeliveryStatus::kSending : DeliveryStatus::kFailed;
    if (stored->deliveryStatus != status) {
        stored->deliveryStatus = status;
        QCoro::Task<ChatMessage> storing = database_.upsertMessage(*stored);
        co_await std::move(storing);
        if (!guard)
            co_return;
    }
    sorvo::Log::info(QStringLiteral("[outbox] %1 refused by the server for now: %2")
                         .arg(localId, action == HandBackAction::requeue ? QStringLiteral("sent again later")
                                                                         : QStringLiteral("failed")));
    if (action != HandBackAction::requeue)
        co_return;
    refusedPeers_.insert(peer);
    if (!refusedRetryTimer_->isPending()) {
        refusedRetryTimer_->start(kRefusedRetryDelay, [this] {
            // Without a session the session-start flush sends them.
            for (const QString &waiting : std::exchange(refusedPeers_, {}))
                flushPendingForPeer(waiting);
        });
    }
}

QCoro::Task<> OutboundDelivery::requeueHandedBack(QList<HandedBack> messages)
{
    // One hand-back after the other, each marked done even when a store call fails, so the flush
    // that waits for them never hangs.
    const std::shared_ptr<sorvo::Completion<bool>> previous = handBack_;
    const auto done = std::make_shared<sorvo::Completion<bool>>();
    handBack_ = done;
    const sorvo::OwnerGuard guard(lifetime_);
    if (previous)
        co_await *previous;

    int requeued = 0;
    int settled = 0;
    int held = 0;
    for (const HandedBack &handed : messages) {
        if (!guard)
            break;
        try {
            QCoro::Task<std::optional<ChatMessage>> loading =
                database_.getByLocalIdInChat(handed.chatJid, handed.localId, MessageDirection::Outgoing);
            std::optional<ChatMessage> stored = co_await std::move(loading);
            if (!guard)
                break;
            const HandBackAction action = handBackAction(stored, clock_.nowMs(), ownBareJid_);
            if (action == HandBackAction::resendStanza) {
                if (isChatStateOnly(handed.stanza))
                    continue;
                heldStanzas_.append(handed.stanza);
                ++held;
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
    if (guard) {
        sorvo::Log::info(QString::fromLatin1("[sm] handed back: %1 back in the outbox, %2 failed, %3 to send again")
                             .arg(requeued)
                             .arg(settled)
                             .arg(held));
        sendHeldStanzas();
    }
    done->complete(true);
}

void OutboundDelivery::sendHeldStanzas()
{
    while (!heldStanzas_.isEmpty() && isSessionReady()) {
        if (connection_.writeStanza(heldStanzas_.first()) == sorvo::Transport::StanzaWrite::noStream)
            return;
        heldStanzas_.removeFirst();
    }
}

QCoro::Task<> OutboundDelivery::handBacksSettled()
{
    const std::shared_ptr<sorvo::Completion<bool>> pending = handBack_;
    if (pending && !pending->isDone())
        co_await *pending;
}

} // namespace varnel
