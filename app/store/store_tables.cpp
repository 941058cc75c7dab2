/*
 * Maps messages, conversations and link previews between C++ records and SQLite rows. A table's
 * column list, its reader and its binding code share one column order, and the statements made
 * from that list depend on it: a column added in one place has to be added at the same position in
 * the others. The put functions write a whole record and store the row id in it when SQLite
 * assigned one; a few narrow updates touch single columns, so newer values in the rest of the row
 * survive. Messages of a chat are ordered by timestamp, with arrivalSeq deciding between equal
 * times, and paging relies on that pair. Text search narrows the rows by a trigram index where it
 * can and lets icontains on the stored text decide.
 */
#include "varnel/store/store_tables.h"

#include "varnel/store/sqlite_db.h"
#include "varnel/store/store_tables_p.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <functional>
#include <string>

namespace varnel {

// The list becomes one compact JSON array, so that it fits a single text column: a and b are
// stored as ["a","b"]. An empty list is written as [], the form decodeTextList recognises without
// parsing.
QString encodeTextList(const QStringList &list)
{
    if (list.isEmpty())
        return QStringLiteral("[]");
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

QStringList decodeTextList(const QString &json)
{
    // Most of the work is saved here for rows without entries: neither an empty column nor []
    // reaches the JSON parser.
    if (json.isEmpty() || json == QLatin1String("[]"))
        return {};
    QStringList list;
    // Text that does not parse, or whose top level is not an array, yields an empty array, so
    // damaged content reads as an empty list and not as an error.
    const QJsonArray array = QJsonDocument::fromJson(json.toUtf8()).array();
    for (const QJsonValue &v : array) {
        // Elements that are not strings are dropped, so ["a",1,"b"] comes back as two entries, and
        // positions in the result can differ from those in the stored array.
        if (v.isString())
            list.append(v.toString());
    }
    return list;
}

namespace {

// The order of the first list is a contract: readMessage takes the values by position after the
// id, and bindMessage binds them in the same order from parameter 2 on. arrivalSeq stands in a
// list of its own because bindMessage does not bind it; put adds it for an insert alone.
const TableSql &messageSql()
{
    static const TableSql sql("ChatMessage",
                              {"chatJid",
                               "localId",
                               "stanzaId",
                               "fromJid",
                               "toJid",
                               "body",
                               "timestamp",
                               "serverTimestamp",
                               "isRead",
                               "isOutgoing",
                               "pushPreview",
                               "deliveryStatus",
                               "attachmentUrl",
                               "attachmentMime",
                               "attachmentWidth",
                               "attachmentHeight",
                               "attachmentKey",
                               "attachmentNonce",
                               "attachmentSha256",
                               "attachmentName",
                               "attachmentSize",
                               "wireFormat",
                               "senderDeviceId",
                               "decryptState",
                               "mamId",
                               "replyToLocalId",
                               "replyToStanzaId",
                               "isEdited",
                               "isRetracted",
                               "editedAt",
                               "forwardFromName",
                               "forwardFromChat",
                               "forwardBody",
                               "forwardPayloadXml",
                               "callOutcome",
                               "callDirection",
                               "callDurationSeconds",
                               "reactionsRaw",
                               "placeSettled",
                               "reactionStamps"},
                              {"arrivalSeq"});
    return sql;
}

// Reads by a running position, so the order of the lines is what ties a value to its field;
// swapping two of them mixes up columns without any error. The id comes first and arrivalSeq last,
// after the forty listed columns. The query must already stand on a row.
ChatMessage readMessage(const SqliteQuery &q)
{
    ChatMessage m;
    int c = 0;
    m.id = q.int64(c++);
    m.chatJid = q.text(c++);
    m.localId = q.text(c++);
    m.stanzaId = q.optText(c++);
    m.fromJid = q.text(c++);
    m.toJid = q.text(c++);
    m.body = q.text(c++);
    m.timestamp = q.int64(c++);
    m.serverTimestamp = q.optInt64(c++);
    m.isRead = q.boolean(c++);
    m.isOutgoing = q.boolean(c++);
    m.pushPreview = q.boolean(c++);
    m.deliveryStatus = int(q.int64(c++));
    m.attachment.url = q.optText(c++);
    m.attachment.mime = q.optText(c++);
    m.attachment.width = q.optInt64(c++);
    m.attachment.height = q.optInt64(c++);
    m.attachment.key = q.optText(c++);
    m.attachment.nonce = q.optText(c++);
    m.attachment.sha256 = q.optText(c++);
    m.attachment.name = q.optText(c++);
    m.attachment.size = q.optInt64(c++);
    m.wireFormat = q.text(c++);
    m.senderDeviceId = q.optInt64(c++);
    m.decryptState = q.text(c++);
    m.mamId = q.optText(c++);
    m.replyToLocalId = q.optText(c++);
    m.replyToStanzaId = q.optText(c++);
    m.isEdited = q.boolean(c++);
    m.isRetracted = q.boolean(c++);
    m.editedAt = q.optInt64(c++);
    m.forwardFromName = q.optText(c++);
    m.forwardFromChat = q.optText(c++);
    m.forwardBody = q.optText(c++);
    m.forwardPayloadXml = q.optText(c++);
    m.callOutcome = q.optText(c++);
    m.callDirection = q.optText(c++);
    m.callDurationSeconds = q.optInt64(c++);
    m.reactionsRaw = decodeTextList(q.text(c++));
    m.placeSettled = q.boolean(c++);
    m.reactionStamps = decodeTextList(q.text(c++));
    m.arrivalSeq = q.int64(c++);
    return m;
}

// Serves both the update and the insert in put, so the two statements must number their parameters
// alike, with the id as ?1. It leaves arrivalSeq out, which is why an update cannot change the
// sequence a row was stored with.
void bindMessage(SqliteQuery &q, const ChatMessage &m)
{
    int p = 1;
    // A record that was not stored yet has no positive id. It is bound as null so that SQLite
    // assigns the row id, which put then reads back.
    if (m.id > 0)
        q.bind(p++, m.id);
    else
        q.bindNull(p++);
    q.bind(p++, m.chatJid);
    q.bind(p++, m.localId);
    q.bind(p++, m.stanzaId);
    q.bind(p++, m.fromJid);
    q.bind(p++, m.toJid);
    q.bind(p++, m.body);
    q.bind(p++, m.timestamp);
    q.bind(p++, m.serverTimestamp);
    q.bind(p++, m.isRead);
    q.bind(p++, m.isOutgoing);
    q.bind(p++, m.pushPreview);
    q.bind(p++, m.deliveryStatus);
    q.bind(p++, m.attachment.url);
    q.bind(p++, m.attachment.mime);
    q.bind(p++, m.attachment.width);
    q.bind(p++, m.attachment.height);
    q.bind(p++, m.attachment.key);
    q.bind(p++, m.attachment.nonce);
    q.bind(p++, m.attachment.sha256);
    q.bind(p++, m.attachment.name);
    q.bind(p++, m.attachment.size);
    q.bind(p++, m.wireFormat);
    q.bind(p++, m.senderDeviceId);
    q.bind(p++, m.decryptState);
    q.bind(p++, m.mamId);
    q.bind(p++, m.replyToLocalId);
    q.bind(p++, m.replyToStanzaId);
    q.bind(p++, m.isEdited);
    q.bind(p++, m.isRetracted);
    q.bind(p++, m.editedAt);
    q.bind(p++, m.forwardFromName);
    q.bind(p++, m.forwardFromChat);
    q.bind(p++, m.forwardBody);
    q.bind(p++, m.forwardPayloadXml);
    q.bind(p++, m.callOutcome);
    q.bind(p++, m.callDirection);
    q.bind(p++, m.callDurationSeconds);
    q.bind(p++, encodeTextList(m.reactionsRaw));
    q.bind(p++, m.placeSettled);
    q.bind(p++, encodeTextList(m.reactionStamps));
}

} // namespace

// ---- messages ---------------------------------------------------------------------------------

namespace MessageTable {

// A record with an id is tried as an update first and inserted when no such row exists; one
// without an id goes straight to the insert. Both references are written to: an insert may fill in
// message.id and message.arrivalSeq and take a number from the counter, while a successful update
// leaves all three alone.
void put(SqliteDb &db, ChatMessage &message, ArrivalCounter &arrivals)
{
    // Plain statements: a conflict clause would make SQLite keep a statement journal for every
    // row. An update keeps the index entries that did not change, where a REPLACE would delete
    // and re-insert the row. The arrival sequence is written once, with the row.
    if (message.id > 0) {
        auto q = db.query(messageSql().updateOnly);
        bindMessage(q, message);
        q.exec();
        // SQLite counts a matched row as changed even if its values stay the same, so zero means
        // that no row has this id. The record is then inserted below under the id it already
        // carries.
        if (db.changes() > 0)
            return;
    }
    // Zero stands for a sequence not yet given. One that is already set is kept, so a row can be
    // stored under a place decided earlier without using up a number.
    if (message.arrivalSeq == 0)
        message.arrivalSeq = arrivals.next();
    auto q = db.query(messageSql().insertNew);
    bindMessage(q, message);
    // bindMessage fills parameters 1 to 41, the id and the forty listed columns, so the sequence
    // goes into number 42. columnCount therefore has to count the id too.
    q.bind(messageSql().columnCount + 1, message.arrivalSeq);
    q.exec();
    // Must directly follow the insert, as another insert on this connection would replace the
    // value. A record that came with its own id keeps it.
    if (message.id <= 0)
        message.id = db.lastInsertRowId();
}

// The update in put does not touch the sequence, so moving a stored row to another place among
// messages of the same time takes this separate statement. An id that is not there changes
// nothing.
void setArrivalSeq(SqliteDb &db, qint64 id, qint64 arrivalSeq)
{
    auto q = db.query("UPDATE ChatMessage SET arrivalSeq = ?2 WHERE id = ?1");
    q.bind(1, id).bind(2, arrivalSeq);
    q.exec();
}

// The bounds span both tables, ChatMessage and InboundCiphertext. An empty table counts as 0,
// because SQLite's two-argument MIN and MAX give null as soon as one argument is null. Messages
// from -4 to 9 with no ciphertexts give -4 and 9; messages from 5 to 9 alone give 0 and 9.
// Ciphertexts with sequence 0 are left out of the minimum.
ArrivalSeqRange arrivalSeqRange(SqliteDb &db)
{
    auto q = db.query("SELECT MIN(COALESCE((SELECT MIN(arrivalSeq) FROM ChatMessage), 0), "
                      "COALESCE((SELECT MIN(arrivalSeq) FROM InboundCiphertext WHERE arrivalSeq != 0), 0)), "
                      "MAX(COALESCE((SELECT MAX(arrivalSeq) FROM ChatMessage), 0), "
                      "COALESCE((SELECT MAX(arrivalSeq) FROM InboundCiphertext), 0))");
    if (!q.next())
        return {};
    return {q.int64(0), q.int64(1)};
}

// Answers which of the given ids are already stored, as a local id or as a stanza id and in
// whatever chat. The result holds the matching ids themselves, so a message stored with two
// different ids shows up only under those that were asked for.
QSet<QString> idsCarried(SqliteDb &db, const QStringList &ids)
{
    QSet<QString> carried;
    if (ids.isEmpty())
        return carried;
    // The ids go in as one bound JSON array: one statement, one probe of each id index per id.
    static const std::string sql =
        "SELECT localId FROM ChatMessage WHERE localId IN (SELECT value FROM json_each(?1)) "
        "UNION SELECT stanzaId FROM ChatMessage WHERE stanzaId IN (SELECT value FROM json_each(?1))";
    auto q = db.query(sql);
    q.bind(1, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact)));
    while (q.next())
        carried.insert(q.text(0));
    return carried;
}

// Works in two steps: probe both id columns for row ids, then read the hits in full and keep those
// of the chat. The rows come back in ascending row id. With both ids empty nothing can match and
// the list is empty.
QList<ChatMessage> byEitherIdInChat(SqliteDb &db, const QString &chatJid, const QString &localId,
                                    const std::optional<QString> &stanzaId)
{
    const QString stanza = stanzaId.value_or(QString());
    // Most messages are new: two probes of the id indexes (they hold the row id, so the table is
    // not touched) answer that. Only rows that carry one of the ids are read in full.
    // Four equality probes: an IN list or a plain UNION would build a temporary table each time.
    static const std::string probeSql = "SELECT id FROM ChatMessage WHERE localId = ?1 "
                                        "UNION ALL SELECT id FROM ChatMessage WHERE localId = ?2 "
                                        "UNION ALL SELECT id FROM ChatMessage WHERE stanzaId = ?1 "
                                        "UNION ALL SELECT id FROM ChatMessage WHERE stanzaId = ?2";
    QList<qint64> ids;
    {
        // The inner block ends the probe's statement before the rows are read below.
        auto q = db.query(probeSql);
        // A comparison with null is never true in SQL, so binding null switches the probes of this
        // parameter off. An empty string would instead match rows whose id is stored as empty
        // text.
        if (localId.isEmpty())
            q.bindNull(1);
        else
            q.bind(1, localId);
        // The encrypted road's messages carry their one id as both: two probes find them all.
        if (stanza.isEmpty() || stanza == localId)
            q.bindNull(2);
        else
            q.bind(2, stanza);
        while (q.next())
            ids.append(q.int64(0));
    }
    if (ids.isEmpty())
        return {};
    // A row carrying the ids in both columns is reported by two probes. std::unique removes
    // neighbours only, hence the sort before it: 7, 3, 7 becomes 3, 7 and no message is returned
    // twice.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    static const std::string rowSql = messageSql().select + "WHERE id = ?1";
    QList<ChatMessage> rows;
    for (qint64 id : ids) {
        auto row = selectFirst<ChatMessage>(db, rowSql, readMessage, [&](SqliteQuery &q) { q.bind(1, id); });
        // The probes look across chats, since the id indexes know nothing of the chat; a row of
        // another chat with the same id is dropped here.
        if (row && row->chatJid == chatJid)
            rows.append(std::move(*row));
    }
    return rows;
}

// Finds the same row as newestVisible but reads only what a preview line needs. The other fields,
// the id among them, are not filled in, so the result must not be given to put, which writes the
// whole record.
std::optional<ChatMessage> newestVisiblePreview(SqliteDb &db, const QString &chatJid)
{
    static const std::string sql =
        "SELECT timestamp, body, attachmentUrl, attachmentMime, isOutgoing, forwardFromName, reactionsRaw, localId "
        "FROM ChatMessage WHERE chatJid = ?1 AND isRetracted = 0 ORDER BY timestamp DESC, arrivalSeq DESC LIMIT 1";
    auto q = db.query(sql);
    q.bind(1, chatJid);
    if (!q.next())
        return std::nullopt;
    ChatMessage m;
    m.chatJid = chatJid;
    // The numbers follow the column list of the statement above, not that of messageSql, so
    // readMessage cannot be used here.
    m.timestamp = q.int64(0);
    m.body = q.text(1);
    m.attachment.url = q.optText(2);
    m.attachment.mime = q.optText(3);
    m.isOutgoing = q.boolean(4);
    m.forwardFromName = q.optText(5);
    m.reactionsRaw = decodeTextList(q.text(6));
    m.localId = q.text(7);
    return m;
}

// Searches across all chats. Should several rows carry the id, the one with the lowest row id is
// returned, so repeated calls agree.
std::optional<ChatMessage> firstByLocalId(SqliteDb &db, const QString &localId)
{
    static const std::string sql = messageSql().select + "WHERE localId = ?1 ORDER BY id LIMIT 1";
    return selectFirst<ChatMessage>(db, sql, readMessage, [&](SqliteQuery &q) { q.bind(1, localId); });
}

// The counterpart of firstByLocalId for the other id column, again across chats and with the
// lowest row id winning.
std::optional<ChatMessage> firstByStanzaId(SqliteDb &db, const QString &stanzaId)
{
    static const std::string sql = messageSql().select + "WHERE stanzaId = ?1 ORDER BY id LIMIT 1";
    return selectFirst<ChatMessage>(db, sql, readMessage, [&](SqliteQuery &q) { q.bind(1, stanzaId); });
}

// Retracted messages are passed over, so a chat that holds nothing else gives an empty result. Of
// two messages with the same timestamp the one with the higher arrivalSeq counts as newer.
std::optional<ChatMessage> newestVisible(SqliteDb &db, const QString &chatJid)
{
    static const std::string sql =
        messageSql().select + "WHERE chatJid = ?1 AND isRetracted = 0 ORDER BY timestamp DESC, arrivalSeq DESC LIMIT 1";
    return selectFirst<ChatMessage>(db, sql, readMessage, [&](SqliteQuery &q) { q.bind(1, chatJid); });
}

// Retracted rows count too: this can be true for a chat in which newestVisible finds nothing.
// LIMIT 1 stops at the first row instead of counting the chat.
bool chatHasMessages(SqliteDb &db, const QString &chatJid)
{
    auto q = db.query("SELECT 1 FROM ChatMessage WHERE chatJid = ?1 LIMIT 1");
    q.bind(1, chatJid);
    return q.next();
}

// The page comes newest first, and its last row can serve as the starting point for
// visibleOlderThan. SQLite reads a negative LIMIT as no limit, so a limit below zero returns the
// whole chat.
QList<ChatMessage> newestVisiblePage(SqliteDb &db, const QString &chatJid, int limit)
{
    static const std::string sql =
        messageSql().select +
        "WHERE chatJid = ?1 AND isRetracted = 0 ORDER BY timestamp DESC, arrivalSeq DESC LIMIT ?2";
    return selectAll<ChatMessage>(db, sql, readMessage, [&](SqliteQuery &q) { q.bind(1, chatJid).bind(2, limit); });
}

// Uses the same condition as unreadIncoming without a time bound, so the number agrees with that
// list. Retracted rows are not filtered out in either.
qint64 countUnreadIncoming(SqliteDb &db, const QString &chatJid)
{
    auto q = db.query("SELECT COUNT(*) FROM ChatMessage WHERE chatJid = ?1 AND isOutgoing = 0 AND isRead = 0");
    q.bind(1, chatJid);
    return q.next() ? q.int64(0) : 0;
}

// Removes the messages only; the ChatSession row of the chat stays until SessionTable::remove is
// called for it.
void deleteChat(SqliteDb &db, const QString &chatJid)
{
    auto q = db.query("DELETE FROM ChatMessage WHERE chatJid = ?1");
    q.bind(1, chatJid);
    q.exec();
}

// ---- message queries ----------------------------------------------------------------------------

namespace {

// The display order of a chat, shared so that the reads agree on it. The leading space lets it be
// appended directly to a condition. The pair of keys must stay the one that visibleOlderThan and
// visibleNewerThan compare, or pages would overlap or leave gaps.
const std::string &visibleDesc()
{
    static const std::string order = " ORDER BY timestamp DESC, arrivalSeq DESC";
    return order;
}

// Ties a message query to readMessage, so the statement has to start with the select of
// messageSql; any other column list would be read into the wrong fields.
QList<ChatMessage> selectMessages(SqliteDb &db, const std::string &sql, const std::function<void(SqliteQuery &)> &bind)
{
    return selectAll<ChatMessage>(db, sql, readMessage, bind);
}

// No row and a null in the first column both give an empty result, so callers can tell a missing
// value from a real 0. The callers that count turn the empty case into 0 themselves.
std::optional<qint64> firstInt(SqliteDb &db, std::string_view sql, const std::function<void(SqliteQuery &)> &bind)
{
    auto q = db.query(sql);
    bind(q);
    if (!q.next() || q.isNull(0))
        return std::nullopt;
    return q.int64(0);
}

} // namespace

// The bound is exclusive, and the limit keeps the rows nearest to it, newest first. Messages with
// exactly the time beforeMs are all left out; where a page may end in the middle of such a group,
// visibleOlderThan is the one that continues correctly.
QList<ChatMessage> visibleBefore(SqliteDb &db, const QString &chatJid, qint64 beforeMs, int limit)
{
    static const std::string sql =
        messageSql().select + "WHERE chatJid = ?1 AND isRetracted = 0 AND timestamp < ?2" + visibleDesc() + " LIMIT ?3";
    return selectMessages(db, sql, [&](SqliteQuery &q) { q.bind(1, chatJid).bind(2, beforeMs).bind(3, limit); });
}

// Both ends are exclusive: 1000 and 2000 give the messages from 1001 to 1999. There is no limit,
// so the size of the result depends on the span alone.
QList<ChatMessage> visibleBetween(SqliteDb &db, const QString &chatJid, qint64 afterMs, qint64 beforeMs)
{
    static const std::string sql = messageSql().select +
                                   "WHERE chatJid = ?1 AND isRetracted = 0 AND timestamp > ?2 AND timestamp < ?3" +
                                   visibleDesc();
    return selectMessages(db, sql, [&](SqliteQuery &q) { q.bind(1, chatJid).bind(2, afterMs).bind(3, beforeMs); });
}

// Runs upwards in time so that the limit keeps the messages directly after afterMs. The result
// stays oldest first, unlike that of visibleNewerThan, which is turned round.
QList<ChatMessage> visibleAfterAsc(SqliteDb &db, const QString &chatJid, qint64 afterMs, int limit)
{
    static const std::string sql = messageSql().select + "WHERE chatJid = ?1 AND isRetracted = 0 AND timestamp > ?2 "
                                                         "ORDER BY timestamp ASC, arrivalSeq ASC LIMIT ?3";
    return selectMessages(db, sql, [&](SqliteQuery &q) { q.bind(1, chatJid).bind(2, afterMs).bind(3, limit); });
}

// Compares time and sequence as one pair, so a page can break inside a group of equal timestamps.
// From (1000, 7) it goes on with (1000, 6) and (999, 50), but repeats neither (1000, 7) nor takes
// (1000, 8). The caller passes both values of the last row it holds.
QList<ChatMessage> visibleOlderThan(SqliteDb &db, const QString &chatJid, qint64 ts, qint64 arrivalSeq, int limit)
{
    static const std::string sql = messageSql().select +
                                   "WHERE chatJid = ?1 AND isRetracted = 0 AND (timestamp, arrivalSeq) < (?2, ?3)" +
                                   visibleDesc() + " LIMIT ?4";
    return selectMessages(db, sql,
                          [&](SqliteQuery &q) { q.bind(1, chatJid).bind(2, ts).bind(3, arrivalSeq).bind(4, limit); });
}

// The mirror image of visibleOlderThan: the pair has to be greater than the given one. The rows
// must be selected in ascending order, since a descending select with a limit would return the
// chat's newest rows and leave a gap after the starting point.
QList<ChatMessage> visibleNewerThan(SqliteDb &db, const QString &chatJid, qint64 ts, qint64 arrivalSeq, int limit)
{
    static const std::string sql = messageSql().select +
                                   "WHERE chatJid = ?1 AND isRetracted = 0 AND (timestamp, arrivalSeq) > (?2, ?3) "
                                   "ORDER BY timestamp ASC, arrivalSeq ASC LIMIT ?4";
    QList<ChatMessage> rows = selectMessages(
        db, sql, [&](SqliteQuery &q) { q.bind(1, chatJid).bind(2, ts).bind(3, arrivalSeq).bind(4, limit); });
    // Back to the display order, newest first. With messages at 1001, 1002 and 1003 after the
    // starting point and a limit of 2, the query takes 1001 and 1002, and the caller gets 1002,
    // 1001.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// All rows here share one timestamp, and they come in row id order rather than by arrivalSeq, so
// their order can differ from the one the chat is shown in.
QList<ChatMessage> visibleAt(SqliteDb &db, const QString &chatJid, qint64 atMs, int limit)
{
    static const std::string sql =
        messageSql().select + "WHERE chatJid = ?1 AND isRetracted = 0 AND timestamp = ?2 ORDER BY id LIMIT ?3";
    return selectMessages(db, sql, [&](SqliteQuery &q) { q.bind(1, chatJid).bind(2, atMs).bind(3, limit); });
}

namespace {

// The needle as a query of the trigram index: trigrams of the folded needle that cover every
// code point of it (side by side, the last one flush with the end), all of which a row must hold.
// Each trigram asked costs a look into every segment of the index, and the ones left out would
// narrow little more. None when the needle is too short for one (fewer than three code points).
std::optional<QString> trigramQuery(const QString &needle)
{
    // Code points are counted after folding, because the trigrams are cut from the folded text.
    const QString folded = searchFolded(needle);
    QList<qsizetype> starts; // where each code point begins, and the end
    for (qsizetype i = 0; i < folded.size(); ++i) {
        // QString holds UTF-16, where a character beyond the basic plane takes two units. The
        // second half of such a pair starts nothing new, so a letter followed by an emoji has size
        // 3 but starts at 0 and 1. A surrogate without its partner counts as a code point of its
        // own.
        if (!folded[i].isLowSurrogate() || i == 0 || !folded[i - 1].isHighSurrogate())
            starts.append(i);
    }
    const qsizetype codePoints = starts.size();
    if (codePoints < 3)
        return std::nullopt;
    // The end is added after counting, so that add can look up starts[first + 3] for the last
    // trigram as well.
    starts.append(folded.size());
    QStringList trigrams;
    auto add = [&](qsizetype first) {
        QString trigram = folded.mid(starts[first], starts[first + 3] - starts[first]);
        // Quoted, every character stands for itself; a quote is written twice.
        trigram.replace(QLatin1Char('"'), QLatin1String("\"\""));
        trigram = QLatin1Char('"') + trigram + QLatin1Char('"');
        // A repeated trigram would cost another lookup and exclude no further row: aaaaaa asks for
        // aaa once.
        if (!trigrams.contains(trigram))
            trigrams.append(trigram);
    };
    // Steps of three put the trigrams side by side. Six code points, abcdef, give abc and def.
    for (qsizetype first = 0; first + 3 <= codePoints; first += 3)
        add(first);
    // The remainder is covered by one more trigram that ends with the needle and overlaps the one
    // before: hello gives hel and then, from position 2, llo. The check for three code points
    // above keeps this start from being negative.
    if (codePoints % 3 != 0)
        add(codePoints - 3);
    // Quoted strings separated by a space are joined by an implicit AND in a MATCH expression, so
    // a row has to hold all the trigrams, though not necessarily next to each other.
    return trigrams.join(QLatin1Char(' '));
}

// The candidate rows of a search: those the index names, and those not folded yet. The index
// does not tell the fields apart; icontains on the stored text decides.
constexpr const char *kIndexCandidates = "id IN (SELECT rowid FROM ChatMessageText WHERE ChatMessageText MATCH ?2 "
                                         "UNION ALL SELECT id FROM ChatMessageTextStale)";

// Past this many candidates from the index, reading the chat newest first finds its hits sooner
// than fetching and sorting every candidate: a word that many messages hold is found within the
// chat's newest rows.
constexpr qint64 kMaxIndexCandidates = 20000;

// Counts the candidates over all chats, as the index does not know the chat. The count ends at one
// more than kMaxIndexCandidates: 20001 already says that there are too many, and a common word
// does not have to be counted to its end.
qint64 indexCandidates(SqliteDb &db, const QString &query)
{
    static const char *sql = "SELECT COUNT(*) FROM (SELECT rowid FROM ChatMessageText WHERE ChatMessageText MATCH ?1 "
                             "UNION ALL SELECT id FROM ChatMessageTextStale LIMIT ?2)";
    auto q = db.query(sql);
    q.bind(1, query).bind(2, kMaxIndexCandidates + 1);
    return q.next() ? q.int64(0) : 0;
}

} // namespace

// Chooses between two statements that apply the same icontains test, so a row that merely shares
// trigrams with the needle falls out. The index is used when the caller asked for it, the needle
// is long enough for a trigram and the candidates are few enough; otherwise the chat is read
// newest first until the limit is reached.
QList<ChatMessage> visibleContaining(SqliteDb &db, const QString &chatJid, const QString &needle, int limit,
                                     TextLookup lookup)
{
    // One pass over either field, in the chat's own order, so hits of the same time keep the
    // order the chat shows them in.
    static const std::string scanSql = messageSql().select +
                                       "WHERE chatJid = ?1 AND isRetracted = 0 AND "
                                       "(icontains(body, ?2) OR icontains(forwardBody, ?2))" +
                                       visibleDesc() + " LIMIT ?3";
    // The index's candidates by their row ids; the chat's condition is kept off the indexes (the
    // unary plus), or SQLite would walk the chat-order index through every row of the chat.
    static const std::string indexedSql = messageSql().select + "WHERE " + kIndexCandidates +
                                          " AND +chatJid = ?1 AND +isRetracted = 0 AND "
                                          "(icontains(body, ?3) OR icontains(forwardBody, ?3))" +
                                          visibleDesc() + " LIMIT ?4";
    // An empty value stands for the scan, whether the caller did not want the index or the needle
    // is too short for it.
    const std::optional<QString> query =
        lookup == TextLookup::Indexed ? trigramQuery(needle) : std::optional<QString>();
    if (query && indexCandidates(db, *query) <= kMaxIndexCandidates) {
        // The parameters are numbered differently from the scan: kIndexCandidates uses ?2 for the
        // MATCH expression, so the needle moves to ?3 and the limit to ?4.
        return selectMessages(
            db, indexedSql, [&](SqliteQuery &q) { q.bind(1, chatJid).bind(2, *query).bind(3, needle).bind(4, limit); });
    }
    return selectMessages(db, scanSql, [&](SqliteQuery &q) { q.bind(1, chatJid).bind(2, needle).bind(3, limit); });
}

// Searches all chats and returns those with a hit once each. They are ranked by the position in
// fields of the first field that matches, and within one field by the row id of the hit. With Body
// before ForwardBody, a chat found by its body precedes one found only by a forwarded text, even
// if the latter's row is older.
QStringList chatsContaining(SqliteDb &db, const QString &needle, const QList<TextField> &fields, TextLookup lookup)
{
    // One pass for every field: the index is asked once. Each row says which fields hold the
    // needle (icontains runs on the candidates only).
    static const char *scanSql = "SELECT chatJid, icontains(body, ?1), icontains(forwardBody, ?1), "
                                 "icontains(attachmentUrl, ?1) FROM ChatMessage WHERE isRetracted = 0 AND "
                                 "(icontains(body, ?1) OR icontains(forwardBody, ?1) OR icontains(attachmentUrl, ?1)) "
                                 "ORDER BY id";
    // The needle is ?1 and the MATCH expression ?2, as kIndexCandidates expects. The condition
    // does not repeat icontains: a candidate without a real hit comes back with zeros in its three
    // columns and is passed over by the loop below.
    static const std::string indexedSql = std::string("SELECT chatJid, icontains(body, ?1), icontains(forwardBody, "
                                                      "?1), icontains(attachmentUrl, ?1) FROM ChatMessage WHERE ") +
                                          kIndexCandidates + " AND isRetracted = 0 ORDER BY id";
    const std::optional<QString> query =
        lookup == TextLookup::Indexed ? trigramQuery(needle) : std::optional<QString>();
    // Both statements are static, so the views stay valid. A usable trigram query is enough for
    // the index here; the number of candidates is not checked as it is in visibleContaining.
    auto q = db.query(query ? std::string_view(indexedSql) : std::string_view(scanSql));
    q.bind(1, needle);
    if (query)
        q.bind(2, *query);
    // Column 0 is the chat, so the fields start at 1, in the order both statements select them.
    // Whatever is not Body or ForwardBody reads column 3, attachmentUrl; a further TextField value
    // would need its own column and its own case.
    auto columnOf = [](TextField field) {
        return field == TextField::Body ? 1 : field == TextField::ForwardBody ? 2 : 3;
    };
    // A row counts for the first of `fields` that holds the needle: the chats of that field's
    // hits come before those of the next.
    QList<QStringList> byField(fields.size());
    while (q.next()) {
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (q.int64(columnOf(fields[i])) != 0) {
                byField[i].append(q.text(0));
                // Keeps the row in one list only. A row that matches none of the requested fields,
                // such as a scan hit in attachmentUrl when only Body was asked for, ends up in no
                // list.
                break;
            }
        }
    }
    QStringList chats;
    QSet<QString> seen;
    for (const QStringList &list : byField) {
        for (const QString &chat : list) {
            // The first occurrence fixes a chat's place. The lists A, B, A and C, B become A, B,
            // C.
            if (!seen.contains(chat)) {
                seen.insert(chat);
                chats.append(chat);
            }
        }
    }
    return chats;
}

// Empty, and not 0, when the chat has no visible message, so the caller can tell that case from a
// real timestamp.
std::optional<qint64> oldestVisibleTimestamp(SqliteDb &db, const QString &chatJid)
{
    return firstInt(db,
                    "SELECT timestamp FROM ChatMessage WHERE chatJid = ?1 AND isRetracted = 0 "
                    "ORDER BY timestamp ASC, arrivalSeq ASC LIMIT 1",
                    [&](SqliteQuery &q) { q.bind(1, chatJid); });
}

// The bound is inclusive, unlike that of visibleBefore: a message at exactly untilMs is counted.
// Without a bound all visible messages of the chat are counted.
qint64 countVisible(SqliteDb &db, const QString &chatJid, std::optional<qint64> untilMs)
{
    // Two statements instead of one with a null test, so the bounded count keeps a plain range
    // condition on the timestamp.
    if (!untilMs) {
        return firstInt(db, "SELECT COUNT(*) FROM ChatMessage WHERE chatJid = ?1 AND isRetracted = 0",
                        [&](SqliteQuery &q) { q.bind(1, chatJid); })
            .value_or(0);
    }
    // A range of the chat-order index: as cheap as the rows it counts.
    return firstInt(db, "SELECT COUNT(*) FROM ChatMessage WHERE chatJid = ?1 AND isRetracted = 0 AND timestamp <= ?2",
                    [&](SqliteQuery &q) { q.bind(1, chatJid).bind(2, *untilMs); })
        .value_or(0);
}

// Without a chat the condition on it is switched off by the null and the whole table is
// considered. confirmedOnly leaves out rows marked pushPreview. An empty result means that no row
// qualifies.
std::optional<qint64> latestTimestamp(SqliteDb &db, const std::optional<QString> &chatJid, bool confirmedOnly)
{
    // Retracted rows count: the question is how far the stored history reaches.
    static const char *sql = "SELECT timestamp FROM ChatMessage WHERE (?1 IS NULL OR chatJid = ?1) "
                             "AND (?2 = 0 OR pushPreview = 0) ORDER BY timestamp DESC, arrivalSeq DESC LIMIT 1";
    return firstInt(db, sql, [&](SqliteQuery &q) { q.bind(1, chatJid).bind(2, confirmedOnly); });
}

bool hasAny(SqliteDb &db)
{
    auto q = db.query("SELECT 1 FROM ChatMessage LIMIT 1");
    return q.next();
}

// Both ends of the status range are inclusive, so equal values select a single status. The rows
// come in row id order, over all chats.
QList<ChatMessage> outgoingWithStatus(SqliteDb &db, int minStatus, int maxStatus)
{
    static const std::string sql =
        messageSql().select + "WHERE isOutgoing = 1 AND deliveryStatus >= ?1 AND deliveryStatus <= ?2 ORDER BY id";
    return selectMessages(db, sql, [&](SqliteQuery &q) { q.bind(1, minStatus).bind(2, maxStatus); });
}

// The prefix is compared together with the slash, so room also finds room/phone but not rooms.
// substr is used rather than LIKE, in which an underscore or percent sign in the JID would act as
// a wildcard.
bool hasOutboxPendingFor(SqliteDb &db, const QString &bareJid)
{
    // Sending or failed, in the chat or under a full JID of it (as older versions stored); the
    // partial index keeps this to the few pending rows however long the chats are.
    static const char *sql = "SELECT 1 FROM ChatMessage WHERE isOutgoing = 1 AND deliveryStatus IN (0, 3) "
                             "AND (chatJid = ?1 OR substr(chatJid, 1, length(?1) + 1) = ?1 || '/') LIMIT 1";
    return firstInt(db, sql, [&](SqliteQuery &q) { q.bind(1, bareJid); }).has_value();
}

// A row without a stanza id cannot be found by one, so it is recognised by chat and exact text.
// When the same text is waiting twice, the one with the lowest row id is taken.
std::optional<ChatMessage> firstPendingOutgoing(SqliteDb &db, const QString &chatJid, const QString &body)
{
    static const std::string sql = messageSql().select +
                                   "WHERE chatJid = ?1 AND isOutgoing = 1 AND stanzaId IS NULL AND body = ?2 "
                                   "ORDER BY id LIMIT 1";
    return selectFirst<ChatMessage>(db, sql, readMessage, [&](SqliteQuery &q) { q.bind(1, chatJid).bind(2, body); });
}

// Selects the ids only and changes nothing; raiseToDisplayed then does the update for a single id.
// The time bound is inclusive. Status 3, which hasOutboxPendingFor treats as pending, is not below
// 2 and so stays out.
QList<qint64> outgoingReadable(SqliteDb &db, const QString &chatJid, qint64 throughMs)
{
    auto q = db.query("SELECT id FROM ChatMessage WHERE chatJid = ?1 AND isOutgoing = 1 AND deliveryStatus < 2 "
                      "AND timestamp <= ?2 ORDER BY id");
    q.bind(1, chatJid).bind(2, throughMs);
    QList<qint64> ids;
    while (q.next())
        ids.append(q.int64(0));
    return ids;
}

// The status is tested again in the update itself, so a row that has moved on since it was
// selected is never set back. The result is true only if this call made the change: a second call
// for the same id returns false.
bool raiseToDisplayed(SqliteDb &db, qint64 id)
{
    // Only the status column: an edit or reaction stored since the selecting read stays.
    auto q = db.query("UPDATE ChatMessage SET deliveryStatus = 2 WHERE id = ?1 AND deliveryStatus < 2");
    q.bind(1, id);
    q.exec();
    return db.changes() > 0;
}

// The ids go in as one bound JSON array, as in idsCarried. The chat's condition is kept off the
// indexes (the unary plus): SQLite would otherwise walk the chat-order index through every row of
// the chat, where the local-id index finds the few rows asked for.
const char *const kOutgoingStatusesSql = "SELECT localId, deliveryStatus FROM ChatMessage WHERE localId IN "
                                         "(SELECT value FROM json_each(?2)) AND +chatJid = ?1 AND isOutgoing = 1";
// Only the condition is held here; alteredAmong puts the select of messageSql in front, which
// gives the columns readMessage expects.
const char *const kAlteredAmongWhere = "WHERE localId IN (SELECT value FROM json_each(?2)) AND +chatJid = ?1 "
                                       "AND (isRetracted = 1 OR isEdited = 1) ORDER BY id";

// An id without an outgoing message in this chat has no entry in the result. Test with contains,
// because value returns 0 for a missing key, which is also a stored status.
QHash<QString, int> outgoingStatuses(SqliteDb &db, const QString &chatJid, const QStringList &localIds)
{
    QHash<QString, int> statuses;
    if (localIds.isEmpty())
        return statuses;
    auto q = db.query(kOutgoingStatusesSql);
    q.bind(1, chatJid);
    q.bind(2, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(localIds)).toJson(QJsonDocument::Compact)));
    while (q.next())
        statuses.insert(q.text(0), int(q.int64(1)));
    return statuses;
}

