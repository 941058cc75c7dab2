/*
 * Wraps one SQLite connection and the statements prepared on it. open() sets the connection up;
 * query() hands out a SqliteQuery that binds, steps and reads columns, and whose destructor gives
 * a cached statement back or finalizes a one-off. cache_ finds a statement by the address of its
 * SQL, and byStmt_ leads from the statement to its cache slot. Failures to prepare, bind or step
 * are thrown as StoreException. A SqliteQuery points back into its SqliteDb and has to be
 * destroyed first.
 */
#include "varnel/store/sqlite_db.h"

#include "sorvo/database/private_file.h"
#include "varnel/store/store_exception.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace varnel {

namespace {

StoreException::Kind kindOf(int rc, sqlite3 *db)
{
    // Extended codes carry the primary one in their low byte: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff is 10, SQLITE_IOERR.
    const int primary = rc & 0xff;
    if (primary == SQLITE_INTERRUPT)
        return StoreException::Kind::Interrupted;
    // Out of space: the engine says so itself, or a write of the file system failed for it (the
    // shared-memory index grows by writes too).
    if (primary == SQLITE_FULL || (primary == SQLITE_IOERR && db && sqlite3_system_errno(db) == ENOSPC))
        return StoreException::Kind::Full;
    return StoreException::Kind::Statement;
}

// icontains(text, needle): whether `text` holds `needle`, ignoring letter case in every script
// (SQLite's own LIKE folds ASCII letters only and gives "%" and "_" a meaning). NULL text or
// needle gives 0.
bool isAscii(const unsigned char *text, int size)
{
    for (int i = 0; i < size; ++i) {
        if (text[i] >= 0x80)
            return false;
    }
    return true;
}

unsigned char asciiLower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool asciiContains(const unsigned char *text, int size, const unsigned char *needle, int needleSize)
{
    // An empty needle matches at i = 0, even in an empty text; one longer than the text never
    // enters the loop. "LL" is found in "Hello" at i = 2.
    for (int i = 0; i + needleSize <= size; ++i) {
        int j = 0;
        while (j < needleSize && asciiLower(text[i + j]) == asciiLower(needle[j]))
            ++j;
        if (j == needleSize)
            return true;
    }
    return false;
}

void appendCodePoint(QString &out, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(char16_t(c)));
    }
}

void searchfoldFunction(sqlite3_context *context, int, sqlite3_value **args)
{
    const auto *text = sqlite3_value_text(args[0]);
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    // The size is asked for after the text, since sqlite3_value_text may convert the value and the
    // count belongs to the converted form.
    const int size = sqlite3_value_bytes(args[0]);
    if (isAscii(text, size)) {
        std::string folded(reinterpret_cast<const char *>(text), size_t(size));
        for (char &c : folded)
            c = char(asciiLower(static_cast<unsigned char>(c)));
        // SQLITE_TRANSIENT makes SQLite copy the result, as `folded` dies on return.
        sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        return;
    }
    const QByteArray folded = searchFolded(QString::fromUtf8(reinterpret_cast<const char *>(text), size)).toUtf8();
    sqlite3_result_text64(context, folded.constData(), sqlite3_uint64(folded.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void icontainsFunction(sqlite3_context *context, int, sqlite3_value **args)
{
    const auto *text = sqlite3_value_text(args[0]);
    const auto *needle = sqlite3_value_text(args[1]);
    if (!text || !needle) {
        sqlite3_result_int(context, 0);
        return;
    }
    const int size = sqlite3_value_bytes(args[0]);
    const int needleSize = sqlite3_value_bytes(args[1]);
    // Plain ASCII on both sides (most texts) folds the same byte by byte; anything else goes
    // through Qt's full case folding.
    if (isAscii(needle, needleSize) && isAscii(text, size)) {
        sqlite3_result_int(context, asciiContains(text, size, needle, needleSize) ? 1 : 0);
        return;
    }
    const QString haystack = QString::fromUtf8(reinterpret_cast<const char *>(text), size);
    const QString part = QString::fromUtf8(reinterpret_cast<const char *>(needle), needleSize);
    sqlite3_result_int(context, haystack.contains(part, Qt::CaseInsensitive) ? 1 : 0);
}

} // namespace

QString searchFolded(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A surrogate pair is joined before folding, since its halves have no case of their own:
        // U+10400 (D801 DC00) becomes U+10428 (D801 DC28). A lone surrogate passes through as it
        // is.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            appendCodePoint(out, QChar::toCaseFolded(QChar::surrogateToUcs4(unit, text[i + 1].unicode())));
            ++i;
        } else {
            appendCodePoint(out, QChar::toCaseFolded(char32_t(unit)));
        }
    }
    return out;
}

