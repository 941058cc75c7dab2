// ChatDatabase: message paging, search and the outgoing delivery and read-state queries.

#include "varnel/store/chat_database_p.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/store/store_tables.h"

#include <algorithm>

namespace varnel {

namespace {

// messagesAround asks for at most 36 newer, 16 equal and 24 older rows, so one window holds up to
// 36 + 16 + 24 = 76 messages.
constexpr int kAroundNewer = 36;
constexpr int kAroundSame = 16;
constexpr int kAroundOlder = 24;
constexpr int kSearchLimit = 40;

void sortByTimestampDesc(QList<ChatMessage> &messages)
{
    std::stable_sort(messages.begin(), messages.end(),
                     [](const ChatMessage &a, const ChatMessage &b) { return a.timestamp > b.timestamp; });
}

} // namespace

// Like the other per-chat queries here, this one cuts the address to its bare form first, so a
// caller may pass a JID with a resource and still reach the same conversation.
QCoro::Task<QList<ChatMessage>> ChatDatabase::getMessagesBefore(QString chatJid, qint64 beforeMs, int limit)
{
    co_return MessageTable::visibleBefore(reader(), bareJid(chatJid), beforeMs, limit);
}

QCoro::Task<QList<ChatMessage>> ChatDatabase::getMessagesBetween(QString chatJid, qint64 afterMs, qint64 beforeMs)
{
    co_return MessageTable::visibleBetween(reader(), bareJid(chatJid), afterMs, beforeMs);
}

// The page boundary is the pair of ts and arrivalSeq. Many messages can share one timestamp, and
// with the time alone a page that ended among them could not be continued without skipping or
// repeating some.
QCoro::Task<QList<ChatMessage>> ChatDatabase::getMessagesOlderThan(QString chatJid, qint64 ts, qint64 arrivalSeq,
                                                                   int limit)
{
    co_return MessageTable::visibleOlderThan(reader(), bareJid(chatJid), ts, arrivalSeq, limit);
}

QCoro::Task<QList<ChatMessage>> ChatDatabase::getMessagesNewerThan(QString chatJid, qint64 ts, qint64 arrivalSeq,
                                                                   int limit)
{
    co_return MessageTable::visibleNewerThan(reader(), bareJid(chatJid), ts, arrivalSeq, limit);
}

// Builds a window around a moment from three separate reads: rows after atMs, rows exactly at it
// and rows before it. Each part has its own limit, so a busy stretch on one side cannot push out
// the other.
QCoro::Task<MessagesAround> ChatDatabase::messagesAround(QString chatJid, qint64 atMs)
{
    const QString chat = bareJid(chatJid);
    SqliteDb &db = reader();
    MessagesAround around;
    const QList<ChatMessage> older = MessageTable::visibleBefore(db, chat, atMs, kAroundOlder);
    around.messages = MessageTable::visibleAfterAsc(db, chat, atMs, kAroundNewer);
    around.messages.append(MessageTable::visibleAt(db, chat, atMs, kAroundSame));
    around.messages.append(older);
    sortByTimestampDesc(around.messages);
    // A part shorter than its limit means that nothing older is left: 23 rows set the flag.
    // Exactly 24 leave it unset even if they were the last ones, and the next older page then
    // comes back empty.
    around.olderExhausted = older.size() < kAroundOlder;
    co_return around;
}

// A blank query returns an empty list before any read. Otherwise the search goes through
// backgroundRead, unlike the paging queries, and returns at most 40 hits.
QCoro::Task<QList<ChatMessage>> ChatDatabase::searchChatMessages(QString chatJid, QString query)
{
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        co_return QList<ChatMessage>();
    const QString chat = bareJid(chatJid);
    // The lambda owns copies of both strings and uses the connection handed to it, not reader().
    auto read = backgroundRead(
        [chat, needle](SqliteDb &db) { return MessageTable::visibleContaining(db, chat, needle, kSearchLimit); });
    co_return co_await read;
}

// Looks through all conversations and returns their addresses, not messages. Text that occurs only
// in a forwarded body or an attachment URL counts as a match too.
QCoro::Task<QStringList> ChatDatabase::chatJidsMatchingQuery(QString query)
{
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        co_return QStringList();
    using MessageTable::TextField;
    co_return MessageTable::chatsContaining(reader(), needle,
                                            {TextField::Body, TextField::ForwardBody, TextField::AttachmentUrl});
}

QCoro::Task<std::optional<qint64>> ChatDatabase::oldestTimestamp(QString chatJid)
{
    co_return MessageTable::oldestVisibleTimestamp(reader(), bareJid(chatJid));
}

QCoro::Task<qint64> ChatDatabase::messageCount(QString chatJid, std::optional<qint64> untilMs)
{
    co_return MessageTable::countVisible(reader(), bareJid(chatJid), untilMs);
}

// The empty chat argument lifts the restriction to one conversation; latestTimestamp below calls
// the same helper with an address.
QCoro::Task<std::optional<qint64>> ChatDatabase::globalLatestTimestamp(bool confirmedOnly)
{
    co_return MessageTable::latestTimestamp(reader(), std::nullopt, confirmedOnly);
}

QCoro::Task<bool> ChatDatabase::hasAnyMessages()
{
    co_return MessageTable::hasAny(reader());
}

// ---- outgoing delivery and read state ---------------------------------------------------------

QCoro::Task<QList<ChatMessage>> ChatDatabase::getSendingMessages()
{
    co_return MessageTable::outgoingWithStatus(reader(), DeliveryStatus::kSending, DeliveryStatus::kSending);
}

QCoro::Task<std::optional<ChatMessage>> ChatDatabase::findPendingOutgoing(QString chatJid, QString body)
{
    co_return MessageTable::firstPendingOutgoing(reader(), bareJid(chatJid), body);
}

QCoro::Task<QList<ChatMessage>> ChatDatabase::getFailedOutgoingForPeer(QString peerJid)
{
    // Compared in their bare form, so a row stored under a full JID still counts for its peer.
    const QString peer = bareJid(peerJid);
    QList<ChatMessage> rows;
    // The filter runs here, over the failed outgoing rows of every conversation. The loop keeps
    // the list alive until it ends, so matching rows can be moved out instead of copied.
    for (ChatMessage &m :
         MessageTable::outgoingWithStatus(reader(), DeliveryStatus::kFailed, DeliveryStatus::kFailed)) {
        if (bareJid(m.chatJid) == peer)
            rows.append(std::move(m));
    }
    co_return rows;
}

QCoro::Task<bool> ChatDatabase::hasOutboundPendingForPeer(QString peerJid)
{
    // Changing either constant stops the build here, as a reminder that the query behind the next
    // call has to change with it.
    static_assert(DeliveryStatus::kSending == 0 && DeliveryStatus::kFailed == 3, "the outbox query names both");
    co_return MessageTable::hasOutboxPendingFor(reader(), bareJid(peerJid));
}

// Selects the candidate ids with the reader, then raises them in one write transaction. The result
// is the number of rows that really changed, not the number selected.
QCoro::Task<int> ChatDatabase::markOutgoingReadThrough(QString chatJid, qint64 throughMs)
{
    if (closed_)
        co_return 0; // a write after close has begun does nothing, its selecting read included
    const QList<qint64> ids = MessageTable::outgoingReadable(reader(), bareJid(chatJid), throughMs);
    if (ids.isEmpty())
        co_return 0;
    // The write changes the status column alone and only where it is still below "displayed",
    // so an edit or a reaction stored since the read above is kept.
    auto txn = writeTxn([ids](SqliteDb &db) {
        int changed = 0;
        // A row that reached "displayed" since the selection adds nothing: of five ids, two raised
        // meanwhile give a result of 3.
        for (qint64 id : ids)
            changed += MessageTable::raiseToDisplayed(db, id) ? 1 : 0;
        return changed;
    });
    co_return co_await txn;
}

QCoro::Task<QSet<QString>> ChatDatabase::outgoingReceiptIdsAtOrAbove(int level)
{
    co_return MessageTable::outgoingIdsAtOrAbove(reader(), level);
}

// Only row ids pass from the read to the write, so a message that arrives in between stays unread.
// The session's unreadCount is not changed here; refreshSessionUnread recounts it.
QCoro::Task<> ChatDatabase::markIncomingRead(QString chatJid, std::optional<qint64> throughMs)
{
    if (closed_)
        co_return;
    QList<qint64> ids;
    for (const ChatMessage &m : MessageTable::unreadIncoming(reader(), bareJid(chatJid), throughMs))
        ids.append(m.id);
    if (ids.isEmpty())
        co_return;
    auto txn = writeTxn([ids](SqliteDb &db) {
        for (qint64 id : ids)
            MessageTable::markRead(db, id);
    });
    co_await txn;
}

// Uses the same selection as markIncomingRead, so a caller that needs the affected messages has to
// ask before marking them.
QCoro::Task<QList<ChatMessage>> ChatDatabase::unreadIncoming(QString chatJid, std::optional<qint64> throughMs)
{
    co_return MessageTable::unreadIncoming(reader(), bareJid(chatJid), throughMs);
}

QCoro::Task<std::optional<qint64>> ChatDatabase::latestTimestamp(QString chatJid, bool confirmedOnly)
{
    co_return MessageTable::latestTimestamp(reader(), bareJid(chatJid), confirmedOnly);
}

} // namespace varnel
