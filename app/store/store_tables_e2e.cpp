// Typed access to the encryption records and the inbound ciphertext queue.

#include "varnel/store/sqlite_db.h"
#include "varnel/store/store_tables.h"
#include "varnel/store/store_tables_p.h"

#include <optional>
#include <utility>

namespace varnel {

namespace {

// Date-times are stored as ms since the epoch and read back in local time.
void bindTime(SqliteQuery &q, int index, const std::optional<QDateTime> &time)
{
    // A date-time that is present but invalid is bound as NULL just like an absent one, so it
    // comes back from readTime as nullopt and not as some odd moment.
    if (time && time->isValid())
        q.bind(index, time->toMSecsSinceEpoch());
    else
        q.bindNull(index);
}

// Reverse of bindTime: NULL becomes nullopt, while a stored 0 is a real time, the epoch itself.
// `column` counts from 0 whereas bindTime's `index` counts from 1, so the same field has an index
// one higher when bound than when read.
std::optional<QDateTime> readTime(const SqliteQuery &q, int column)
{
    const auto ms = q.optInt64(column);
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms);
}

// Parameter 1 is the row id in all the bind functions here. Ids that are zero or negative mean
// "not stored yet" and go in as NULL, which lets SQLite choose the id on insert; a positive id is
// passed on as it is.
void bindId(SqliteQuery &q, qint64 id)
{
    if (id > 0)
        q.bind(1, id);
    else
        q.bindNull(1);
}

// Overwrites the row of the record's id (dropping another row that holds its unique key), or
// inserts a new one.
template <typename Record, typename Bind> void putRecord(SqliteDb &db, const TableSql &sql, Record &record, Bind bind)
{
    // A record with an id tries the update first. Only a record without one, or one whose row
    // turns out to be missing, reaches the insert below.
    if (record.id > 0) {
        auto q = db.query(sql.updateById);
        bind(q, record);
        q.exec();
        // The count belongs to the latest statement on this connection, so it has to be read
        // before anything else is run. Zero means no row had this id, for example because it was
        // deleted since the record was read; the record is then inserted under the id it already
        // carries.
        if (db.changes() > 0)
            return;
    }
    auto q = db.query(sql.insert);
    bind(q, record);
    q.exec();
    // Only a record that came without an id takes the one SQLite assigned. With id 0 and a new row
    // 12 the caller's record ends up with id 12, so putting it again overwrites row 12 instead of
    // adding another.
    if (record.id <= 0)
        record.id = db.lastInsertRowId();
}

// The column list fixes the positions used by the read and bind functions below: the first name is
// result column 1 and parameter 2, since the id takes column 0 and parameter 1. Adding or moving a
// name means changing both functions with it. The static is built on the first call, and C++
// guards that against two threads arriving together.
const TableSql &deviceIdentitySql()
{
    static const TableSql sql("DeviceIdentity", {"jid", "deviceId", "accountPickleEnc", "pickleVersion", "signedByMsk",
                                                 "fallbackKeyRotatedAt"});
    return sql;
}

// Fills the record by position, so the order here must follow both the selected columns and the
// order of the record's own members. Swapping two members of the same type would still compile and
// silently exchange their values.
DeviceIdentity readDeviceIdentity(const SqliteQuery &q)
{
    return {q.int64(0), q.text(1), q.int64(2), q.text(3), q.text(4), q.boolean(5), readTime(q, 6)};
}

void bindDeviceIdentity(SqliteQuery &q, const DeviceIdentity &r)
{
    bindId(q, r.id);
    q.bind(2, r.jid).bind(3, r.deviceId).bind(4, r.accountPickleEnc).bind(5, r.pickleVersion).bind(6, r.signedByMsk);
    bindTime(q, 7, r.fallbackKeyRotatedAt);
}

const TableSql &accountIdentitySql()
{
    static const TableSql sql("AccountIdentity",
                              {"bareJid", "mskPublic", "verified", "firstSeen", "changedAt", "deviceListVersion"});
    return sql;
}

AccountIdentity readAccountIdentity(const SqliteQuery &q)
{
    return {q.int64(0), q.text(1), q.text(2), q.boolean(3), readTime(q, 4), readTime(q, 5), q.int64(6)};
}

void bindAccountIdentity(SqliteQuery &q, const AccountIdentity &r)
{
    bindId(q, r.id);
    q.bind(2, r.bareJid).bind(3, r.mskPublic).bind(4, r.verified);
    bindTime(q, 5, r.firstSeen);
    bindTime(q, 6, r.changedAt);
    q.bind(7, r.deviceListVersion);
}

const TableSql &peerDeviceSql()
{
    static const TableSql sql("PeerDevice",
                              {"bareJid", "deviceId", "curve25519", "ed25519", "mskSignature", "active", "lastSeen"});
    return sql;
}

PeerDevice readPeerDevice(const SqliteQuery &q)
{
    return {q.int64(0), q.text(1), q.int64(2), q.text(3), q.text(4), q.text(5), q.boolean(6), readTime(q, 7)};
}

void bindPeerDevice(SqliteQuery &q, const PeerDevice &r)
{
    bindId(q, r.id);
    q.bind(2, r.bareJid).bind(3, r.deviceId).bind(4, r.curve25519).bind(5, r.ed25519).bind(6, r.mskSignature);
    q.bind(7, r.active);
    bindTime(q, 8, r.lastSeen);
}

const TableSql &olmSessionSql()
{
    static const TableSql sql("OlmSession", {"bareJid", "deviceId", "sessionId", "sessionPickleEnc", "lastUsed",
                                             "lastDecryptedAt", "version"});
    return sql;
}

OlmSession readOlmSession(const SqliteQuery &q)
{
    return {q.int64(0), q.text(1), q.int64(2), q.text(3), q.text(4), readTime(q, 5), readTime(q, 6), q.int64(7)};
}

void bindOlmSession(SqliteQuery &q, const OlmSession &r)
{
    bindId(q, r.id);
    q.bind(2, r.bareJid).bind(3, r.deviceId).bind(4, r.sessionId).bind(5, r.sessionPickleEnc);
    bindTime(q, 6, r.lastUsed);
    bindTime(q, 7, r.lastDecryptedAt);
    q.bind(8, r.version);
}

// For example serverOrder is the seventh name, so readInbound takes it from column 7 and
// bindInbound writes it to parameter 8.
const TableSql &inboundSql()
{
    static const TableSql sql("InboundCiphertext", {"dedupeKey", "fromJid", "senderDeviceId", "toJid", "encryptedXml",
                                                    "mamId", "serverOrder", "failedReason", "attempts", "isControl",
                                                    "processed", "arrivalSeq", "placeSettled"});
    return sql;
}

// Assigns by member name, unlike the other read functions, so only the column numbers have to
// agree with the list in inboundSql.
InboundCiphertext readInbound(const SqliteQuery &q)
{
    InboundCiphertext r;
    r.id = q.int64(0);
    r.dedupeKey = q.text(1);
    r.fromJid = q.text(2);
    r.senderDeviceId = q.int64(3);
    r.toJid = q.text(4);
    r.encryptedXml = q.text(5);
    r.mamId = q.optText(6);
    r.serverOrder = q.int64(7);
    r.failedReason = q.optText(8);
    r.attempts = q.int64(9);
    r.isControl = q.boolean(10);
    r.processed = !q.isNull(11) && q.boolean(11); // a row without a value reads as pending
    r.arrivalSeq = q.int64(12);
    r.placeSettled = q.boolean(13);
    return r;
}

void bindInbound(SqliteQuery &q, const InboundCiphertext &r)
{
    bindId(q, r.id);
    q.bind(2, r.dedupeKey).bind(3, r.fromJid).bind(4, r.senderDeviceId).bind(5, r.toJid).bind(6, r.encryptedXml);
    q.bind(7, r.mamId).bind(8, r.serverOrder).bind(9, r.failedReason).bind(10, r.attempts).bind(11, r.isControl);
    q.bind(12, r.processed);
    q.bind(13, r.arrivalSeq);
    q.bind(14, r.placeSettled);
}

} // namespace