// ---- SqliteQuery ------------------------------------------------------------------------------

SqliteQuery::SqliteQuery(SqliteDb *db, sqlite3_stmt *stmt, bool owned) : db_(db), stmt_(stmt), owned_(owned)
{
    // A one-off statement gets a buffer of its own, on the heap so that held_ stays right when the
    // query is moved. A cached one must already be in byStmt_, or at() throws.
    if (owned_) {
        ownHeld_ = std::make_unique<std::vector<QByteArray>>();
        held_ = ownHeld_.get();
    } else {
        held_ = &db_->byStmt_.at(stmt_)->held;
    }
}

SqliteQuery::SqliteQuery(SqliteQuery &&other) noexcept
    : db_(other.db_), stmt_(other.stmt_), owned_(other.owned_), held_(other.held_), ownHeld_(std::move(other.ownHeld_))
{
    // The destructor skips a null statement, so the moved-from query cannot reset or finalize the
    // one it gave away.
    other.stmt_ = nullptr;
}

SqliteQuery::~SqliteQuery()
{
    if (!stmt_)
        return;
    if (owned_) {
        sqlite3_finalize(stmt_);
        return;
    }
    // The bindings point into the held texts, so they are dropped before the texts are. Only then
    // is the statement marked free.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    held_->clear();
    db_->release(stmt_);
}

SqliteQuery &SqliteQuery::bind(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK)
        db_->fail(rc, "bind");
    return *this;
}

SqliteQuery &SqliteQuery::bind(int index, const QString &value)
{
    // SQLITE_STATIC makes SQLite keep the pointer, so the bytes must outlive every step. Growing
    // the vector moves the QByteArray objects but not their heap data, so earlier bindings stay
    // valid. Bind before the first next(): SQLite refuses it on a statement that was stepped and
    // not reset.
    held_->push_back(value.toUtf8());
    const QByteArray &utf8 = held_->back();
    // A null QString still binds as text: NOT NULL text columns hold "" for it.
    const int rc = sqlite3_bind_text64(stmt_, index, utf8.isNull() ? "" : utf8.constData(), sqlite3_uint64(utf8.size()),
                                       SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        db_->fail(rc, "bind");
    return *this;
}

SqliteQuery &SqliteQuery::bind(int index, const std::optional<QString> &value)
{
    return value ? bind(index, *value) : bindNull(index);
}

SqliteQuery &SqliteQuery::bind(int index, const std::optional<qint64> &value)
{
    return value ? bind(index, *value) : bindNull(index);
}

SqliteQuery &SqliteQuery::bindNull(int index)
{
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK)
        db_->fail(rc, "bind");
    return *this;
}

// Do not call it again after a false: sqlite3_step would run the statement from the start.
bool SqliteQuery::next()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    db_->fail(rc, sqlite3_sql(stmt_));
}

void SqliteQuery::exec()
{
    while (next()) {
    }
}

bool SqliteQuery::isNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