// Returns the retracted messages along with the edited ones, where the visible reads leave
// retracted rows out. Ids whose messages are unaltered, or not stored in this chat, are simply
// missing from the result.
QList<ChatMessage> alteredAmong(SqliteDb &db, const QString &chatJid, const QStringList &localIds)
{
    if (localIds.isEmpty())
        return {};
    static const std::string sql = messageSql().select + kAlteredAmongWhere;
    const QString ids =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(localIds)).toJson(QJsonDocument::Compact));
    return selectMessages(db, sql, [&](SqliteQuery &q) { q.bind(1, chatJid).bind(2, ids); });
}

// Puts local and stanza ids into one set, across all chats, so a message can be looked up by
// whichever of the two the caller has.
QSet<QString> outgoingIdsAtOrAbove(SqliteDb &db, int level)
{
    auto q = db.query("SELECT localId, stanzaId FROM ChatMessage WHERE isOutgoing = 1 AND deliveryStatus >= ?1");
    q.bind(1, level);
    QSet<QString> ids;
    while (q.next()) {
        ids.insert(q.text(0));
        const QString stanza = q.text(1);
        // A message without a stanza id must not add an empty string, or a lookup with an empty id
        // would succeed.
        if (!stanza.isEmpty())
            ids.insert(stanza);
    }
    return ids;
}

