// ChatDatabase: message writes and the reads that go with them.

#include "varnel/store/chat_database_p.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/store/message_writes.h"
#include "varnel/store/store_tables.h"

#include <QHash>

namespace varnel {

namespace {

// Outside the coroutine: GCC 12 mishandles capturing lambdas inside coroutine bodies.
QList<ChatMessage> rowsCarryingIds(SqliteDb &db, const QString &chatJid, const QString &localId,
                                   const QString &stanzaId)
{
    // An empty id means "not given". With both empty there is nothing to match, so the answer is
    // an empty list and no query runs.
    if (localId.isEmpty() && stanzaId.isEmpty())
        return {};
    QList<ChatMessage> rows = MessageTable::byEitherIdInChat(
        db, chatJid, localId, stanzaId.isEmpty() ? std::nullopt : std::optional<QString>(stanzaId));
    // That read also brings rows that carry one of the ids in the other column.
    rows.removeIf([&](const ChatMessage &row) {
        // A row stays if at least one given id matches in its own column; an empty id never counts
        // as a match. Asked for local id "a" and no stanza id, a row whose stanza id is "a" but
        // whose local id is "x" is dropped.
        return (localId.isEmpty() || row.localId != localId) && (stanzaId.isEmpty() || row.stanzaId != stanzaId);
    });
    return rows;
}

} // namespace

// Stores one message, merged with the row it already has, and returns it as written. A message
// dropped by a deletion marker, or one that meets a closing store, comes back with only its chat
// address and order time normalized, so a returned message is no proof of a write.
QCoro::Task<ChatMessage> ChatDatabase::upsertMessage(ChatMessage message, UpsertOptions options)
{
    message.chatJid = bareJid(message.chatJid);
    message.normalizeOrderTime();
    // A copy of the handle, because the side file is used again after the transaction, when this
    // object may already be gone.
    SideFile file = side_;
    // One look at the marker serves the drop rule now and the fresh-traffic rule afterwards.
    const auto marker = file.conversationDeleted(message.chatJid);
    // The bound is inclusive: with a marker at 1000, a message stamped 1000 is dropped and one
    // stamped 1001 goes on.
    if (marker && message.timestamp <= marker->at)
        co_return message;

    // An archived message older than the conversation's last activity neither touches the
    // conversation nor lifts a deleted marker.
    bool storeOnly = false;
    if (options.archiveIngest && !closed_) {
        const auto session = SessionTable::byJid(reader(), message.chatJid);
        // With last activity at 500, an archived message at 400 is only stored, while one at 500
        // also touches the conversation. Without a session this stays false, so the first archived
        // message touches it too.
        storeOnly = session && message.timestamp < session->lastActivityAt;
    }

    auto txn = writeTxn([message, storeOnly, place = options.archivePlace,
                         arrivals = arrivals_](SqliteDb &db) mutable -> std::optional<ChatMessage> {
        // Looked up inside the transaction, so the merge starts from what earlier writes left
        // behind. The body changes its captured message freely, since writeTxn runs a fresh copy
        // of the body each time.
        const auto existing = resolveExistingMessage(db, message);
        if (existing) {
            takeStoredRow(message, *existing, place);
            carryStoredReactions(message, *existing);
            // Deleted for everyone is final: a copy read before the retraction and written after
            // it (a receipt's status, say) does not bring the message back.
            if (existing->isRetracted && !message.isRetracted)
                message.retract();
        }
        putMessage(db, message, existing, *arrivals);
        if (!storeOnly)
            touchSessionAfterMessage(db, message);
        return message;
    });
    const std::optional<ChatMessage> stored = co_await txn;
    if (!stored)
        co_return message; // the store is closing: nothing was written

    // Archived messages skip this step; for them upsertArchiveBatch clears the marker by its own
    // rule.
    if (marker && !options.archiveIngest) {
        QCoro::Task<> noting = file.noteFreshConversationTraffic(stored->chatJid, stored->timestamp);
        co_await std::move(noting);
    }
    co_return *stored;
}

// Filters the batch against the deletion markers, lifts the markers that newer content overrides,
// then writes what is left in a single transaction.
QCoro::Task<> ChatDatabase::upsertArchiveBatch(QList<ArchiveUpsert> batch)
{
    if (batch.isEmpty())
        co_return;
    SideFile file = side_;
    // One marker lookup per chat. Chats without a marker are remembered as well, as an empty
    // optional, so a long batch from one chat reads the side file's marker once.
    QHash<QString, std::optional<DeletedConversationMarker>> markers;
    for (ArchiveUpsert &entry : batch) {
        ChatMessage &m = entry.message;
        m.chatJid = bareJid(m.chatJid);
        m.normalizeOrderTime();
        if (!markers.contains(m.chatJid))
            markers.insert(m.chatJid, file.conversationDeleted(m.chatJid));
    }
    // A deleted conversation comes back only with archived content newer than its deletion.
    QList<ArchiveUpsert> kept;
    QStringList undelete;
    for (ArchiveUpsert &entry : batch) {
        const ChatMessage &m = entry.message;
        // The first loop put an entry here for every chat in the batch, so this lookup never
        // inserts one.
        const auto &marker = markers[m.chatJid];
        if (marker) {
            // Blank text without an attachment URL does not count as content: a body of spaces is
            // dropped even when it is newer than the marker.
            const bool empty = m.body.trimmed().isEmpty() && m.attachment.url.value_or(QString()).isEmpty();
            if (m.timestamp <= marker->at || empty)
                continue;
            if (!undelete.contains(m.chatJid))
                undelete.append(m.chatJid);
        }
        // Moved last, because m refers into this entry and must not be read afterwards.
        kept.append(std::move(entry));
    }
    if (kept.isEmpty())
        co_return;
    // Clearing a marker suspends, and the store may be destroyed meanwhile. The guard is checked
    // after each wait, before writeTxn and arrivals_ touch this object again.
    const sorvo::OwnerGuard guard(lifetime_);
    for (const QString &chat : undelete) {
        QCoro::Task<> clearing = file.clearConversationDeleted(chat);
        co_await std::move(clearing);
        if (!guard)
            co_return;
    }
    auto txn = writeTxn([kept, arrivals = arrivals_](SqliteDb &db) { ingestArchiveBatch(db, kept, *arrivals); });
    co_await txn;
}

// Takes no chat, so the match can come from any conversation; getByLocalIdInChat narrows it to one
// chat and direction.
QCoro::Task<std::optional<ChatMessage>> ChatDatabase::getByLocalId(QString localId)
{
    co_return MessageTable::firstByLocalId(reader(), localId);
}

QCoro::Task<std::optional<ChatMessage>> ChatDatabase::getByStanzaId(QString stanzaId)
{
    co_return MessageTable::firstByStanzaId(reader(), stanzaId);
}

QCoro::Task<std::optional<ChatMessage>> ChatDatabase::getByLocalIdInChat(QString chatJid, QString localId,
                                                                         MessageDirection direction)
{
    if (localId.isEmpty())
        co_return std::nullopt;
    co_return MessageTable::byChatAndLocalId(reader(), bareJid(chatJid), localId, direction);
}

QCoro::Task<std::optional<ChatMessage>> ChatDatabase::getByStanzaIdInChat(QString chatJid, QString stanzaId,
                                                                          MessageDirection direction)
{
    if (stanzaId.isEmpty())
        co_return std::nullopt;
    co_return MessageTable::byChatAndStanzaId(reader(), bareJid(chatJid), stanzaId, direction);
}

// Rows matching either id are returned, so two different messages can come back when each carries
// one of the ids.
QCoro::Task<QList<ChatMessage>> ChatDatabase::getByIdsInChat(QString chatJid, QString localId, QString stanzaId)
{
    co_return rowsCarryingIds(reader(), bareJid(chatJid), localId, stanzaId);
}

// An empty optional means the store was closing and the question went unanswered; an empty set
// means that none of the ids was found.
QCoro::Task<std::optional<QSet<QString>>> ChatDatabase::idsCarried(QStringList ids)
{
    // Nothing is written: the writer commits an empty transaction, shared with the writes
    // queued beside it.
    auto txn =
        writeTxn([ids](SqliteDb &db) { return std::optional<QSet<QString>>(MessageTable::idsCarried(db, ids)); });
    co_return co_await txn;
}

namespace {

// Only the newest visible message's reactions show in the roster.
void refreshReactionSummary(SqliteDb &db, const ChatMessage &message)
{
    // Call this after the message has been put: the newest row is read back from the same
    // transaction.
    const auto newest = MessageTable::newestVisible(db, message.chatJid);
    if (!newest || newest->localId != message.localId)
        return;
    auto session = SessionTable::byJid(db, message.chatJid);
    if (!session)
        return;
    const QStringList summary = reactionSummaryForMessage(message);
    // An unchanged summary leaves the session row unwritten.
    if (summary == session->lastMessageReactions)
        return;
    session->lastMessageReactions = summary;
    SessionTable::put(db, *session);
}

} // namespace

// Writes the message as the caller holds it, reactions included, without merging;
// applyReactorReactions is the one that merges into the stored row.
QCoro::Task<> ChatDatabase::updateMessageReactions(ChatMessage message)
{
    auto txn = writeTxn([message, arrivals = arrivals_](SqliteDb &db) mutable {
        MessageTable::put(db, message, *arrivals);
        refreshReactionSummary(db, message);
    });
    co_await txn;
}

QCoro::Task<std::optional<ChatMessage>> ChatDatabase::applyReactorReactions(ChatMessage message, QString reactor,
                                                                            QStringList emojis, qint64 stamp)
{
    // Read, merged and written in one transaction: two sets arriving together (two reactors, or
    // a live set and an archive copy) each merge into what the other wrote.
    auto txn = writeTxn([message, reactor, emojis, stamp, arrivals = arrivals_](SqliteDb &db) mutable {
        // The caller's message only says which row is meant. Its reactions may be out of date, so
        // the merge works on the row as stored now.
        std::optional<ChatMessage> stored =
            MessageTable::byChatAndLocalId(db, message.chatJid, message.localId, MessageDirection::Any);
        // Nothing is written, and an empty optional returned, when the row is missing, is
        // retracted, or the merge reports no change. A closing store gives the caller the same
        // answer.
        if (!stored || stored->isRetracted || !stored->applyReactorReactions(reactor, emojis, stamp))
            return std::optional<ChatMessage>();
        MessageTable::put(db, *stored, *arrivals);
        refreshReactionSummary(db, *stored);
        return stored;
    });
    co_return co_await txn;
}

QCoro::Task<QList<ChatMessage>> ChatDatabase::getMessages(QString chatJid, int limit)
{
    co_return MessageTable::newestVisiblePage(reader(), bareJid(chatJid), limit);
}

std::unique_ptr<LiveQuery<QList<ChatMessage>>> ChatDatabase::watchMessages(QString chatJid,
                                                                           const QList<ChatMessage> *newest)
{
    const QString chat = bareJid(chatJid);
    auto query = [this, chat] { return MessageTable::newestVisiblePage(reader(), chat, kWatchedMessages); };
    // The caller's list seeds the query with a result. It is cut to the query's own limit and
    // copied here, so the pointer need only be valid during this call, but the list must be in the
    // query's order because the cut keeps its front.
    if (newest) {
        return std::make_unique<LiveQuery<QList<ChatMessage>>>(*this, Collection::ChatMessage, std::move(query),
                                                               newest->mid(0, kWatchedMessages));
    }
    return std::make_unique<LiveQuery<QList<ChatMessage>>>(*this, Collection::ChatMessage, std::move(query));
}

std::unique_ptr<LiveQuery<QHash<QString, int>>>
ChatDatabase::watchOwnDelivery(QString chatJid, std::shared_ptr<const QStringList> localIds,
                               QHash<QString, int> current)
{
    const QString chat = bareJid(chatJid);
    // The id list is shared rather than copied and is dereferenced on every run, so it must not be
    // null. The query also holds this object's pointer and must not run after the store is gone.
    auto query = [this, chat, ids = std::move(localIds)] {
        return MessageTable::outgoingStatuses(reader(), chat, *ids);
    };
    return std::make_unique<LiveQuery<QHash<QString, int>>>(*this, Collection::ChatMessage, std::move(query),
                                                            std::move(current));
}

std::unique_ptr<LiveQuery<QList<ChatMessage>>> ChatDatabase::watchAltered(QString chatJid,
                                                                          std::shared_ptr<const QStringList> localIds,
                                                                          std::optional<QList<ChatMessage>> current)
{
    const QString chat = bareJid(chatJid);
    auto query = [this, chat, ids = std::move(localIds)] { return MessageTable::alteredAmong(reader(), chat, *ids); };
    // An empty list and no list differ: an empty one is handed over as a known result, while
    // without one the live query is built with no starting value.
    if (current) {
        return std::make_unique<LiveQuery<QList<ChatMessage>>>(*this, Collection::ChatMessage, std::move(query),
                                                               std::move(*current));
    }
    return std::make_unique<LiveQuery<QList<ChatMessage>>>(*this, Collection::ChatMessage, std::move(query));
}

} // namespace varnel