qint64 SqliteQuery::int64(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

double SqliteQuery::real(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

QString SqliteQuery::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? QString::fromUtf8(data, size) : QString();
}

std::optional<QString> SqliteQuery::optText(int column) const
{
    // The NULL test comes first, because the column type is no longer reliable once text() has
    // converted the value.
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<qint64> SqliteQuery::optInt64(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return int64(column);
}

// ---- SqliteDb ---------------------------------------------------------------------------------

SqliteDb::SqliteDb(sqlite3 *db, int busyTimeoutMs) : db_(db), busyTimeoutMs_(busyTimeoutMs) {}

std::unique_ptr<SqliteDb> SqliteDb::open(const QString &path, const Options &options)
{
    // The engine gives the WAL and shared-memory files the main file's mode: 0600 for all three.
    if (!sorvo::preparePrivateDatabaseFile(path))
        throw StoreException(StoreException::Kind::Open,
                             QStringLiteral("Cannot open database %1: not a private file of this user").arg(path),
                             SQLITE_CANTOPEN);
    sqlite3 *handle = nullptr;
    const QByteArray file = path.toUtf8();
    const int rc = sqlite3_open_v2(file.constData(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QStringLiteral("out of memory");
        // A failed open may still hand out a handle, which has to be closed, but only after its
        // message was read.
        sqlite3_close_v2(handle);
        throw StoreException(StoreException::Kind::Open,
                             QStringLiteral("Cannot open database %1: %2").arg(path, message), rc);
    }
    std::unique_ptr<SqliteDb> db(new SqliteDb(handle, options.busyTimeoutMs));
    sqlite3_busy_handler(handle, &SqliteDb::busyHandler, db.get());
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_create_function_v2(handle, "icontains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &icontainsFunction,
                               nullptr, nullptr, nullptr);
    // SQLITE_DETERMINISTIC allows the function in index expressions; an index built with it would
    // go stale if the folding changed.
    sqlite3_create_function_v2(handle, "searchfold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               &searchfoldFunction, nullptr, nullptr, nullptr);
    try {
        // NORMAL in WAL mode syncs at checkpoints only: a crash of the program loses nothing,
        // a power cut may lose the last commits but never corrupts the file.
        db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY;");
        // A negative size counts KiB instead of pages: the default 16384 gives cache_size=-16384,
        // which is 16 MiB.
        const std::string cache = "PRAGMA cache_size=-" + std::to_string(options.cacheSizeKiB) + ";";
        db->exec(cache.c_str());
        if (options.queryOnly)
            db->exec("PRAGMA query_only=1;");
    } catch (const StoreException &e) {
        throw StoreException(StoreException::Kind::Open,
                             QStringLiteral("Cannot open database %1: %2").arg(path, e.message()), e.code());
    }
    return db;
}

SqliteDb::~SqliteDb()
{
    for (auto &[sql, cached] : cache_)
        sqlite3_finalize(cached.stmt);
    sqlite3_close_v2(db_);
}

void SqliteDb::fail(int rc, const char *what) const
{
    const QString message = QStringLiteral("%1 (%2): %3")
                                .arg(QString::fromUtf8(sqlite3_errmsg(db_)))
                                .arg(rc)
                                .arg(QString::fromUtf8(what ? what : ""));
    throw StoreException(kindOf(rc, db_), message, rc);
}

// Stops at the first statement that fails; those before it keep their effect unless a transaction
// around them is rolled back.
void SqliteDb::exec(const char *sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : sqlite3_errstr(rc));
        sqlite3_free(error);
        throw StoreException(kindOf(rc, db_), message + QStringLiteral(": ") + QString::fromUtf8(sql), rc);
    }
}

SqliteQuery SqliteDb::query(std::string_view sql)
{
    auto it = cache_.find(sql.data());
    if (it != cache_.end() && it->second.sql != sql) {
        // Another text now lives at this address: forget the old statement.
        byStmt_.erase(it->second.stmt);
        sqlite3_finalize(it->second.stmt);
        cache_.erase(it);
        it = cache_.end();
    }
    if (it != cache_.end() && !it->second.inUse) {
        it->second.inUse = true;
        return SqliteQuery(this, it->second.stmt, false);
    }
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, std::string(sql).c_str());
    // This happens when a loop over a query runs the same SQL inside its body. Sharing the
    // statement would disturb the outer loop's position, so the inner use gets its own and
    // finalizes it.
    if (it != cache_.end()) // the cached one is busy (a nested use): this one lives for one use
        return SqliteQuery(this, stmt, true);
    // References into an unordered_map survive a rehash, so byStmt_ may keep the slot's address.
    // It is filled before the SqliteQuery is built, whose constructor looks there for the buffer.
    Cached &slot = cache_[sql.data()];
    slot.sql.assign(sql);
    slot.stmt = stmt;
    slot.inUse = true;
    byStmt_[stmt] = &slot;
    return SqliteQuery(this, stmt, false);
}

void SqliteDb::release(sqlite3_stmt *stmt)
{
    auto it = byStmt_.find(stmt);
    if (it != byStmt_.end())
        it->second->inUse = false;
}

qint64 SqliteDb::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(db_);
}

