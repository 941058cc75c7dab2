#pragma once
// Shared bits of the store tests: blocking waits on store coroutines and message builders.

#include "varnel/store/chat_message.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <exception>
#include <optional>

namespace varnel::test {

// Runs the event loop until the task is done; rethrows its exception (QCoro::waitFor would hang
// on a failed task).
template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::optional<T> &out, std::exception_ptr &error, bool &done,
                      QEventLoop &loop)
{
    try {
        out.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> runVoid(QCoro::Task<> task, std::exception_ptr &error, bool &done, QEventLoop &loop)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

template <typename T> T await(QCoro::Task<T> &&task)
{
    QEventLoop loop;
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    auto runner = runInto(std::move(task), out, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*out);
}

inline void await(QCoro::Task<> &&task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto runner = runVoid(std::move(task), error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

inline ChatMessage received(const QString &chat, const QString &localId, const QString &body, qint64 ts)
{
    ChatMessage m;
    m.chatJid = chat;
    m.localId = localId;
    m.fromJid = chat;
    m.toJid = QStringLiteral("me@home.example");
    m.body = body;
    m.timestamp = ts;
    m.deliveryStatus = 1;
    return m;
}

inline ChatMessage sent(const QString &chat, const QString &localId, const QString &body, qint64 ts)
{
    ChatMessage m;
    m.chatJid = chat;
    m.localId = localId;
    m.fromJid = QStringLiteral("me@home.example");
    m.toJid = chat;
    m.body = body;
    m.timestamp = ts;
    m.isOutgoing = true;
    return m;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

} // namespace varnel::test
