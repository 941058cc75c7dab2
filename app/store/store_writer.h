#pragma once
// The store's one writer: a thread with its own SQLite connection that runs write jobs one at a
// time, in the order they were posted. Jobs that queue up while a commit is running share the
// next commit (group commit), each inside its own savepoint, so a failing job rolls back alone.
// Results go back to the owner's thread, after the commit, together with the collections that
// the committed jobs changed. Checkpoints of the write-ahead log (the only place that syncs the
// disk in WAL mode) run on a third thread with a connection of their own, so commits never wait
// for the disk; that thread and its connection start with the first commit that fills the log,
// so a store that is only read holds neither.
//
// Tear-down: the destructor lets the queue run dry and hands every result over before it
// returns; a hand-over or flush already queued on the owner's thread then finds the writer gone
// and does nothing, even when the context object outlives it.

#include "varnel/store/store_schema.h"

#include "sorvo/async/guard.h"

#include <QObject>
#include <QPointer>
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

class StoreWriter {
public:
    using Body = std::function<void(SqliteDb &)>;
    // Runs on the owner's thread after the job's transaction ended; `error` is null on success.
    using Done = std::function<void(std::exception_ptr error)>;
    // Runs on the owner's thread once per delivered group of results, before their Done calls.
    using ChangeListener = std::function<void(Collections changed)>;

    // Runs in the writer's transaction after its jobs, before the commit, when they changed
    // `changed`; if it throws, the transaction is rolled back and its jobs fail.
    using BeforeCommit = std::function<void(SqliteDb &, Collections changed)>;

    // Opens the checkpoints' connection, on their thread.
    using Opener = std::function<std::unique_ptr<SqliteDb>()>;

    // Takes over the connection; `context` lives on the owner's thread and receives the results.
    StoreWriter(std::unique_ptr<SqliteDb> db, Opener openCheckpointDb, QObject *context, ChangeListener onChanged,
                BeforeCommit beforeCommit = {});
    ~StoreWriter();

    void post(Body body, Done done);
    // Aborts the running job and every queued one; they end with an interruption error.
    void interrupt();
    // Lets the queue run dry, then ends the thread. Results not yet delivered are delivered by
    // the next deliver() call.
    void stop();
    // Hands finished results to their Done callbacks on the calling (owner's) thread.
    void deliver();

private:
    struct Job {
        Body body;
        Done done;
    };
    struct Result {
        Done done;
        std::exception_ptr error;
        Collections changed;
    };
    struct Outcome {
        static constexpr size_t kNone = size_t(-1);
        bool ok = false;
        std::vector<Collections> changes; // per job, when ok
        std::exception_ptr error;
        size_t failedJob = kNone; // the job whose body threw; none when begin or commit failed
    };

    void flush();
    void run();
    void runGroup(std::vector<Job> &group);
    Outcome runTransaction(Job *jobs, size_t count);
    void rollback();
    bool isInterrupted();
    void publish(std::vector<Result> results);
    void onWalSize(int pages);
    void runCheckpoints();

    std::unique_ptr<SqliteDb> db_;
    QPointer<QObject> context_;
    ChangeListener onChanged_;
    BeforeCommit beforeCommit_;

    // Owner's thread only: jobs posted in the current turn of its event loop.
    std::vector<Job> posted_;
    bool flushScheduled_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    bool interrupted_ = false;
    std::vector<Result> finished_;
    bool deliveryPosted_ = false;

    Collections jobChanges_; // written by the change hook on the writer thread
    std::thread thread_;

    Opener openCheckpointDb_;
    std::mutex checkpointMutex_;
    std::condition_variable checkpointWake_;
    bool checkpointWanted_ = false;
    bool checkpointStopping_ = false;
    // Started by the writer thread, joined after it.
    std::thread checkpointThread_;

    // Read by the writer thread while it queues a hand-over; it ends only with the object, after
    // both threads were joined.
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