int SqliteDb::changes() const
{
    return sqlite3_changes(db_);
}

bool SqliteDb::inTransaction() const
{
    // Some errors make SQLite roll back by itself, so this can turn false without a COMMIT or
    // ROLLBACK from the caller.
    return sqlite3_get_autocommit(db_) == 0;
}

void SqliteDb::interrupt()
{
    // sqlite3_interrupt stops running statements but does not end a wait in busyHandler(), which
    // looks at this flag instead. Nothing clears it, so later waits for a lock give up too.
    interrupted_.store(true);
    sqlite3_interrupt(db_);
}

void SqliteDb::setAutoCheckpoint(int pages)
{
    // SQLite has one slot for automatic checkpoints and the WAL hook, and the last call wins: this
    // one, even with 0, removes a hook set by setWalHook(), and setting a hook ends automatic
    // checkpoints.
    sqlite3_wal_autocheckpoint(db_, pages);
}

void SqliteDb::setWalHook(std::function<void(int)> hook)
{
    walHook_ = std::move(hook);
    sqlite3_wal_hook(db_, walHook_ ? &SqliteDb::walHook : nullptr, this);
}

int SqliteDb::walHook(void *self, sqlite3 *, const char *, int pages)
{
    static_cast<SqliteDb *>(self)->walHook_(pages);
    return SQLITE_OK;
}

void SqliteDb::checkpointPassive()
{
    const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // SQLITE_BUSY is no failure here: whatever was not copied stays in the log for a later
    // checkpoint.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY)
        fail(rc, "checkpoint");
}

void SqliteDb::setChangeHook(std::function<void(const char *)> hook)
{
    changeHook_ = std::move(hook);
    // The hook runs inside sqlite3_step, before the commit. It must not use this connection, and
    // the change it reports may still be rolled back.
    sqlite3_update_hook(db_, changeHook_ ? &SqliteDb::updateHook : nullptr, this);
}

int SqliteDb::busyHandler(void *self, int count)
{
    auto *db = static_cast<SqliteDb *>(self);
    if (db->interrupted_.load())
        return 0;
    // Short waits first (another connection's commit is usually quick), then 10 ms steps.
    const int delayMs = count < 10 ? 1 : 10;
    // The sum of the earlier delays, not a clock reading: at count 12 it is 10 + 2 * 10 = 30 ms.
    // With the default timeout of 5000 the handler gives up at count 509.
    const int waitedMs = count < 10 ? count : 10 + (count - 10) * 10;
    if (waitedMs >= db->busyTimeoutMs_)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // The second look at the flag, after the sleep, honours an interrupt within one delay.
    // Returning 1 makes SQLite try the lock again.
    return db->interrupted_.load() ? 0 : 1;
}

void SqliteDb::updateHook(void *self, int, const char *, const char *table, long long)
{
    auto *db = static_cast<SqliteDb *>(self);
    if (db->changeHook_)
        db->changeHook_(table);
}

} // namespace varnel