// Without throughMs the null switches the time bound off; with it, messages at exactly that time
// are included. Newest first, and retracted rows are not filtered out.
QList<ChatMessage> unreadIncoming(SqliteDb &db, const QString &chatJid, std::optional<qint64> throughMs)
{
    static const std::string sql = messageSql().select +
                                   "WHERE chatJid = ?1 AND isOutgoing = 0 AND isRead = 0 "
                                   "AND (?2 IS NULL OR timestamp <= ?2)" +
                                   visibleDesc();
    return selectMessages(db, sql, [&](SqliteQuery &q) { q.bind(1, chatJid).bind(2, throughMs); });
}

// Writes the one column and not the whole record, so an edit stored after the message was read is
// kept. Repeating it, or passing an unknown id, does no harm to other rows.
void markRead(SqliteDb &db, qint64 id)
{
    auto q = db.query("UPDATE ChatMessage SET isRead = 1 WHERE id = ?1");
    q.bind(1, id);
    q.exec();
}

// Hands over one message at a time, so the history is never held in memory as a whole. The
// statement is still open while visit runs: if visit changes ChatMessage over the same connection,
// later rows may or may not reflect it. The reference is valid during the call only.
void forEachReadableById(SqliteDb &db, const std::function<void(const ChatMessage &)> &visit)
{
    static const std::string sql = messageSql().select + "WHERE decryptState = 'ok' ORDER BY id";
    auto q = db.query(sql);
    while (q.next())
        visit(readMessage(q));
}

