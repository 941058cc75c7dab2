#include "varnel/ui/desktop/ordered_quit.h"

#include "sorvo/log/log.h"

#include <QCoreApplication>

#include <exception>

namespace varnel::ui {

namespace {

QCoro::Task<> runStep(std::function<QCoro::Task<>()> step, QString name)
{
    if (!step)
        co_return;
    try {
        QCoro::Task<> running = step();
        co_await std::move(running);
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[desktop] quit: ") + name + QStringLiteral(" failed: ") +
                            QString::fromUtf8(e.what()));
    } catch (...) {
        sorvo::Log::warning(QStringLiteral("[desktop] quit: ") + name + QStringLiteral(" failed"));
    }
}

} // namespace

QCoro::Task<> OrderedQuit::run() const
{
    // Copies: the owner of this record may go while the steps run.
    const std::function<QCoro::Task<>()> tearDown = tearDownAccount;
    const std::function<QCoro::Task<>()> close = closeStore;
    const std::function<void()> quit = quitApplication;
    QCoro::Task<> tearingDown = runStep(tearDown, QStringLiteral("account tear-down"));
    co_await std::move(tearingDown);
    QCoro::Task<> closing = runStep(close, QStringLiteral("store close"));
    co_await std::move(closing);
    if (quit)
        quit();
    else
        QCoreApplication::quit();
}

} // namespace varnel::ui
