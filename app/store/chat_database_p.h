#pragma once
// Private to the store's implementation files: the counted write transaction.

#include "varnel/store/chat_database.h"
#include "varnel/store/completion.h"
#include "varnel/store/sqlite_db.h"
#include "varnel/store/store_writer.h"

#include <variant>

namespace varnel {

template <typename Body> auto ChatDatabase::writeTxn(Body body) -> QCoro::Task<std::invoke_result_t<Body &, SqliteDb &>>
{
    using T = std::invoke_result_t<Body &, SqliteDb &>;
    using V = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    if (closed_) {
        if constexpr (std::is_void_v<T>)
            co_return;
        else
            co_return T{};
    }
    auto state = std::make_shared<CompletionState<V>>();
    const sorvo::OwnerGuard guard(lifetime_);
    ++activeWriteTxns_;
    writer_->post(
        [state, body = std::move(body)](SqliteDb &db) {
            // A fresh copy for every run: the writer may run a job again after rolling back its
            // group, and a body may change its own captures.
            Body run = body;
            if constexpr (std::is_void_v<T>) {
                run(db);
                state->value.emplace();
            } else {
                state->value.emplace(run(db));
            }
        },
        [state, guard, this](std::exception_ptr error) {
            state->error = error;
            if (guard)
                finishWrite();
            state->complete();
        });
    co_await CompletionAwaiter<V>{state.get()};
    if (state->error) {
        // A write that fails once close has begun, or while the store goes, ends quietly; the
        // engine rolled it back.
        if (guard && !closed_)
            std::rethrow_exception(state->error);
        if constexpr (std::is_void_v<T>)
            co_return;
        else
            co_return T{};
    }
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*state->value);
}

} // namespace varnel