// Has the same condition as forEachReadableById, so it tells beforehand how many messages that
// walk will visit if nothing is written in between.
qint64 countReadable(SqliteDb &db)
{
    return firstInt(db, "SELECT COUNT(*) FROM ChatMessage WHERE decryptState = 'ok'", [](SqliteQuery &) {}).value_or(0);
}

QList<ChatMessage> newestReadable(SqliteDb &db, int limit)
{
    // Newest first with ties in reverse row order, then turned round: the same rows and order as
    // a stable sort of all readable rows by time, cut to the last `limit`.
    static const std::string sql =
        messageSql().select + "WHERE decryptState = 'ok' ORDER BY timestamp DESC, id DESC LIMIT ?1";
    QList<ChatMessage> rows = selectMessages(db, sql, [&](SqliteQuery &q) { q.bind(1, limit); });
    // With ids 1 and 2 at time 5, id 3 at time 4 and a limit of 2, the query gives 2, 1 and this
    // turns it into 1, 2. Dropping the descending id from the query would leave the order of equal
    // times open.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

namespace {

// The id's own index finds the few rows that carry it (ids repeat only across senders); the chat
// and the direction are checked on those rows.
std::optional<ChatMessage> byChatAndId(SqliteDb &db, const std::string &sql, const QString &chatJid, const QString &id,
                                       MessageDirection direction)
{
    // Shared by the two lookups below, whose statements must therefore number the parameters
    // alike: ?1 the chat, ?2 the id, ?3 the direction.
    return selectFirst<ChatMessage>(db, sql, readMessage, [&](SqliteQuery &q) {
        q.bind(1, chatJid).bind(2, id);
        // A null makes the direction test in the statement true for all rows; otherwise isOutgoing
        // is compared with the bound true or false.
        if (direction == MessageDirection::Any)
            q.bindNull(3);
        else
            q.bind(3, direction == MessageDirection::Outgoing);
    });
}

} // namespace

// With MessageDirection::Any a sent and a received message may share the id; the one with the
// lower row id is then returned.
std::optional<ChatMessage> byChatAndLocalId(SqliteDb &db, const QString &chatJid, const QString &localId,
                                            MessageDirection direction)
{
    static const std::string sql =
        messageSql().select +
        "WHERE localId = ?2 AND chatJid = ?1 AND (?3 IS NULL OR isOutgoing = ?3) ORDER BY id LIMIT 1";
    return byChatAndId(db, sql, chatJid, localId, direction);
}

// Needs a statement of its own because a column name cannot be a bound parameter; apart from
// stanzaId it follows byChatAndLocalId.
std::optional<ChatMessage> byChatAndStanzaId(SqliteDb &db, const QString &chatJid, const QString &stanzaId,
                                             MessageDirection direction)
{
    static const std::string sql =
        messageSql().select +
        "WHERE stanzaId = ?2 AND chatJid = ?1 AND (?3 IS NULL OR isOutgoing = ?3) ORDER BY id LIMIT 1";
    return byChatAndId(db, sql, chatJid, stanzaId, direction);
}

} // namespace MessageTable