namespace DeviceIdentityTable {

void put(SqliteDb &db, DeviceIdentity &record)
{
    putRecord(db, deviceIdentitySql(), record, bindDeviceIdentity);
}

std::optional<DeviceIdentity> byJid(SqliteDb &db, const QString &jid)
{
    static const std::string sql = deviceIdentitySql().select + "WHERE jid = ?1 ORDER BY id LIMIT 1";
    return selectFirst<DeviceIdentity>(db, sql, readDeviceIdentity, [&](SqliteQuery &q) { q.bind(1, jid); });
}

} // namespace DeviceIdentityTable

namespace AccountIdentityTable {

void put(SqliteDb &db, AccountIdentity &record)
{
    putRecord(db, accountIdentitySql(), record, bindAccountIdentity);
}

std::optional<AccountIdentity> byJid(SqliteDb &db, const QString &bareJid)
{
    static const std::string sql = accountIdentitySql().select + "WHERE bareJid = ?1 ORDER BY id LIMIT 1";
    return selectFirst<AccountIdentity>(db, sql, readAccountIdentity, [&](SqliteQuery &q) { q.bind(1, bareJid); });
}

} // namespace AccountIdentityTable

namespace PeerDeviceTable {

void put(SqliteDb &db, PeerDevice &record)
{
    putRecord(db, peerDeviceSql(), record, bindPeerDevice);
}

// One statement serves both values of activeOnly: with ?2 = 0 the bracket is true for every row of
// the account, with ?2 = 1 only rows with active = 1 pass. Only the sort order needs a second
// statement, and the id as last key keeps rows of equal deviceId in a fixed order.
QList<PeerDevice> ofAccount(SqliteDb &db, const QString &bareJid, bool byDevice, bool activeOnly)
{
    static const std::string byId =
        peerDeviceSql().select + "WHERE bareJid = ?1 AND (?2 = 0 OR active = 1) ORDER BY id";
    static const std::string byDeviceId =
        peerDeviceSql().select + "WHERE bareJid = ?1 AND (?2 = 0 OR active = 1) ORDER BY deviceId, id";
    return selectAll<PeerDevice>(db, byDevice ? byDeviceId : byId, readPeerDevice,
                                 [&](SqliteQuery &q) { q.bind(1, bareJid).bind(2, activeOnly); });
}

void remove(SqliteDb &db, qint64 id)
{
    auto q = db.query("DELETE FROM PeerDevice WHERE id = ?1");
    q.bind(1, id);
    q.exec();
}

void removeAccount(SqliteDb &db, const QString &bareJid)
{
    auto q = db.query("DELETE FROM PeerDevice WHERE bareJid = ?1");
    q.bind(1, bareJid);
    q.exec();
}

} // namespace PeerDeviceTable

