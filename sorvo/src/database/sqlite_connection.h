#pragma once
// A thin RAII layer over SQLite's C API for the stream-management store. One connection is
// used by one thread at a time (the store's worker); nothing here locks.

#include <QString>

#include <cstdint>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace sorvo {

// A failed SQLite call. text() is "SqliteException(<code>): <SQLite's message>", so an
// unopenable file reads "SqliteException(14): unable to open database file".
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const QString &message);
    int code() const { return code_; }
    const QString &text() const { return text_; }

private:
    int code_;
    QString text_;
};

class SqliteStatement {
public:
    SqliteStatement(sqlite3 *db, const QString &sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Parameters are 1-based, as in SQLite.
    SqliteStatement &bind(int index, qint64 value);
    SqliteStatement &bind(int index, const QString &text);
    // True while a row is available; false once the statement is done. Throws SqliteError.
    bool step();
    void reset();

    qint64 columnInt(int index) const;
    QString columnText(int index) const;

private:
    sqlite3 *db_;
    sqlite3_stmt *statement_ = nullptr;
};

class SqliteConnection {
public:
    // Opens (and creates) the file; ":memory:" opens a private in-memory database.
    explicit SqliteConnection(const QString &path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    static QString memoryPath() { return QStringLiteral(":memory:"); }

    // Runs one or more statements that return nothing of interest.
    void exec(const QString &sql);
    SqliteStatement prepare(const QString &sql) { return SqliteStatement(db_, sql); }
    // The first column of the first row, as an integer (0 when there is no row).
    qint64 queryInt(const QString &sql);
    int changes() const;

    // Runs fn inside BEGIN IMMEDIATE ... COMMIT; rolls back and rethrows when it throws.
    template <typename F> void transaction(F &&fn)
    {
        exec(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            fn();
        } catch (...) {
            rollbackQuietly();
            throw;
        }
        exec(QStringLiteral("COMMIT"));
    }

private:
    void rollbackQuietly() noexcept;

    sqlite3 *db_ = nullptr;
};

} // namespace sorvo
