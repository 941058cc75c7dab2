/*
 * Reads posted by the owner pass through two lists under one mutex: queue_ to the thread,
 * finished_ back from it. The thread runs a body with the mutex released, so posting never waits
 * for a read. Callbacks run in deliver(), reached through the context's event loop or from the
 * destructor.
 */
#include "varnel/store/store_reader.h"

#include "varnel/store/sqlite_db.h"
#include "varnel/store/store_exception.h"

#include <QMetaObject>

#include <utility>

namespace varnel {

StoreReader::StoreReader(Opener open, QObject *context) : open_(std::move(open)), context_(context) {}

StoreReader::~StoreReader()
{
    std::deque<Job> unrun;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        unrun.swap(queue_);
        if (db_)
            db_->interrupt();
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
    db_.reset();
    lifetime_.end();
    // Results already finished go first, then the unrun jobs, so callbacks keep the posting order.
    deliver();
    for (Job &job : unrun)
        job.done(std::make_exception_ptr(StoreException::closed()));
}

void StoreReader::post(Body body, Done done)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(body), std::move(done)});
    }
    // The first job needs no wake-up: run() tests the queue before it sleeps.
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    else
        wake_.notify_one();
}

void StoreReader::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        std::exception_ptr error;
        try {
            // A failed open leaves db_ null: this job gets the error and the next one tries again.
            if (!db_) {
                std::unique_ptr<SqliteDb> db = open_();
                std::lock_guard lock(mutex_);
                db_ = std::move(db);
            }
            job.body(*db_);
        } catch (...) {
            error = std::current_exception();
        }
        // The body's captures go here, on this thread, before the owner hears of the result.
        job.body = nullptr;
        bool post = false;
        {
            std::lock_guard lock(mutex_);
            finished_.push_back({std::move(job.done), error});
            // If two reads finish before the owner's loop turns, the first posts, the second finds
            // the flag set, and one deliver() hands over both.
            post = !std::exchange(deliveryPosted_, true);
        }
        if (post)
            QMetaObject::invokeMethod(
                context_,
                [this, guard = sorvo::OwnerGuard(lifetime_)] {
                    if (guard)
                        deliver();
                },
                Qt::QueuedConnection);
    }
}

void StoreReader::deliver()
{
    std::vector<Result> results;
    {
        std::lock_guard lock(mutex_);
        results.swap(finished_);
        deliveryPosted_ = false;
    }
    // The mutex is released here, so a callback may call post().
    for (Result &r : results)
        r.done(r.error);
}

} // namespace varnel