namespace OlmSessionTable {

void put(SqliteDb &db, OlmSession &record)
{
    putRecord(db, olmSessionSql(), record, bindOlmSession);
}

// Looks up the stored row by sessionId, compares versions and then writes through put, which
// itself compares nothing. With version 7 stored, a record of version 6 is refused and left
// unchanged, while 7 or 8 overwrites the row. The check and the write are separate statements, so
// they must run in one write transaction for the comparison to still hold when the row is written.
bool putUnlessOlder(SqliteDb &db, OlmSession &record)
{
    std::optional<std::pair<qint64, qint64>> stored; // id, version
    {
        auto q = db.query("SELECT id, version FROM OlmSession WHERE sessionId = ?1 ORDER BY id LIMIT 1");
        q.bind(1, record.sessionId);
        if (q.next())
            stored.emplace(q.int64(0), q.int64(1));
    }
    // Pickles are saved by several roads (the drain's commits, sends, repairs) that can reach
    // the store out of the order the worker took them in; the newer state must stay.
    if (stored && stored->second > record.version)
        return false;
    // The id the caller had in the record is ignored: it becomes that of the row found by
    // sessionId, or 0 for an insert. A stale id therefore cannot direct the write at another
    // session's row.
    record.id = stored ? stored->first : 0;
    put(db, record);
    return true;
}

std::optional<OlmSession> bySessionId(SqliteDb &db, const QString &sessionId)
{
    static const std::string sql = olmSessionSql().select + "WHERE sessionId = ?1 ORDER BY id LIMIT 1";
    return selectFirst<OlmSession>(db, sql, readOlmSession, [&](SqliteQuery &q) { q.bind(1, sessionId); });
}

QList<OlmSession> all(SqliteDb &db)
{
    static const std::string sql = olmSessionSql().select + "ORDER BY id";
    return selectAll<OlmSession>(db, sql, readOlmSession, [](SqliteQuery &) {});
}

} // namespace OlmSessionTable

