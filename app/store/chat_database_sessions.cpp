// ChatDatabase: conversation rows, their updates and their maintenance passes.

#include "varnel/store/chat_database_p.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/store/store_tables.h"

namespace varnel {

QCoro::Task<std::optional<ChatSession>> ChatDatabase::getSession(QString jid)
{
    co_return SessionTable::byJid(reader(), bareJid(jid));
}

// Apart from the row id, nothing is taken over from the stored row: the caller's record replaces
// it, unread count and presence fields included. A conversation marked as deleted is left alone,
// so a late update cannot bring it back.
QCoro::Task<> ChatDatabase::upsertSession(ChatSession session)
{
    session.remoteJid = bareJid(session.remoteJid);
    if (side_.conversationDeleted(session.remoteJid))
        co_return;
    // Runs after the address was cut to its bare form, because the label is worked out from that
    // address as well.
    session.displayName = displayLabel(session.displayName, session.remoteJid);
    // The lambda is mutable because it sets the id on its own copy of the record.
    auto txn = writeTxn([session](SqliteDb &db) mutable {
        // The row id of a conversation stays stable. A record whose JID has no row yet becomes a
        // new row, whatever id it carries, so it can never overwrite another conversation.
        const auto stored = SessionTable::byJid(db, session.remoteJid);
        session.id = stored ? stored->id : 0;
        SessionTable::put(db, session);
    });
    co_await txn;
}

// Adds to the stored counter instead of setting it, and creates the row when there is none.
// Reading and writing in the same transaction keeps two bumps in a row from losing one of the
// increments.
QCoro::Task<> ChatDatabase::bumpSessionActivity(QString jid, qint64 timestamp, qint64 unreadDelta)
{
    const QString bare = bareJid(jid);
    if (side_.conversationDeleted(bare))
        co_return;
    auto txn = writeTxn([bare, timestamp, unreadDelta](SqliteDb &db) {
        ChatSession session;
        if (auto stored = SessionTable::byJid(db, bare)) {
            session = *stored;
        } else {
            session.remoteJid = bare;
            session.displayName = localpart(bare);
            // Starting at 0 lets the comparison below take any positive timestamp for a new row.
            session.lastActivityAt = 0;
        }
        // Activity only moves forward. With 5000 stored, an old message stamped 3000 leaves 5000
        // in place, so filling in history does not lift a conversation in the list.
        if (session.lastActivityAt < timestamp)
            session.lastActivityAt = timestamp;
        session.unreadCount = clampUnread(session.unreadCount + unreadDelta);
        SessionTable::put(db, session);
    });
    co_await txn;
}

// Replaces the running counter with a fresh count of the unread incoming messages, which corrects
// any drift left by bumpSessionActivity. It never creates a row.
QCoro::Task<> ChatDatabase::refreshSessionUnread(QString jid)
{
    const QString bare = bareJid(jid);
    auto txn = writeTxn([bare](SqliteDb &db) {
        auto session = SessionTable::byJid(db, bare);
        if (!session)
            return;
        // Clamped before the comparison, because the stored value went through the same clamp; a
        // raw count above the range would differ on every call and cause a write each time.
        const qint64 count = clampUnread(MessageTable::countUnreadIncoming(db, bare));
        if (count == session->unreadCount)
            return;
        session->unreadCount = count;
        SessionTable::put(db, *session);
    });
    co_await txn;
}

// Clears the counter alone. The messages keep their read flags, so unless markIncomingRead handles
// them too, the next refreshSessionUnread brings the count back.
QCoro::Task<> ChatDatabase::setSessionRead(QString jid)
{
    const QString bare = bareJid(jid);
    auto txn = writeTxn([bare](SqliteDb &db) {
        auto session = SessionTable::byJid(db, bare);
        if (!session || session->unreadCount == 0)
            return;
        session->unreadCount = 0;
        SessionTable::put(db, *session);
    });
    co_await txn;
}

QCoro::Task<qint64> ChatDatabase::unreadTotal(QString excludeJid)
{
    const QString excluded = bareJid(excludeJid);
    qint64 total = 0;
    for (const ChatSession &session : SessionTable::allByActivity(reader())) {
        // Clamping after each addition keeps the running sum in range, not only the final result.
        if (session.remoteJid != excluded)
            total = clampUnread(total + session.unreadCount);
    }
    co_return total;
}

// Merges one presence into the conversation row, in three cases: offline, online with a request to
// clear, and online with details that may be empty.
QCoro::Task<> ChatDatabase::setSessionPresence(QString jid, SessionPresence presence)
{
    const QString bare = bareJid(jid);
    // Looked up before the transaction and passed in as a plain flag. It matters only when no row
    // exists; a stored row is updated even if the mark is set.
    const bool marked = side_.conversationDeleted(bare).has_value();
    const qint64 created = now();
    auto txn = writeTxn([bare, marked, created, presence](SqliteDb &db) {
        ChatSession session;
        if (auto stored = SessionTable::byJid(db, bare)) {
            session = *stored;
        } else {
            // A presence creates the conversation, unless the user deleted it.
            if (marked)
                return;
            session.remoteJid = bare;
            session.lastActivityAt = created;
        }
        session.isOnline = presence.online;
        // Mood and chat state are not among these details. Going offline also drops the chat state
        // below, while an online clear keeps it.
        const auto clearDetails = [&session] {
            session.show.reset();
            session.statusText.reset();
            session.standardId.reset();
            session.xstatusId.reset();
            session.xstatusDesc.reset();
            session.xstatusBirthday = false;
        };
        if (!presence.online) {
            session.chatState.reset();
            clearDetails();
        } else if (presence.clear) {
            clearDetails();
        } else {
            // The birthday mark alone is no detail: such a presence keeps what is stored.
            const bool noDetail = !presence.standardId && !presence.xstatusId && !presence.show &&
                                  presence.statusText.value_or(QString()).isEmpty() &&
                                  presence.xstatusDesc.value_or(QString()).isEmpty();
            // The details are replaced as one set. A presence that carries only show therefore
            // also removes the earlier status text and xstatus, so old and new parts never mix.
            if (!noDetail) {
                session.show = presence.show;
                session.standardId = presence.standardId;
                session.statusText = presence.statusText;
                session.xstatusId = presence.xstatusId;
                session.xstatusDesc = presence.xstatusDesc;
                session.xstatusBirthday = presence.xstatusBirthday;
            }
        }
        SessionTable::put(db, session);
    });
    co_await txn;
}

// Both values are replaced together, and an empty optional clears its field. An unknown
// conversation or an unchanged pair causes no write.
QCoro::Task<> ChatDatabase::setSessionMood(QString jid, std::optional<QString> mood, std::optional<QString> moodText)
{
    const QString bare = bareJid(jid);
    auto txn = writeTxn([bare, mood, moodText](SqliteDb &db) {
        auto session = SessionTable::byJid(db, bare);
        if (!session || (session->mood == mood && session->moodText == moodText))
            return;
        session->mood = mood;
        session->moodText = moodText;
        SessionTable::put(db, *session);
    });
    co_await txn;
}

QCoro::Task<> ChatDatabase::setSessionState(QString jid, std::optional<QString> chatState)
{
    const QString bare = bareJid(jid);
    auto txn = writeTxn([bare, chatState](SqliteDb &db) {
        auto session = SessionTable::byJid(db, bare);
        if (!session || session->chatState == chatState)
            return;
        session->chatState = chatState;
        SessionTable::put(db, *session);
    });
    co_await txn;
}

// Resets every row that holds kComposing, however recent, so a peer who is typing at this moment
// loses the state too. Other chat states stay.
QCoro::Task<> ChatDatabase::clearStaleComposing()
{
    auto txn = writeTxn([](SqliteDb &db) {
        for (ChatSession session : SessionTable::withChatState(db, kComposing)) {
            session.chatState.reset();
            SessionTable::put(db, session);
        }
    });
    co_await txn;
}

QCoro::Task<QList<ChatSession>> ChatDatabase::getAllSessions()
{
    co_return SessionTable::allByActivity(reader());
}

// The caller owns the returned query, but the query refers back to this database object and must
// not outlive it.
std::unique_ptr<LiveQuery<QList<ChatSession>>> ChatDatabase::watchSessions()
{
    return std::make_unique<LiveQuery<QList<ChatSession>>>(*this, Collection::ChatSession,
                                                           [this] { return SessionTable::allByActivity(reader()); });
}

QCoro::Task<> ChatDatabase::cleanupSessions(QString ownBareJid)
{
    auto txn = writeTxn([ownBareJid](SqliteDb &db) {
        for (const ChatSession &session : SessionTable::withResourcePart(db)) {
            if (session.remoteJid == ownBareJid)
                continue;
            SessionTable::remove(db, session.id);
            // Messages go under the same stored address as their row and in the same transaction,
            // so neither is left behind without the other.
            MessageTable::deleteChat(db, session.remoteJid);
        }
    });
    co_await txn;
}

QCoro::Task<> ChatDatabase::dedupeSessions()
{
    auto txn = writeTxn([](SqliteDb &db) {
        // The whole plan is worked out from one snapshot of the rows before anything is changed.
        // An empty plan writes nothing.
        SessionMergePlan plan = planSessionDedupe(SessionTable::allById(db));
        if (plan.isEmpty())
            return;
        // Removals and purges come before the rewrites, so a kept row is never written while the
        // duplicates it replaces are still there.
        for (qint64 id : plan.deleteIds)
            SessionTable::remove(db, id);
        for (const QString &chat : plan.purgeMessagesOf)
            MessageTable::deleteChat(db, chat);
        for (ChatSession &kept : plan.rewrite)
            SessionTable::put(db, kept);
    });
    co_await txn;
}

} // namespace varnel
