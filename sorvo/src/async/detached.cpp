/*
 * Wraps a task in a coroutine that catches whatever it throws; the detached form starts that
 * wrapper and drops its handle.
 */
#include "sorvo/async/detached.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"

#include <exception>

namespace sorvo {

QCoro::Task<> swallowing(QCoro::Task<> task, QString tag)
{
    try {
        co_await std::move(task);
    } catch (const SorvoException &e) {
        Log::warning(tag + QStringLiteral(" failed: ") + e.toString());
    } catch (const std::exception &e) {
        Log::warning(tag + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        Log::warning(tag + QStringLiteral(" failed: unknown error"));
    }
}

void runDetached(QCoro::Task<> task, QString tag)
{
    // QCoro tasks start at once and run on after their Task object is dropped.
    swallowing(std::move(task), std::move(tag));
}

} // namespace sorvo
