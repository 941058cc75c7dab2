// ChatDatabase: conversation deletion, the tombstone prune and the archive cursors in the side
// file.

#include "varnel/store/chat_database_p.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/store/store_tables.h"

namespace varnel {

namespace {

const QString kMamCursors = QStringLiteral("mamCursors");

// Works on its own copy of the side file's handle, so it completes even when the store object
// goes away meanwhile.
QCoro::Task<> removeCursor(SideFile file, QString key)
{
    auto write = file.update([key](QJsonObject &o) {
        const QJsonValue value = o.value(kMamCursors);
        if (!value.isObject())
            return false;
        QJsonObject cursors = value.toObject();
        cursors.remove(key);
        o.insert(kMamCursors, cursors); // written even when there was no such member
        return true;
    });
    co_await write;
}

} // namespace

QCoro::Task<> ChatDatabase::deleteChat(QString jid)
{
    const QString bare = bareJid(jid);
    SideFile file = side_;
    auto txn = writeTxn([bare](SqliteDb &db) {
        MessageTable::deleteChat(db, bare);
        if (const auto session = SessionTable::byJid(db, bare))
            SessionTable::remove(db, session->id);
    });
    co_await txn;
    QCoro::Task<> removing = removeCursor(file, bare);
    // The side file is not guarded by close: the cursor goes even when the store is closing.
    co_await std::move(removing);
}

QCoro::Task<> ChatDatabase::pruneTombstonedSessions()
{
    const QSet<QString> marked = side_.deletedConversationPeers();
    if (marked.isEmpty())
        co_return;
    auto txn = writeTxn([marked](SqliteDb &db) {
        for (const QString &jid : marked) {
            if (const auto session = SessionTable::byJid(db, jid))
                SessionTable::remove(db, session->id);
        }
    });
    co_await txn;
}

QCoro::Task<MamCursor> ChatDatabase::getMamCursor(QString jid)
{
    const QJsonValue cursors = side_.read().value(kMamCursors);
    const QJsonValue entry = cursors.toObject().value(bareJid(jid));
    if (!cursors.isObject() || !entry.isObject())
        co_return MamCursor();
    co_return MamCursor::fromJson(entry.toObject());
}

QCoro::Task<> ChatDatabase::setMamCursor(QString jid, MamCursor cursor)
{
    const QString key = bareJid(jid);
    const QJsonObject json = cursor.toJson();
    SideFile file = side_;
    auto write = file.update([key, json](QJsonObject &o) {
        QJsonObject cursors = o.value(kMamCursors).toObject(); // a non-object starts afresh
        cursors.insert(key, json);
        o.insert(kMamCursors, cursors);
        return true;
    });
    co_await write;
}

QCoro::Task<> ChatDatabase::clearMamCursor(QString jid)
{
    QCoro::Task<> removing = removeCursor(side_, bareJid(jid));
    co_await std::move(removing);
}

} // namespace varnel
