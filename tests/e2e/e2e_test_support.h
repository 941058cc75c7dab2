#pragma once
// Runs a coroutine to its end in a nested event loop and hands back its result or rethrows
// its failure (QCoro::waitFor would keep waiting when the task throws).

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

namespace varnel::test {

template <typename T> using Slot = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> &task, Slot<T> &result, std::exception_ptr &error, bool &done, QEventLoop &loop)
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

template <typename T> T await(QCoro::Task<T> &&task)
{
    QEventLoop loop;
    Slot<T> result{};
    std::exception_ptr error;
    bool done = false;
    auto runner = capture(task, result, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

template <typename T> T await(QCoro::Task<T> &task)
{
    return await(std::move(task));
}

} // namespace varnel::test
