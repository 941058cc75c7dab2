#include "varnel/store/message_writes.h"

#include "varnel/store/chat_session.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/store/store_tables.h"

#include <QHash>
#include <algorithm>

namespace varnel {

std::optional<ChatMessage> resolveExistingMessage(SqliteDb &db, const ChatMessage &incoming)
{
    // One read fetches every row of the chat that carries either id; the lookups below then run
    // in their order of precedence over those few rows.
    const QList<ChatMessage> candidates =
        MessageTable::byEitherIdInChat(db, incoming.chatJid, incoming.localId, incoming.stanzaId);
    if (candidates.isEmpty())
        return std::nullopt;
    const QString sender = bareJid(incoming.fromJid);
    const auto first = [&](auto matches) -> std::optional<ChatMessage> {
        for (const ChatMessage &row : candidates) {
            if (matches(row) && (incoming.isOutgoing || bareJid(row.fromJid) == sender))
                return row;
        }
        return std::nullopt;
    };
    const QString &localId = incoming.localId;
    const QString stanzaId = incoming.stanzaId.value_or(QString());
    if (!localId.isEmpty()) {
        if (auto row = first([&](const ChatMessage &r) { return r.localId == localId; }))
            return row;
    }
    if (!stanzaId.isEmpty()) {
        if (auto row = first([&](const ChatMessage &r) { return r.stanzaId == stanzaId; }))
            return row;
        if (!localId.isEmpty()) {
            if (auto row = first([&](const ChatMessage &r) { return r.localId == stanzaId; }))
                return row;
        }
    }
    if (localId.isEmpty())
        return std::nullopt;
    return first([&](const ChatMessage &r) { return r.stanzaId == localId; });
}

void takeStoredRow(ChatMessage &incoming, const ChatMessage &stored, bool copyPlace)
{
    incoming.id = stored.id;
    if (copyPlace) {
        const std::optional<qint64> offeredStamp = incoming.serverTimestamp;
        const qint64 offeredSeq = incoming.arrivalSeq;
        incoming.timestamp = stored.timestamp;
        incoming.serverTimestamp = stored.serverTimestamp;
        incoming.arrivalSeq = stored.arrivalSeq;
        incoming.placeSettled = stored.placeSettled;
        incoming.settlePlace(offeredStamp, offeredSeq);
    } else if (stored.placeSettled) {
        // A write made from an earlier read of the row must not undo the place a page gave it.
        incoming.timestamp = stored.timestamp;
        incoming.serverTimestamp = stored.serverTimestamp;
        incoming.arrivalSeq = stored.arrivalSeq;
        incoming.placeSettled = true;
    } else {
        incoming.arrivalSeq = stored.arrivalSeq;
    }
    // A peer's read is final. A record made from an earlier read of the row (an archived copy of
    // an own message, merged while the catch-up applied the marker for it) must not undo it.
    if (stored.isOutgoing && incoming.isOutgoing && stored.deliveryStatus == DeliveryStatus::kDisplayed)
        incoming.deliveryStatus = DeliveryStatus::kDisplayed;
}

void putMessage(SqliteDb &db, ChatMessage &message, const std::optional<ChatMessage> &stored, ArrivalCounter &arrivals)
{
    MessageTable::put(db, message, arrivals);
    if (stored && stored->id == message.id && message.arrivalSeq != 0 && stored->arrivalSeq != message.arrivalSeq)
        MessageTable::setArrivalSeq(db, message.id, message.arrivalSeq);
}

void carryStoredReactions(ChatMessage &incoming, const ChatMessage &stored)
{
    if (incoming.reactionsRaw.isEmpty() && !stored.reactionsRaw.isEmpty())
        incoming.reactionsRaw = stored.reactionsRaw;
    if (incoming.reactionStamps.isEmpty() && !stored.reactionStamps.isEmpty())
        incoming.reactionStamps = stored.reactionStamps;
}

void touchSessionAfterMessage(SqliteDb &db, const ChatMessage &written)
{
    const QString &chatJid = written.chatJid;
    const std::optional<ChatMessage> newest = MessageTable::newestVisiblePreview(db, chatJid);
    std::optional<ChatSession> session = SessionTable::byJid(db, chatJid);
    if (session) {
        bool changed = applyPreviewFields(*session, newest ? &*newest : nullptr);
        if (newest && newest->timestamp > session->lastActivityAt) {
            session->lastActivityAt = newest->timestamp;
            changed = true;
        } else if (newest && written.isRetracted && written.timestamp >= newest->timestamp &&
                   newest->timestamp != session->lastActivityAt) {
            session->lastActivityAt = newest->timestamp;
            changed = true;
        }
        if (changed)
            SessionTable::updatePreview(db, *session);
        return;
    }
    if (!newest || rosterPreviewForMessage(*newest).isEmpty())
        return;
    ChatSession created;
    created.remoteJid = chatJid;
    created.displayName = localpart(chatJid);
    created.lastActivityAt = newest->timestamp;
    applyPreviewFields(created, &*newest);
    SessionTable::put(db, created);
}

bool refreshSessionPreview(SqliteDb &db, ChatSession &session)
{
    bool changed = false;
    const QString label = displayLabel(session.displayName, session.remoteJid);
    if (session.displayName != label) {
        session.displayName = label;
        changed = true;
    }
    // The preview follows the newest message that is still visible: a retracted photo must not
    // come back as "Photo".
    if (const auto newest = MessageTable::newestVisible(db, session.remoteJid))
        changed |= applyPreviewFields(session, &*newest);
    else if (MessageTable::chatHasMessages(db, session.remoteJid))
        changed |= applyPreviewFields(session, nullptr);
    return changed;
}

void refreshAllSessionPreviews(SqliteDb &db)
{
    for (ChatSession session : SessionTable::allById(db)) {
        if (refreshSessionPreview(db, session))
            SessionTable::put(db, session);
    }
}

void touchArchiveSession(SqliteDb &db, const QString &chatJid, qint64 latestTs, qint64 unreadSum)
{
    std::optional<ChatSession> session = SessionTable::byJid(db, chatJid);
    const bool refresh = !session || latestTs >= session->lastActivityAt;
    if (!refresh && unreadSum == 0)
        return;
    const std::optional<ChatMessage> newest =
        refresh ? MessageTable::newestVisiblePreview(db, chatJid) : std::optional<ChatMessage>();
    if (session) {
        bool changed = unreadSum != 0;
        if (changed) {
            session->unreadCount = clampUnread(session->unreadCount + unreadSum);
            session->lastActivityAt = std::max(session->lastActivityAt, latestTs);
        }
        if (newest) {
            changed |= applyPreviewFields(*session, &*newest);
            if (session->lastActivityAt < newest->timestamp) {
                session->lastActivityAt = newest->timestamp;
                changed = true;
            }
        }
        if (changed)
            SessionTable::put(db, *session);
        return;
    }
    if (!newest)
        return;
    if (rosterPreviewForMessage(*newest).isEmpty() && unreadSum == 0)
        return;
    ChatSession created;
    created.remoteJid = chatJid;
    created.displayName = localpart(chatJid);
    created.lastActivityAt = newest->timestamp;
    created.unreadCount = clampUnread(unreadSum);
    applyPreviewFields(created, &*newest);
    SessionTable::put(db, created);
}

void ingestArchiveBatch(SqliteDb &db, QList<ArchiveUpsert> entries, ArrivalCounter &arrivals)
{
    QStringList latestOrder;
    QHash<QString, qint64> latest;
    QStringList unreadOrder;
    QHash<QString, qint64> unread;
    for (ArchiveUpsert &entry : entries) {
        ChatMessage &message = entry.message;
        message.chatJid = bareJid(message.chatJid);
        const auto existing = resolveExistingMessage(db, message);
        if (existing) {
            if (existing->isRetracted)
                continue;                            // an archived copy never brings a retracted message back
            takeStoredRow(message, *existing, true); // the entry's page only offers a place
            carryStoredReactions(message, *existing);
        }
        putMessage(db, message, existing, arrivals);
        const QString &chat = message.chatJid;
        auto it = latest.find(chat);
        if (it == latest.end()) {
            latestOrder.append(chat);
            latest.insert(chat, std::max<qint64>(0, message.timestamp));
        } else if (message.timestamp > *it) {
            *it = message.timestamp;
        }
        if (entry.unreadDelta != 0) {
            if (!unread.contains(chat))
                unreadOrder.append(chat);
            unread[chat] += entry.unreadDelta;
        }
    }
    for (const QString &chat : latestOrder)
        touchArchiveSession(db, chat, latest.value(chat), unread.value(chat));
    for (const QString &chat : unreadOrder) {
        if (!latest.contains(chat))
            touchArchiveSession(db, chat, 0, unread.value(chat));
    }
}

} // namespace varnel
