/*
 * Runs queued jobs one at a time, in order, on a thread that starts with the object and ends only
 * when stopping is set and the queue is empty.
 */
#include "sorvo/database/sql_worker.h"

namespace sorvo {

SqlWorker::SqlWorker() : thread_([this] { loop(); }) {}

SqlWorker::~SqlWorker()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SqlWorker::post(std::function<void(Connection &)> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SqlWorker::loop()
{
    while (true) {
        std::function<void(Connection &)> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                break; // stopping, and everything queued has run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with the mutex released, so post() does not wait for the disk.
        job(connection_);
    }
    connection_.reset();
}

} // namespace sorvo
