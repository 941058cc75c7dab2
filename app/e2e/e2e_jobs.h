#pragma once
// Short jobs off the main thread: QtConcurrent runs the synchronous core, the caller awaits
// the future. The job's failure (an E2eError, which is a QException) is rethrown to the caller.
//
// Callers start the job in a plain function and hand the future here: GCC 12 mishandles
// lambdas with init-captures inside coroutine bodies.

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QtConcurrent>

namespace varnel::e2e::jobs {

template <typename T> QCoro::Task<T> await(QFuture<T> future)
{
    co_return co_await future;
}

template <typename Fn, typename... Args> auto run(Fn fn, Args... args)
{
    return await(QtConcurrent::run(fn, std::move(args)...));
}

} // namespace varnel::e2e::jobs
