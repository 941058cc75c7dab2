#pragma once
// A thin RAII layer over one SQLite connection: cached prepared statements, typed binding and
// column access, and a change hook that reports which table a write touched. This is the only
// code of the store that talks to the SQLite C API.

#include "varnel/store/store_exception.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace varnel {

class SqliteDb;

// The text as `icontains` compares it: every code point case-folded on its own, as Qt's
// case-insensitive matching does, so `a` holds `b` ignoring case exactly when the folded `a`
// holds the folded `b`. The same folding is the SQL function searchfold(text) (NULL stays NULL).
QString searchFolded(QStringView text);

// One execution of a prepared statement. Resets the statement (and drops its bindings) when it
// goes out of scope, so a cached statement is ready for the next use.
class SqliteQuery {
public:
    SqliteQuery(SqliteQuery &&other) noexcept;
    SqliteQuery &operator=(SqliteQuery &&) = delete;
    SqliteQuery(const SqliteQuery &) = delete;
    ~SqliteQuery();

    // Parameters are 1-based, as in SQL ("?1").
    SqliteQuery &bind(int index, qint64 value);
    SqliteQuery &bind(int index, int value) { return bind(index, qint64(value)); }
    SqliteQuery &bind(int index, bool value) { return bind(index, qint64(value ? 1 : 0)); }
    SqliteQuery &bind(int index, const QString &value);
    SqliteQuery &bind(int index, const char *value) { return bind(index, QString::fromUtf8(value)); }
    SqliteQuery &bind(int index, const std::optional<QString> &value);
    SqliteQuery &bind(int index, const std::optional<qint64> &value);
    SqliteQuery &bindNull(int index);

    // Steps once; true while a row is available.
    bool next();
    // Steps to the end; for statements without results.
    void exec();

    // Columns are 0-based.
    bool isNull(int column) const;
    qint64 int64(int column) const;
    bool boolean(int column) const { return int64(column) != 0; }
    double real(int column) const;
    QString text(int column) const;
    std::optional<QString> optText(int column) const;
    std::optional<qint64> optInt64(int column) const;

private:
    friend class SqliteDb;
    SqliteQuery(SqliteDb *db, sqlite3_stmt *stmt, bool owned);

    SqliteDb *db_;
    sqlite3_stmt *stmt_;
    bool owned_;
    // UTF-8 texts bound without a copy; a cached statement lends its own buffer, so repeated
    // runs allocate nothing for it.
    std::vector<QByteArray> *held_;
    std::unique_ptr<std::vector<QByteArray>> ownHeld_;
};

class SqliteDb {
public:
    struct Options {
        bool queryOnly = false;   // a connection that must never write
        int busyTimeoutMs = 5000; // how long a statement waits for another connection's lock
        int cacheSizeKiB = 16384;
    };

    // Opens (and creates) the database file in WAL mode.
    static std::unique_ptr<SqliteDb> open(const QString &path, const Options &options);
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    // Runs one or more statements that return no rows.
    void exec(const char *sql);
    // A prepared statement for this SQL text, cached by the text's address: pass string literals
    // or strings that live as long as the program (a function-local static). A different text at
    // a known address is noticed and prepared afresh.
    SqliteQuery query(std::string_view sql);

    qint64 lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;

    // Makes a running statement, and any later busy wait, give up at once. Any thread may call it.
    void interrupt();

    // Write-ahead log control: automatic checkpoints after `pages` pages (0 turns them off), a
    // hook that sees the log's size after every commit, and a checkpoint that copies what it can
    // without waiting for readers or the writer.
    void setAutoCheckpoint(int pages);
    void setWalHook(std::function<void(int pages)> hook);
    void checkpointPassive();

    // Called with the table name for every row that a statement of this connection inserts,
    // updates or deletes.
    void setChangeHook(std::function<void(const char *table)> hook);

    [[noreturn]] void fail(int rc, const char *what) const;

private:
    explicit SqliteDb(sqlite3 *db, int busyTimeoutMs);
    static int busyHandler(void *self, int count);
    static void updateHook(void *self, int op, const char *database, const char *table, long long rowid);
    friend class SqliteQuery;
    void release(sqlite3_stmt *stmt);

    static int walHook(void *self, sqlite3 *db, const char *database, int pages);

    struct Cached {
        std::string sql;
        sqlite3_stmt *stmt = nullptr;
        bool inUse = false;
        std::vector<QByteArray> held;
    };

    sqlite3 *db_;
    int busyTimeoutMs_;
    std::atomic<bool> interrupted_{false};
    std::unordered_map<const char *, Cached> cache_;
    std::unordered_map<sqlite3_stmt *, Cached *> byStmt_;
    std::function<void(const char *)> changeHook_;
    std::function<void(int)> walHook_;
};

} // namespace varnel