// ---- conversations ----------------------------------------------------------------------------

namespace {

// The same contract as in messageSql: readSession and bindSession follow this order. There is no
// separately bound column, so the id and the twenty-two names fill parameters 1 to 23.
const TableSql &sessionSql()
{
    static const TableSql sql("ChatSession", {"remoteJid",
                                              "displayName",
                                              "groupSubject",
                                              "avatarUrl",
                                              "lastActivityAt",
                                              "isOnline",
                                              "chatState",
                                              "mood",
                                              "moodText",
                                              "standardId",
                                              "show",
                                              "statusText",
                                              "xstatusId",
                                              "xstatusBirthday",
                                              "xstatusDesc",
                                              "unreadCount",
                                              "isMuted",
                                              "isPinned",
                                              "lastMessage",
                                              "lastMessageFromMe",
                                              "lastMessageForwarded",
                                              "lastMessageReactions"});
    return sql;
}

// Relies on position alone, with the id at 0 and the reactions, stored as JSON text, at the end.
// The query must stand on a row.
ChatSession readSession(const SqliteQuery &q)
{
    ChatSession s;
    int c = 0;
    s.id = q.int64(c++);
    s.remoteJid = q.text(c++);
    s.displayName = q.optText(c++);
    s.groupSubject = q.optText(c++);
    s.avatarUrl = q.optText(c++);
    s.lastActivityAt = q.int64(c++);
    s.isOnline = q.boolean(c++);
    s.chatState = q.optText(c++);
    s.mood = q.optText(c++);
    s.moodText = q.optText(c++);
    s.standardId = q.optText(c++);
    s.show = q.optText(c++);
    s.statusText = q.optText(c++);
    s.xstatusId = q.optText(c++);
    s.xstatusBirthday = q.boolean(c++);
    s.xstatusDesc = q.optText(c++);
    s.unreadCount = q.int64(c++);
    s.isMuted = q.boolean(c++);
    s.isPinned = q.boolean(c++);
    s.lastMessage = q.optText(c++);
    s.lastMessageFromMe = q.boolean(c++);
    s.lastMessageForwarded = q.boolean(c++);
    s.lastMessageReactions = decodeTextList(q.text(c++));
    return s;
}

// Used for the update and the insert alike, both of which take the id as ?1. It binds the whole
// record, so a put from an old copy also writes back its old unread count and flags.
void bindSession(SqliteQuery &q, const ChatSession &s)
{
    int p = 1;
    if (s.id > 0)
        q.bind(p++, s.id);
    else
        q.bindNull(p++);
    q.bind(p++, s.remoteJid);
    q.bind(p++, s.displayName);
    q.bind(p++, s.groupSubject);
    q.bind(p++, s.avatarUrl);
    q.bind(p++, s.lastActivityAt);
    q.bind(p++, s.isOnline);
    q.bind(p++, s.chatState);
    q.bind(p++, s.mood);
    q.bind(p++, s.moodText);
    q.bind(p++, s.standardId);
    q.bind(p++, s.show);
    q.bind(p++, s.statusText);
    q.bind(p++, s.xstatusId);
    q.bind(p++, s.xstatusBirthday);
    q.bind(p++, s.xstatusDesc);
    q.bind(p++, s.unreadCount);
    q.bind(p++, s.isMuted);
    q.bind(p++, s.isPinned);
    q.bind(p++, s.lastMessage);
    q.bind(p++, s.lastMessageFromMe);
    q.bind(p++, s.lastMessageForwarded);
    q.bind(p++, encodeTextList(s.lastMessageReactions));
}

} // namespace

