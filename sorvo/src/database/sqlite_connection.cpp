/*
 * Wraps SQLite's connection and statement handles in objects that release them, and reports a
 * failed open, prepare, bind, step or exec as SqliteError. A connection has its file made private
 * before opening it; statements are then prepared on its handle, bound (indexes from 1), stepped
 * and read (columns from 0). SQLite's own mutexes are off, so a connection and its statements must
 * not be used by two threads at once.
 */
#include "sorvo/database/sqlite_connection.h"

#include "sorvo/database/private_file.h"

#include <sqlite3.h>

namespace sorvo {

namespace {

// The connection keeps only the message of its latest call, so this must run before anything else
// uses the handle.
[[noreturn]] void fail(sqlite3 *db, int code)
{
    const char *message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw SqliteError(code, QString::fromUtf8(message));
}

} // namespace

SqliteError::SqliteError(int code, const QString &message)
    : std::runtime_error(QStringLiteral("SqliteException(%1): %2").arg(code).arg(message).toStdString()), code_(code),
      text_(QStringLiteral("SqliteException(%1): %2").arg(code).arg(message))
{
}

// Statement ------------------------------------------------------------------------------------

SqliteStatement::SqliteStatement(sqlite3 *db, const QString &sql) : db_(db)
{
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(db_, utf8.constData(), static_cast<int>(utf8.size()), &statement_, nullptr);
    // The destructor does not run after this throw, but a failed prepare leaves statement_ null,
    // so nothing leaks.
    if (rc != SQLITE_OK)
        fail(db_, rc);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(statement_);
}

SqliteStatement &SqliteStatement::bind(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(statement_, index, value);
    if (rc != SQLITE_OK)
        fail(db_, rc);
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is gone once this returns.
    const int rc = sqlite3_bind_text64(statement_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        fail(db_, rc);
    return *this;
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(db_, rc);
}

void SqliteStatement::reset()
{
    // The result only repeats an error the last step already reported. Bindings outlive a reset,
    // so they are cleared separately.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

qint64 SqliteStatement::columnInt(int index) const
{
    return sqlite3_column_int64(statement_, index);
}

QString SqliteStatement::columnText(int index) const
{
    // Fetched before the byte count, because this call may convert the value to UTF-8 and change
    // its length; NULL gives a null pointer and 0 bytes.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement_, index));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement_, index));
}

// Connection -----------------------------------------------------------------------------------

SqliteConnection::SqliteConnection(const QString &path)
{
    if (!preparePrivateDatabaseFile(path))
        throw SqliteError(SQLITE_CANTOPEN, QStringLiteral("not a private file of this user: ") + path);
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still hand out a handle: its message is copied before the close, which
        // is done here because the destructor will not run.
        const SqliteError error(rc, QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw error;
    }
    // Keeps codes primary: a busy file gives 5, not an extended form such as 261.
    sqlite3_extended_result_codes(db_, 0);
}

SqliteConnection::~SqliteConnection()
{
    sqlite3_close_v2(db_);
}

void SqliteConnection::exec(const QString &sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
        sqlite3_free(message);
        throw SqliteError(rc, text);
    }
}

qint64 SqliteConnection::queryInt(const QString &sql)
{
    SqliteStatement statement = prepare(sql);
    // No row gives 0, the same as a stored 0 or NULL.
    return statement.step() ? statement.columnInt(0) : 0;
}

int SqliteConnection::changes() const
{
    return sqlite3_changes(db_);
}

void SqliteConnection::rollbackQuietly() noexcept
{
    // The result is dropped, so a rollback with no transaction open, an error to SQLite, passes
    // silently.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

} // namespace sorvo
