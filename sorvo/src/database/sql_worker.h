#pragma once
// The store's background connection: one thread that owns the SQLite connection and runs
// jobs in the order they were queued. Callers get a pending outcome that they co_await on the
// event loop's thread, so they never wait on disk I/O. The worker hands each outcome back to
// that thread, and it completes there: a caller always suspends at its co_await and resumes in
// a later turn however fast the worker was, so its order never depends on which thread ran first.

#include "sorvo/async/completion.h"
#include "sorvo/database/sqlite_connection.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace sorvo {

// What a job gave: its value, or the text of what it threw.
template <typename T> struct SqlOutcome {
    std::optional<T> value;
    QString error; // empty on success
    int code = 0;  // SQLite's primary result code when SQLite failed, else 0
};

// co_await *pending gives the outcome.
template <typename T> using SqlPending = std::shared_ptr<Completion<SqlOutcome<T>>>;

class SqlWorker {
public:
    using Connection = std::unique_ptr<SqliteConnection>;

    SqlWorker();
    // Runs every job still queued, closes the connection on the worker thread, then joins.
    ~SqlWorker();
    SqlWorker(const SqlWorker &) = delete;
    SqlWorker &operator=(const SqlWorker &) = delete;

    // Queues fn(connection) on the worker. fn may replace the connection (opening) and may
    // throw; the outcome carries the failure's text.
    template <typename T> SqlPending<T> run(std::function<T(Connection &)> fn)
    {
        auto pending = std::make_shared<Completion<SqlOutcome<T>>>(Resumption::Inline);
        post([pending, fn = std::move(fn)](Connection &connection) {
            SqlOutcome<T> outcome;
            try {
                outcome.value = fn(connection);
            } catch (const SqliteError &e) {
                outcome.error = e.text();
                outcome.code = e.code();
            } catch (const std::exception &e) {
                outcome.error = QString::fromUtf8(e.what());
            } catch (...) {
                outcome.error = QStringLiteral("unknown error");
            }
            postToEventLoop(
                [pending, outcome = std::move(outcome)]() mutable { pending->complete(std::move(outcome)); });
        });
        return pending;
    }

private:
    void post(std::function<void(Connection &)> job);
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(Connection &)>> jobs_;
    bool stopping_ = false;
    Connection connection_; // touched only on the worker thread
    std::thread thread_;
};

} // namespace sorvo
