/*
 * Decides what becomes of stored outgoing messages that are still marked as sending, without
 * sending anything itself. planFlush sorts its own copy of the list, drops the other messages and
 * asks flushAction about each one left. flushAction weighs the flush kind against the sets and the
 * clock in FlushContext, so the caller must fill that context with current values before planning.
 */
#include "varnel/service/outbound/outbox.h"

#include "varnel/service/connection/service_jid.h"

#include <algorithm>

namespace varnel {

bool isWireAttachmentUrl(const std::optional<QString> &url)
{
    return url && (url->startsWith(QStringLiteral("http://")) || url->startsWith(QStringLiteral("https://")));
}

WireContent wireContent(const ChatMessage &message)
{
    WireContent content;
    if (message.forwardPayloadXml && !message.forwardPayloadXml->isEmpty()) {
        content.forwardedXml = message.forwardPayloadXml;
        return content;
    }
    content.body = message.body;
    content.attachment = message.attachment.plainCopy();
    content.replyToStanzaId = message.replyToStanzaId;
    return content;
}

bool isPastResendWindow(const ChatMessage &message, qint64 nowMs, const QString &ownBareJid)
{
    if (sameBareJid(normalizeJid(message.chatJid, ownBareJid), ownBareJid))
        return false;
    // With a timestamp of 1000, a clock of 601000 gives exactly 600000 and is still inside the
    // window; 601001 is past it.
    return nowMs - message.timestamp > kResendWindowMs;
}

bool settleUnsent(ChatMessage &message)
{
    if (message.deliveryStatus != DeliveryStatus::kSending)
        return false;
    message.deliveryStatus = DeliveryStatus::kFailed;
    return true;
}

FlushAction flushAction(const ChatMessage &message, FlushKind kind, const FlushContext &context)
{
    if (!message.isOutgoing || message.deliveryStatus != DeliveryStatus::kSending)
        return FlushAction::skip;
    const QString peer = normalizeJid(message.chatJid, context.ownBareJid);
    const bool sent = context.sentThisSession.contains(message.localId);
    const bool deleted = context.deletedConversations.contains(peer);
    const bool stale = isPastResendWindow(message, context.nowMs, context.ownBareJid);

    switch (kind) {
    case FlushKind::sessionStart:
        // Tested first, so a message written this session is left alone even if its conversation
        // was deleted or its window has passed.
        if (sent)
            return FlushAction::skip;
        if (deleted)
            return FlushAction::markFailed;
        if (stale)
            return FlushAction::settleFailed;
        return !message.attachment.url || isWireAttachmentUrl(message.attachment.url) ? FlushAction::deliver
                                                                                      : FlushAction::reupload;
    case FlushKind::onDemand:
        if (deleted)
            return FlushAction::markFailed;
        if (stale)
            return FlushAction::skip;
        // Tested before sent, so a running delivery is waited for even when its message is already
        // recorded as sent.
        if (context.chainsInFlight.contains(message.localId))
            return FlushAction::awaitChain;
        return sent ? FlushAction::skip : FlushAction::deliver;
    case FlushKind::peer:
    case FlushKind::peerIgnoringWindow:
        if (peer != context.peer || sent || deleted)
            return FlushAction::skip;
        // A twenty-minute-old message to another contact stops here for peer, while
        // peerIgnoringWindow goes on to deliver it.
        if (stale && kind == FlushKind::peer)
            return FlushAction::skip;
        return FlushAction::deliver;
    }
    return FlushAction::skip;
}

QList<FlushStep> planFlush(QList<ChatMessage> messages, FlushKind kind, const FlushContext &context)
{
    std::stable_sort(messages.begin(), messages.end(),
                     [](const ChatMessage &a, const ChatMessage &b) { return a.timestamp < b.timestamp; });
    QList<FlushStep> steps;
    for (ChatMessage &message : messages) {
        if (!message.isOutgoing || message.deliveryStatus != DeliveryStatus::kSending)
            continue;
        const FlushAction action = flushAction(message, kind, context);
        // The action is worked out beforehand because message must not be read after this move.
        steps.append(FlushStep{std::move(message), action});
    }
    return steps;
}

} // namespace varnel
