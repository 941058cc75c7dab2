#pragma once
// Private to the store's implementation files: the counted write transaction.

#include "varnel/store/chat_database.h"
#include "varnel/store/sqlite_db.h"
#include "varnel/store/store_exception.h"
#include "varnel/store/store_reader.h"
#include "varnel/store/store_writer.h"

#include "sorvo/async/completion.h"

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
    // The writer thread fills the result; its delivery on this thread completes the write, and
    // the waiting coroutine resumes right there.
    auto result = std::make_shared<std::optional<V>>();
    auto done = std::make_shared<sorvo::Completion<V>>(sorvo::Resumption::Inline);
    const sorvo::OwnerGuard guard(lifetime_);
    ++activeWriteTxns_;
    writer_->post(
        [result, body = std::move(body)](SqliteDb &db) {
            // A fresh copy for every run: the writer may run a job again after rolling back its
            // group, and a body may change its own captures.
            Body run = body;
            if constexpr (std::is_void_v<T>) {
                run(db);
                result->emplace();
            } else {
                result->emplace(run(db));
            }
        },
        [result, done, guard, this](std::exception_ptr error) {
            if (guard) {
                finishWrite();
                noteWriteOutcome(error);
            }
            if (error)
                done->fail(error);
            else
                done->complete(std::move(**result));
        });
    std::optional<V> value;
    std::exception_ptr error;
    try {
        V got = co_await *done;
        value.emplace(std::move(got));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // A write that fails once close has begun, or while the store goes, ends quietly; the
        // engine rolled it back.
        if (guard && !closed_)
            std::rethrow_exception(error);
        if constexpr (std::is_void_v<T>)
            co_return;
        else
            co_return T{};
    }
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*value);
}

template <typename Body>
auto ChatDatabase::backgroundRead(Body body) -> QCoro::Task<std::invoke_result_t<Body &, SqliteDb &>>
{
    using T = std::invoke_result_t<Body &, SqliteDb &>;
    if (!searcher_)
        throw StoreException::closed();
    // The reader's thread fills the result; its hand-over on this thread resumes the caller.
    auto result = std::make_shared<std::optional<T>>();
    auto done = std::make_shared<sorvo::Completion<bool>>(sorvo::Resumption::Inline);
    const sorvo::OwnerGuard guard(lifetime_);
    searcher_->post([result, body = std::move(body)](SqliteDb &db) mutable { result->emplace(body(db)); },
                    [done](std::exception_ptr error) {
                        if (error)
                            done->fail(error);
                        else
                            done->complete(true);
                    });
    std::exception_ptr error;
    try {
        co_await *done;
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // Cut short by the store's end (close, or the object going): nothing found.
        if (!guard || closed_)
            co_return T{};
        std::rethrow_exception(error);
    }
    co_return std::move(**result);
}

} // namespace varnel
