#include "varnel/store/store_writer.h"

#include "varnel/store/sqlite_db.h"

#include <QMetaObject>

namespace varnel {

namespace {

// A bound on how many jobs share one commit, so results of a long burst still flow back.
constexpr size_t kMaxGroup = 256;
// The log is copied back into the database once it holds this many pages (4 MiB)...
constexpr int kCheckpointPages = 1000;
// ...and when the background copy falls this far behind, the writer helps so the log stays small.
constexpr int kWalHardLimitPages = 16000;

} // namespace

StoreWriter::StoreWriter(std::unique_ptr<SqliteDb> db, Opener openCheckpointDb, QObject *context,
                         ChangeListener onChanged, BeforeCommit beforeCommit)
    : db_(std::move(db)), context_(context), onChanged_(std::move(onChanged)), beforeCommit_(std::move(beforeCommit)),
      openCheckpointDb_(std::move(openCheckpointDb))
{
    db_->setChangeHook([this](const char *table) { jobChanges_ |= collectionOfTable(table); });
    db_->setAutoCheckpoint(0);
    db_->setWalHook([this](int pages) { onWalSize(pages); });
    thread_ = std::thread([this] { run(); });
}

StoreWriter::~StoreWriter()
{
    stop();
    deliver();
}

void StoreWriter::onWalSize(int pages)
{
    if (pages >= kWalHardLimitPages) {
        try {
            db_->checkpointPassive();
        } catch (...) {
            // The background checkpoint tries again later.
        }
        return;
    }
    if (pages < kCheckpointPages)
        return;
    {
        std::lock_guard lock(checkpointMutex_);
        checkpointWanted_ = true;
    }
    if (!checkpointThread_.joinable())
        checkpointThread_ = std::thread([this] { runCheckpoints(); });
    else
        checkpointWake_.notify_one();
}

void StoreWriter::runCheckpoints()
{
    std::unique_ptr<SqliteDb> db;
    for (;;) {
        if (!db) {
            try {
                db = openCheckpointDb_();
            } catch (...) {
                // Tried again when the log next asks for a checkpoint.
            }
        }
        {
            std::unique_lock lock(checkpointMutex_);
            checkpointWake_.wait(lock, [this] { return checkpointStopping_ || checkpointWanted_; });
            if (checkpointStopping_)
                return;
            checkpointWanted_ = false;
        }
        if (!db)
            continue;
        try {
            db->checkpointPassive();
        } catch (...) {
            // A failed checkpoint leaves the log longer; the next commit asks again.
        }
    }
}

void StoreWriter::post(Body body, Done done)
{
    // Jobs posted during one turn of the owner's event loop reach the writer together, at the end
    // of the turn, and so share one commit: a burst of fifty messages costs one commit, not two.
    posted_.push_back({std::move(body), std::move(done)});
    if (flushScheduled_ || !context_)
        return;
    flushScheduled_ = true;
    QMetaObject::invokeMethod(
        context_.data(),
        [this, guard = sorvo::OwnerGuard(lifetime_)] {
            if (guard)
                flush();
        },
        Qt::QueuedConnection);
}

void StoreWriter::flush()
{
    flushScheduled_ = false;
    if (posted_.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        for (Job &job : posted_)
            queue_.push_back(std::move(job));
    }
    posted_.clear();
    wake_.notify_one();
}

void StoreWriter::interrupt()
{
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    db_->interrupt();
    wake_.notify_one();
}

void StoreWriter::stop()
{
    flush();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard lock(checkpointMutex_);
        checkpointStopping_ = true;
    }
    checkpointWake_.notify_one();
    if (checkpointThread_.joinable())
        checkpointThread_.join();
}

void StoreWriter::run()
{
    for (;;) {
        std::vector<Job> group;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            while (!queue_.empty() && group.size() < kMaxGroup) {
                group.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        runGroup(group);
    }
}

bool StoreWriter::isInterrupted()
{
    std::lock_guard lock(mutex_);
    return interrupted_;
}

StoreWriter::Outcome StoreWriter::runTransaction(Job *jobs, size_t count)
{
    Outcome outcome;
    try {
        db_->query("BEGIN IMMEDIATE").exec();
    } catch (...) {
        outcome.error = std::current_exception();
        return outcome;
    }
    outcome.changes.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        jobChanges_ = {};
        try {
            jobs[i].body(*db_);
        } catch (...) {
            outcome.error = std::current_exception();
            outcome.failedJob = i;
            rollback();
            return outcome;
        }
        outcome.changes.push_back(jobChanges_);
    }
    try {
        if (beforeCommit_) {
            Collections changed;
            for (Collections c : outcome.changes)
                changed |= c;
            beforeCommit_(*db_, changed);
        }
        db_->query("COMMIT").exec();
    } catch (...) {
        outcome.error = std::current_exception();
        rollback();
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

void StoreWriter::rollback()
{
    try {
        if (db_->inTransaction())
            db_->exec("ROLLBACK");
    } catch (...) {
        // An interrupted statement may have ended the transaction already.
    }
}

void StoreWriter::runGroup(std::vector<Job> &group)
{
    std::vector<Result> results;
    results.reserve(group.size());
    if (isInterrupted()) {
        const auto error = std::make_exception_ptr(
            StoreException(StoreException::Kind::Interrupted, QStringLiteral("Write abandoned at close")));
        for (Job &job : group)
            results.push_back({std::move(job.done), error, {}});
        publish(std::move(results));
        return;
    }

    // The whole group in one transaction. Savepoints per job would cost every job a copy of each
    // page it touches; failures are rare, so instead a failed group is rolled back and run again
    // one job per transaction, where only the failing job fails.
    Outcome outcome = runTransaction(group.data(), group.size());
    if (outcome.ok) {
        for (size_t i = 0; i < group.size(); ++i)
            results.push_back({std::move(group[i].done), nullptr, outcome.changes[i]});
        publish(std::move(results));
        return;
    }
    const bool jobFailed = outcome.failedJob != Outcome::kNone;
    if (group.size() == 1 || !jobFailed || isInterrupted()) {
        // Nothing to tell apart: the transaction itself could not begin or commit.
        for (Job &job : group)
            results.push_back({std::move(job.done), outcome.error, {}});
        publish(std::move(results));
        return;
    }
    for (Job &job : group) {
        Outcome single = runTransaction(&job, 1);
        results.push_back({std::move(job.done), single.ok ? nullptr : single.error,
                           single.ok ? single.changes.front() : Collections()});
    }
    publish(std::move(results));
}

void StoreWriter::publish(std::vector<Result> results)
{
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        for (Result &r : results)
            finished_.push_back(std::move(r));
        if (!deliveryPosted_) {
            deliveryPosted_ = true;
            post = true;
        }
    }
    if (post && context_)
        QMetaObject::invokeMethod(
            context_.data(),
            [this, guard = sorvo::OwnerGuard(lifetime_)] {
                if (guard)
                    deliver();
            },
            Qt::QueuedConnection);
}

void StoreWriter::deliver()
{
    std::vector<Result> results;
    {
        std::lock_guard lock(mutex_);
        results.swap(finished_);
        deliveryPosted_ = false;
    }
    if (results.empty())
        return;
    Collections changed;
    for (const Result &r : results)
        changed |= r.changed;
    if (changed && onChanged_)
        onChanged_(changed);
    for (Result &r : results)
        r.done(r.error);
}

} // namespace varnel
