/*
 * Gives a test class a fresh directory with an open ChatDatabase, for which setUpStore and
 * tearDownStore must run around each test. Stores opened through openStore share one clock,
 * directory and name, so a test can close the store and open the same file again. RawDb works on a
 * file through SQLite itself and turns an SQL error into a test failure.
 */
#pragma once
// A small temporary store per test function, with an injected clock, and a raw connection to
// its file for data that only another process or an older version could leave behind.

#include "store_test_util.h"
#include "support/manual_clock.h"
#include "varnel/store/chat_database.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace varnel::test {

inline const QString kAnna = QStringLiteral("anna@x.org");
inline const QString kBob = QStringLiteral("bob@x.org");

class RawDb {
public:
    explicit RawDb(const QString &path)
    {
        sqlite3_open(path.toUtf8().constData(), &db_);
        // Waits up to five seconds for a lock held by the store instead of failing at once.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RawDb() { sqlite3_close(db_); }
    void exec(const char *sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const QString text = QString::fromUtf8(error);
            sqlite3_free(error);
            QFAIL(qPrintable(text));
        }
    }

private:
    sqlite3 *db_ = nullptr;
};

struct StoreFixture {
    std::unique_ptr<QTemporaryDir> dir_;
    QString name_ = QStringLiteral("varnel_v2_me_home.example");
    ManualClock clock_;
    // Declared last so that it is destroyed first: the store was given the address of clock_ and
    // has its file in dir_.
    std::unique_ptr<ChatDatabase> db_;

    std::unique_ptr<ChatDatabase> openStore(std::chrono::milliseconds closeWait = std::chrono::milliseconds(2000))
    {
        ChatDatabase::Options options;
        options.clock = &clock_;
        options.closeWaitLimit = closeWait;
        return await(ChatDatabase::open(dir_->path(), name_, options));
    }
    QString dbPath() const { return dir_->path() + "/" + name_ + ChatDatabase::kFileExtension; }

    void setUpStore()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        db_ = openStore();
    }
    void tearDownStore()
    {
        // Null when setUpStore stopped at its directory check.
        if (db_)
            await(db_->close());
        db_.reset();
        dir_.reset();
    }
};

} // namespace varnel::test
