// ChatDatabase: the durable queue of encrypted incoming stanzas. Every outcome the encryption
// worker records is one write, so a decrypted message, its advanced session, its conversation
// and the row's processed mark become durable together or not at all.

#include "varnel/store/chat_database_p.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/store/message_writes.h"
#include "varnel/store/store_tables.h"

#include <atomic>
#include <memory>

namespace varnel {

namespace {

constexpr int kPendingPage = 40;
constexpr qint64 kProcessedKeepMs = 2'592'000'000; // 30 days

// Inside a write: the row keeps only its key, so a repeat of the stanza is still recognised.
void markProcessedInTxn(SqliteDb &db, qint64 id)
{
    InboundTable::markProcessed(db, id);
}

// An archive copy can move a pending row to the server's stamp and place while the worker
// decrypts it: the message takes them as the row holds them when it commits.
void takeQueuedPlace(SqliteDb &db, qint64 id, ChatMessage &message)
{
    const auto place = InboundTable::placeOf(db, id);
    if (!place)
        return;
    message.placeSettled = message.placeSettled || place->settled;
    if (place->arrivalSeq == 0 || place->arrivalSeq == message.arrivalSeq)
        return;
    message.arrivalSeq = place->arrivalSeq;
    if (message.serverTimestamp && *message.serverTimestamp != place->serverOrder) {
        message.serverTimestamp = place->serverOrder;
        message.timestamp = place->serverOrder;
    }
}

void writeSession(SqliteDb &db, OlmSession session)
{
    session.bareJid = bareJid(session.bareJid);
    OlmSessionTable::putUnlessOlder(db, session);
}

// Inside a write: the row queued unless its key is (see enqueueInboundCiphertext).
bool enqueueInTxn(SqliteDb &db, InboundCiphertext &row, bool fromArchive)
{
    if (auto queued = InboundTable::byDedupeKey(db, row.dedupeKey)) {
        // Queued before: the queued row stays, and its place (the one its message will take)
        // follows the place rule of ChatMessage: a pending live copy moves to the archive's
        // earlier stamp, or within its own second to the archive's order unless a page placed
        // it already; a re-sent copy archived seconds later, or a walk back, moves nothing.
        const bool earlier = row.serverOrder < queued->serverOrder;
        const bool laterInSecond =
            row.serverOrder == queued->serverOrder && row.arrivalSeq > queued->arrivalSeq && !queued->placeSettled;
        if (fromArchive && !queued->processed && row.arrivalSeq != 0 && (earlier || laterInSecond)) {
            queued->arrivalSeq = row.arrivalSeq;
            queued->serverOrder = row.serverOrder;
            queued->placeSettled = true;
            if (!queued->mamId || queued->mamId->isEmpty())
                queued->mamId = row.mamId;
            InboundTable::put(db, *queued);
        }
        return false;
    }
    row.placeSettled = fromArchive && row.arrivalSeq != 0;
    InboundTable::insert(db, row);
    return true;
}

void normaliseJids(InboundCiphertext &row)
{
    row.fromJid = bareJid(row.fromJid);
    if (!row.toJid.isEmpty())
        row.toJid = bareJid(row.toJid);
}

} // namespace

QCoro::Task<bool> ChatDatabase::enqueueInboundCiphertext(InboundCiphertext row, bool fromArchive)
{
    normaliseJids(row);
    auto txn = writeTxn([row, fromArchive](SqliteDb &db) mutable { return enqueueInTxn(db, row, fromArchive); });
    co_return co_await txn;
}

QCoro::Task<ChatDatabase::InboundEnqueued>
ChatDatabase::enqueueUnlessStored(InboundCiphertext row, bool fromArchive, QString localId,
                                  std::function<bool(const ChatMessage &)> isCopy)
{
    normaliseJids(row);
    // The look-up and the queueing in one transaction: no commit can land between them, and the
    // look-up reads on the writer's warm connection.
    auto txn = writeTxn([row, fromArchive, localId, isCopy](SqliteDb &db) mutable {
        InboundEnqueued outcome;
        if (!localId.isEmpty()) {
            std::optional<ChatMessage> stored = MessageTable::firstByLocalId(db, localId);
            if (stored && isCopy && isCopy(*stored)) {
                outcome.stored = std::move(stored);
                return outcome;
            }
        }
        outcome.queued = enqueueInTxn(db, row, fromArchive);
        return outcome;
    });
    co_return co_await txn;
}

QCoro::Task<QList<InboundCiphertext>> ChatDatabase::getPendingInbound(QList<qint64> skipping)
{
    co_return InboundTable::pending(reader(), kPendingPage, skipping);
}

QCoro::Task<> ChatDatabase::markInboundFailed(qint64 id, QString reason)
{
    auto txn = writeTxn([id, reason](SqliteDb &db) {
        auto row = InboundTable::byId(db, id);
        if (!row)
            return;
        row->failedReason = reason;
        row->attempts += 1;
        InboundTable::put(db, *row);
    });
    co_await txn;
}

QCoro::Task<> ChatDatabase::markInboundProcessed(qint64 id)
{
    auto txn = writeTxn([id](SqliteDb &db) { markProcessedInTxn(db, id); });
    co_await txn;
}

QCoro::Task<> ChatDatabase::commitPlaceholder(qint64 id, ChatMessage placeholder)
{
    placeholder.chatJid = bareJid(placeholder.chatJid);
    auto txn = writeTxn([id, placeholder, arrivals = arrivals_](SqliteDb &db) mutable {
        takeQueuedPlace(db, id, placeholder);
        if (const auto stored = resolveExistingMessage(db, placeholder)) {
            // A placeholder never replaces a message that was decrypted.
            if (stored->decryptState != toString(DecryptState::Ok)) {
                takeStoredRow(placeholder, *stored);
                carryStoredReactions(placeholder, *stored);
                MessageTable::put(db, placeholder, *arrivals);
            }
        } else {
            MessageTable::put(db, placeholder, *arrivals);
        }
        // No conversation is touched: a placeholder alone does not make a chat appear.
        markProcessedInTxn(db, id);
    });
    co_await txn;
}

QCoro::Task<> ChatDatabase::commitDecryptedInbound(qint64 id, ChatMessage message, OlmSession session)
{
    message.chatJid = bareJid(message.chatJid);
    auto txn = writeTxn([id, message, session, arrivals = arrivals_](SqliteDb &db) mutable {
        takeQueuedPlace(db, id, message);
        if (const auto stored = resolveExistingMessage(db, message)) {
            if (stored->isOutgoing && !message.isOutgoing) {
                // Our own message echoed back under its id: the stored copy stays.
                markProcessedInTxn(db, id);
                return;
            }
            takeStoredRow(message, *stored);
            carryStoredReactions(message, *stored);
        }
        MessageTable::put(db, message, *arrivals);
        writeSession(db, session);
        const qint64 unread = !message.isOutgoing && !message.isRead ? 1 : 0;
        touchArchiveSession(db, message.chatJid, message.timestamp, unread);
        markProcessedInTxn(db, id);
    });
    co_await txn;
}

QCoro::Task<> ChatDatabase::commitSessionOnly(qint64 id, OlmSession session)
{
    auto txn = writeTxn([id, session](SqliteDb &db) {
        writeSession(db, session);
        markProcessedInTxn(db, id);
    });
    co_await txn;
}

QCoro::Task<> ChatDatabase::repairInboundProcessed()
{
    // Rows written before the processed flag existed hold no value and match no query on it;
    // an explicit false makes them pending. A store without such rows is not written.
    auto txn = writeTxn([](SqliteDb &db) { InboundTable::repairProcessed(db); });
    co_await txn;
}

QCoro::Task<int> ChatDatabase::pruneProcessedInbound()
{
    const qint64 cutoff = now() - kProcessedKeepMs;
    auto txn = writeTxn([cutoff](SqliteDb &db) { return InboundTable::pruneProcessedBefore(db, cutoff); });
    co_return co_await txn;
}

QCoro::Task<> ChatDatabase::maintainInboundQueue()
{
    // Both writes are queued at once, so they run before anything the caller of open asks for;
    // the prune runs only when the repair went through.
    auto repaired = std::make_shared<std::atomic<bool>>(false);
    auto repair = writeTxn([repaired](SqliteDb &db) {
        InboundTable::repairProcessed(db);
        repaired->store(true);
    });
    const qint64 cutoff = now() - kProcessedKeepMs;
    auto prune = writeTxn([repaired, cutoff](SqliteDb &db) {
        if (repaired->load())
            InboundTable::pruneProcessedBefore(db, cutoff);
    });
    // Nobody waits for the maintenance: its failure costs only disk space.
    try {
        co_await repair;
    } catch (...) {
    }
    try {
        co_await prune;
    } catch (...) {
    }
}

} // namespace varnel
