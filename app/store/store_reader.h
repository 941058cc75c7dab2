#pragma once
// The store's reader in the background: a thread with a query-only connection of its own that
// runs the reads too long for the main thread (a search through a long history), one at a time
// in the order they were posted, and hands each result back on the owner's thread. As a reader
// of its own (WAL) it neither waits for the writer nor holds it up, and it sees every commit
// made before a read starts. The thread and its connection start with the first read, so a store
// that is never searched holds neither.
//
// Tear-down: the destructor interrupts the running read and ends the thread; that read and the
// ones still queued end with StoreException (Kind::Closed or Interrupted), handed over before it
// returns. A hand-over already queued on the owner's thread then finds the reader gone.

#include "sorvo/async/guard.h"

#include <QObject>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace varnel {

class SqliteDb;

class StoreReader {
public:
    using Body = std::function<void(SqliteDb &)>;
    // Runs on the owner's thread once the read ended; `error` is null on success.
    using Done = std::function<void(std::exception_ptr error)>;
    // Opens the reader's connection, on its thread.
    using Opener = std::function<std::unique_ptr<SqliteDb>()>;

    // `context` lives on the owner's thread, outlives the reader and receives the results.
    StoreReader(Opener open, QObject *context);
    ~StoreReader();
    StoreReader(const StoreReader &) = delete;
    StoreReader &operator=(const StoreReader &) = delete;

    void post(Body body, Done done);

private:
    struct Job {
        Body body;
        Done done;
    };
    struct Result {
        Done done;
        std::exception_ptr error;
    };

    void run();
    void deliver();

    Opener open_;
    QObject *context_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::vector<Result> finished_;
    bool deliveryPosted_ = false;
    // Made and used on the reader's thread; the owner interrupts it under the mutex.
    std::unique_ptr<SqliteDb> db_;
    std::thread thread_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
