#pragma once
// Waiting in tests without fixed rounds or sleeps: wait for a condition, settle until nothing is
// left to run, or run a coroutine to its end. Each processes events on the calling thread.

#include <QCoroTask>
#include <QEventLoop>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace varnel::test {

// Long enough for a loaded machine; a wait that needs it has already failed.
inline constexpr std::chrono::milliseconds kWaitLimit{10000};

// Processes events until the condition holds; false when it still does not after the limit.
// It blocks between events, waking every few milliseconds for work on other threads that
// posts nothing back.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = kWaitLimit);

// Processes events until `idle` holds and one full pass of the event queue ran nothing more:
// whatever was posted has run, and started nothing new. False when that has not happened
// within the limit.
bool settle(const std::function<bool()> &idle = {}, std::chrono::milliseconds limit = kWaitLimit);

namespace detail {

template <typename T> using Slot = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> &task, Slot<T> &result, std::exception_ptr &error, bool &done, QEventLoop &loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

// Runs the task to its end on a nested event loop and hands back its result, or rethrows its
// failure (QCoro::waitFor never returns when the task throws).
template <typename T> T await(QCoro::Task<T> &task)
{
    QEventLoop loop;
    detail::Slot<T> result{};
    std::exception_ptr error;
    bool done = false;
    QCoro::Task<> runner = detail::runInto(task, result, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

template <typename T> T await(QCoro::Task<T> &&task)
{
    return await(task);
}

} // namespace varnel::test
