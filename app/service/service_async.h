#pragma once
// The service's small asynchronous tools.
//
// SessionGate: "the session is ready" as something to wait for. A waiter that starts before the
// first session keeps waiting across failed connects; one that starts after a session was lost
// waits for the next one. Waits end on the service's clock, so tests never wait them out.
//
// runDetached: fire-and-forget work (presence re-subscription, the catch-up chain, receipts,
// flushes). Its failure is logged under a tag and swallowed, so it never reaches the event loop.
//
// Waiters are resumed from the event loop, never inside the call that released them: the step
// that opened the gate finishes first (the start-of-session sequence sends its presence before
// any waiting request goes out).

#include "sorvo/async/clock.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <coroutine>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace varnel {

// Runs fn from the event loop of the calling thread, after the current step.
void postToEventLoop(std::function<void()> fn);

// A one-shot result that a coroutine can wait for, with an optional time limit on the service
// clock. complete() and the time limit resume the waiters later from the event loop; the first
// of them wins. Several coroutines may wait for one result; each gets a copy.
template <class T> class Waitable : public std::enable_shared_from_this<Waitable<T>> {
public:
    bool isDone() const { return done_; }

    void complete(T value)
    {
        if (done_)
            return;
        done_ = true;
        value_ = std::move(value);
        if (timer_)
            timer_->cancel();
        scheduleResume();
    }

    // Ends the wait with fallback after delay, unless it completes first.
    void expireAfter(sorvo::Clock &clock, std::chrono::milliseconds delay, T fallback)
    {
        timer_ = clock.createTimer();
        std::weak_ptr<Waitable> weak = this->shared_from_this();
        timer_->start(delay, [weak, fallback = std::move(fallback)]() mutable {
            if (auto self = weak.lock()) {
                if (!self->done_) {
                    self->timedOut_ = true;
                    self->complete(std::move(fallback));
                }
            }
        });
    }

    bool timedOut() const { return timedOut_; }

    struct Awaiter {
        std::shared_ptr<Waitable> waitable;
        bool await_ready() const noexcept { return waitable->done_ && !waitable->resumePending_; }
        void await_suspend(std::coroutine_handle<> handle) { waitable->waiters_.push_back(handle); }
        T await_resume() { return *waitable->value_; }
    };
    Awaiter operator co_await() { return Awaiter{this->shared_from_this()}; }

private:
    void scheduleResume()
    {
        resumePending_ = true;
        std::weak_ptr<Waitable> weak = this->shared_from_this();
        postToEventLoop([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            self->resumePending_ = false;
            const std::vector<std::coroutine_handle<>> waiters = std::exchange(self->waiters_, {});
            for (std::coroutine_handle<> waiter : waiters)
                waiter.resume();
        });
    }

    bool done_ = false;
    bool timedOut_ = false;
    bool resumePending_ = false;
    std::optional<T> value_;
    std::unique_ptr<sorvo::Timer> timer_;
    std::vector<std::coroutine_handle<>> waiters_;
};

class SessionGate {
public:
    explicit SessionGate(sorvo::Clock &clock) : clock_(clock) {}
    ~SessionGate();
    SessionGate(const SessionGate &) = delete;
    SessionGate &operator=(const SessionGate &) = delete;

    bool isOpen() const { return open_; }
    // Releases every waiter. Opening an open gate changes nothing.
    void open();
    // Later waiters wait for the next open().
    void close() { open_ = false; }

    // True once the gate is open (at once when it is); false when the limit passed first. No
    // limit: waits for the next session however long it takes.
    QCoro::Task<bool> wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

    int waiterCount() const { return int(waiters_.size()); }

private:
    sorvo::Clock &clock_;
    bool open_ = false;
    std::list<std::shared_ptr<Waitable<bool>>> waiters_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Runs the task to its end without an owner; a failure is logged as "TAG failed: ERROR".
void runDetached(QCoro::Task<> task, QString tag);
// The same as something to await: completes when the task has, its failure logged and swallowed.
QCoro::Task<> swallowing(QCoro::Task<> task, QString tag);

} // namespace varnel