namespace InboundTable {

// Always adds a row: any id in `row` is cleared before binding, and the new one is handed back in
// it. Use put to write a row that is already stored.
void insert(SqliteDb &db, InboundCiphertext &row)
{
    auto q = db.query(inboundSql().insertNew);
    row.id = 0;
    bindInbound(q, row);
    q.exec();
    row.id = db.lastInsertRowId();
}

void put(SqliteDb &db, const InboundCiphertext &row)
{
    auto q = db.query(inboundSql().updateOnly);
    bindInbound(q, row);
    q.exec();
}

std::optional<InboundCiphertext> byId(SqliteDb &db, qint64 id)
{
    static const std::string sql = inboundSql().select + "WHERE id = ?1";
    return selectFirst<InboundCiphertext>(db, sql, readInbound, [&](SqliteQuery &q) { q.bind(1, id); });
}

std::optional<Place> placeOf(SqliteDb &db, qint64 id)
{
    auto q = db.query("SELECT serverOrder, arrivalSeq, placeSettled FROM InboundCiphertext WHERE id = ?1");
    q.bind(1, id);
    if (!q.next())
        return std::nullopt;
    return Place{q.int64(0), q.int64(1), q.boolean(2)};
}

// The row keeps its serverOrder too, which pruneProcessedBefore later needs to decide when it may
// go. Its attempts count also stays, but no longer matters because pending and retryDevice look
// only at rows with processed = 0.
void markProcessed(SqliteDb &db, qint64 id)
{
    auto q =
        db.query("UPDATE InboundCiphertext SET processed = 1, failedReason = NULL, encryptedXml = '' WHERE id = ?1");
    q.bind(1, id);
    q.exec();
}

std::optional<InboundCiphertext> byDedupeKey(SqliteDb &db, const QString &key)
{
    static const std::string sql = inboundSql().select + "WHERE dedupeKey = ?1 ORDER BY id LIMIT 1";
    return selectFirst<InboundCiphertext>(db, sql, readInbound, [&](SqliteQuery &q) { q.bind(1, key); });
}

QList<InboundCiphertext> pending(SqliteDb &db, int limit, const QList<qint64> &skipping)
{
    // Rows that keep failing (an unverifiable sender device, say) sink behind the fresh ones and
    // behind those that failed less often, so they can never hide newer rows from the drain.
    // Otherwise rows go in the order their sender wrote them: a session keeps the keys of only
    // the 40 latest messages it skipped, so a message overtaken by more than 40 newer ones of its
    // sender could never be decrypted. Stamps have whole seconds and an archive page arrives
    // newest first, so the queue's own order (id) would take each second's messages backwards:
    // the arrival sequence holds the server's order within a second.
    static const std::string sql = inboundSql().select + "WHERE processed = 0 AND serverOrder > -1 "
                                                         "ORDER BY attempts, serverOrder, arrivalSeq, id LIMIT ?1";
    // Sorting by attempts comes before time: a row with attempts 0 and serverOrder 9000 precedes
    // one with attempts 1 and serverOrder 1000, which in turn precedes any with attempts 2. A row
    // whose processed is NULL matches neither statement, although readInbound would show it as
    // pending; repairProcessed makes such rows visible here.
    if (skipping.isEmpty())
        return selectAll<InboundCiphertext>(db, sql, readInbound, [&](SqliteQuery &q) { q.bind(1, limit); });
    // The ids go in as one bound JSON array of numbers: one statement whatever their count.
    static const std::string skippingSql = inboundSql().select +
                                           "WHERE processed = 0 AND serverOrder > -1 "
                                           "AND id NOT IN (SELECT value FROM json_each(?2)) "
                                           "ORDER BY attempts, serverOrder, arrivalSeq, id LIMIT ?1";
    // Builds text such as [4,9]; a length above 1 means a number already follows the bracket, so a
    // comma is due. The ids are excluded before LIMIT counts: with rows 4, 9 and 12 pending in
    // that order, limit 2 and 4 skipped, the result is 9 and 12. The array holds numbers only,
    // which matters because a NULL among the values would make NOT IN match no row at all.
    QString ids = QStringLiteral("[");
    for (const qint64 id : skipping) {
        if (ids.size() > 1)
            ids += QLatin1Char(',');
        ids += QString::number(id);
    }
    ids += QLatin1Char(']');
    return selectAll<InboundCiphertext>(db, skippingSql, readInbound,
                                        [&](SqliteQuery &q) { q.bind(1, limit).bind(2, ids); });
}

// Resetting attempts to 0 moves the device's rows from behind the fresh ones back to their place
// by serverOrder in pending. The attempts > 0 condition leaves untried rows alone, so the returned
// count covers only rows that had really failed before.
int retryDevice(SqliteDb &db, const QString &fromJid, qint64 deviceId)
{
    auto q = db.query("UPDATE InboundCiphertext SET attempts = 0, failedReason = NULL "
                      "WHERE processed = 0 AND attempts > 0 AND fromJid = ?1 AND senderDeviceId = ?2");
    q.bind(1, fromJid).bind(2, deviceId);
    q.exec();
    return db.changes();
}

// In SQL a NULL equals neither 0 nor 1, so without this such rows would be passed over by pending,
// retryDevice and pruneProcessedBefore alike. A second run finds nothing left and returns 0.
int repairProcessed(SqliteDb &db)
{
    auto q = db.query("UPDATE InboundCiphertext SET processed = 0 WHERE processed IS NULL");
    q.exec();
    return db.changes();
}

// A row exactly at the cutoff stays, and pending rows stay however old they are. Once a row is
// deleted its dedupeKey is gone as well, so byDedupeKey no longer recognises a repeat of that
// message; the cutoff thus sets how far back repeats are noticed.
int pruneProcessedBefore(SqliteDb &db, qint64 cutoffMs)
{
    auto q = db.query("DELETE FROM InboundCiphertext WHERE processed = 1 AND serverOrder < ?1");
    q.bind(1, cutoffMs);
    q.exec();
    return db.changes();
}

} // namespace InboundTable

} // namespace varnel