namespace SessionTable {

// Updates by id first and falls back to an insert when the record has no id or its row is gone. A
// record stored for the first time gets its new id written back.
void put(SqliteDb &db, ChatSession &session)
{
    // remoteJid is unique and replacing: a row of the same JID under another id goes away.
    if (session.id > 0) {
        auto q = db.query(sessionSql().updateById);
        bindSession(q, session);
        q.exec();
        if (db.changes() > 0)
            return;
    }
    auto q = db.query(sessionSql().insert);
    bindSession(q, session);
    q.exec();
    if (session.id <= 0)
        session.id = db.lastInsertRowId();
}

// Writes the preview columns only, so the unread count, the muted and pinned flags and the
// presence fields keep what is stored. It needs the id of a stored session; without a matching row
// nothing happens, and no row is created.
void updatePreview(SqliteDb &db, const ChatSession &session)
{
    auto q = db.query("UPDATE ChatSession SET lastActivityAt = ?2, lastMessage = ?3, lastMessageFromMe = ?4, "
                      "lastMessageForwarded = ?5, lastMessageReactions = ?6 WHERE id = ?1");
    q.bind(1, session.id).bind(2, session.lastActivityAt).bind(3, session.lastMessage);
    q.bind(4, session.lastMessageFromMe).bind(5, session.lastMessageForwarded);
    q.bind(6, encodeTextList(session.lastMessageReactions));
    q.exec();
}

// The JID has to match in full: a session stored with a resource part is not found by the JID
// without it.
std::optional<ChatSession> byJid(SqliteDb &db, const QString &remoteJid)
{
    static const std::string sql = sessionSql().select + "WHERE remoteJid = ?1 LIMIT 1";
    return selectFirst<ChatSession>(db, sql, readSession, [&](SqliteQuery &q) { q.bind(1, remoteJid); });
}

// The row id settles equal activity times, so the list does not change its order between calls.
// Pinned sessions get no special place here.
QList<ChatSession> allByActivity(SqliteDb &db)
{
    static const std::string sql = sessionSql().select + "ORDER BY lastActivityAt DESC, id ASC";
    return selectAll<ChatSession>(db, sql, readSession, [](SqliteQuery &) {});
}

QList<ChatSession> allById(SqliteDb &db)
{
    static const std::string sql = sessionSql().select + "ORDER BY id";
    return selectAll<ChatSession>(db, sql, readSession, [](SqliteQuery &) {});
}

// Sessions whose chatState is null match no state, not even an empty one.
QList<ChatSession> withChatState(SqliteDb &db, const QString &state)
{
    static const std::string sql = sessionSql().select + "WHERE chatState = ?1 ORDER BY id";
    return selectAll<ChatSession>(db, sql, readSession, [&](SqliteQuery &q) { q.bind(1, state); });
}

// Picks the sessions whose JID contains a slash, the separator before the resource part. instr
// counts from 1 and gives 0 when nothing is found.
QList<ChatSession> withResourcePart(SqliteDb &db)
{
    static const std::string sql = sessionSql().select + "WHERE instr(remoteJid, '/') > 0 ORDER BY id";
    return selectAll<ChatSession>(db, sql, readSession, [](SqliteQuery &) {});
}

// Deletes the session row alone; the chat's messages are removed separately by
// MessageTable::deleteChat.
void remove(SqliteDb &db, qint64 id)
{
    auto q = db.query("DELETE FROM ChatSession WHERE id = ?1");
    q.bind(1, id);
    q.exec();
}

} // namespace SessionTable

