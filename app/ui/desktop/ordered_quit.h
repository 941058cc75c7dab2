#pragma once
// Leaving the process in order, so nothing is cut off half written: the account is torn down
// first (the connection, the encryption worker, the bloc), then the store closes (it bounds its
// own close at 2 s), then the application quits. A step that fails is logged and the next one
// still runs: quitting always ends in the application's quit. Empty steps are skipped; without a
// quit step the application object quits.

#include <QCoroTask>

#include <functional>

namespace varnel::ui {

struct OrderedQuit {
    std::function<QCoro::Task<>()> tearDownAccount;
    std::function<QCoro::Task<>()> closeStore;
    std::function<void()> quitApplication;

    QCoro::Task<> run() const;
};

} // namespace varnel::ui
