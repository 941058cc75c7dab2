#pragma once
// A one-shot result that coroutines co_await: completed once with a value or an error, and the
// first completion wins (a reply racing its time limit, a gate torn down while opening). Every
// waiter gets the value, or the error rethrown.
//
// When waiters resume:
// - FromEventLoop (the default): later, from the event loop, never inside the call that
//   completed the result, so the step that released them finishes first (the service's session
//   start sends its presence before any waiting request goes out). A waiter that arrives while
//   that resumption is queued waits for it too, so waiters keep their order.
// - Inline: inside complete() or fail(), for callers whose order depends on it (the transport's
//   router handlers and timers, the store handing a write's result back in its delivery turn).
//
// Threads: one thread completes, awaits and resumes. A producer on another thread hands its
// result over to that thread first (as the store's writer does) and completes it there.
//
// Lifetime: a suspended waiter holds the completion, so it outlives whoever was to complete it;
// an owner that goes away without completing it leaves its waiters suspended, so owners that
// die first complete or fail what they handed out.

#include "sorvo/async/clock.h"

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace sorvo {

// Runs fn from the application's event loop after the current step; at once when there is no
// application object.
void postToEventLoop(std::function<void()> fn);

enum class Resumption { FromEventLoop, Inline };

template <class T> class Completion : public std::enable_shared_from_this<Completion<T>> {
public:
    explicit Completion(Resumption resumption = Resumption::FromEventLoop) : resumption_(resumption) {}

    bool isDone() const { return done_; }
    // True when expireAfter() ended the wait.
    bool timedOut() const { return timedOut_; }

    void complete(T value)
    {
        if (done_)
            return;
        value_.emplace(std::move(value));
        finish();
    }

    void fail(std::exception_ptr error)
    {
        if (done_)
            return;
        error_ = std::move(error);
        finish();
    }

    // Completes with fallback after delay on the clock, unless something completes it first.
    void expireAfter(Clock &clock, std::chrono::milliseconds delay, T fallback)
    {
        timer_ = clock.createTimer();
        std::weak_ptr<Completion> weak = this->shared_from_this();
        timer_->start(delay, [weak, fallback = std::move(fallback)]() mutable {
            if (auto self = weak.lock()) {
                if (!self->done_) {
                    self->timedOut_ = true;
                    self->complete(std::move(fallback));
                }
            }
        });
    }

    struct Awaiter {
        std::shared_ptr<Completion> completion;

        bool await_ready() const noexcept { return completion->done_ && !completion->resumePending_; }
        void await_suspend(std::coroutine_handle<> handle) { completion->waiters_.push_back(handle); }
        T await_resume()
        {
            if (completion->error_)
                std::rethrow_exception(completion->error_);
            // Each waiter gets its own copy; a result that cannot be copied has one waiter.
            if constexpr (std::is_copy_constructible_v<T>)
                return *completion->value_;
            else
                return std::move(*completion->value_);
        }
    };

    Awaiter operator co_await() { return Awaiter{this->shared_from_this()}; }

private:
    void finish()
    {
        done_ = true;
        if (timer_)
            timer_->cancel();
        if (resumption_ == Resumption::Inline) {
            resumeWaiters();
            return;
        }
        resumePending_ = true;
        std::weak_ptr<Completion> weak = this->shared_from_this();
        postToEventLoop([weak] {
            if (auto self = weak.lock()) {
                self->resumePending_ = false;
                self->resumeWaiters();
            }
        });
    }

    // Nothing of this object is touched after the first resume: a waiter may drop the last
    // reference to it.
    void resumeWaiters()
    {
        const std::vector<std::coroutine_handle<>> waiters = std::exchange(waiters_, {});
        for (std::coroutine_handle<> waiter : waiters)
            waiter.resume();
    }

    Resumption resumption_;
    bool done_ = false;
    bool timedOut_ = false;
    bool resumePending_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
    std::unique_ptr<Timer> timer_;
    std::vector<std::coroutine_handle<>> waiters_;
};

} // namespace sorvo