// ---- link previews ----------------------------------------------------------------------------

namespace {

// Six columns after the id. readPreview and LinkPreviewTable::put use fixed numbers for them, so a
// change of order has to be carried over to both.
const TableSql &previewSql()
{
    static const TableSql sql("LinkPreviewCache", {"url", "site", "title", "description", "imageUrl", "fetchedAt"});
    return sql;
}

// Result columns count from 0 while bound parameters count from 1, so the url is column 1 here and
// parameter 2 in put.
LinkPreviewCache readPreview(const SqliteQuery &q)
{
    LinkPreviewCache r;
    r.id = q.int64(0);
    r.url = q.text(1);
    r.site = q.text(2);
    r.title = q.text(3);
    r.description = q.text(4);
    r.imageUrl = q.optText(5);
    r.fetchedAt = q.int64(6);
    return r;
}

} // namespace

namespace LinkPreviewTable {

// Unlike the other two put functions this one tries no update first: the insert statement serves
// new and already stored records. Without an id a null is bound, and the assigned row id is
// written back to the record.
void put(SqliteDb &db, LinkPreviewCache &record)
{
    auto q = db.query(previewSql().insert);
    if (record.id > 0)
        q.bind(1, record.id);
    else
        q.bindNull(1);
    q.bind(2, record.url).bind(3, record.site).bind(4, record.title).bind(5, record.description);
    q.bind(6, record.imageUrl).bind(7, record.fetchedAt);
    q.exec();
    if (record.id <= 0)
        record.id = db.lastInsertRowId();
}

// Compares the stored text exactly, so the same page under a differently written URL is a
// different entry. The age of the entry is not checked; fetchedAt is returned for the caller to
// judge.
std::optional<LinkPreviewCache> byUrl(SqliteDb &db, const QString &url)
{
    static const std::string sql = previewSql().select + "WHERE url = ?1 LIMIT 1";
    return selectFirst<LinkPreviewCache>(db, sql, readPreview, [&](SqliteQuery &q) { q.bind(1, url); });
}

// The cutoff is exclusive, so an entry fetched exactly at cutoffMs is left out. Older entries are
// skipped but stay in the table.
QList<LinkPreviewCache> fetchedAfter(SqliteDb &db, qint64 cutoffMs)
{
    static const std::string sql = previewSql().select + "WHERE fetchedAt > ?1 ORDER BY id";
    return selectAll<LinkPreviewCache>(db, sql, readPreview, [&](SqliteQuery &q) { q.bind(1, cutoffMs); });
}

} // namespace LinkPreviewTable

} // namespace varnel
