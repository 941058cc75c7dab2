#include "varnel/service/connection/service_async.h"

namespace varnel {

SessionGate::~SessionGate()
{
    // Waiters still parked here wake up with "no session"; their owners check that they are
    // still alive before they go on.
    for (auto &waiter : waiters_)
        waiter->complete(false);
}

void SessionGate::open()
{
    open_ = true;
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto &waiter : waiters)
        waiter->complete(true);
}

QCoro::Task<bool> SessionGate::wait(std::optional<std::chrono::milliseconds> limit)
{
    if (open_)
        co_return true;
    auto waiter = std::make_shared<sorvo::Completion<bool>>();
    if (limit)
        waiter->expireAfter(clock_, *limit, false);
    waiters_.push_back(waiter);
    const sorvo::OwnerGuard guard(lifetime_);
    const bool opened = co_await *waiter;
    // A timed-out waiter leaves the list, unless the gate itself is gone by now.
    if (!opened && guard)
        waiters_.remove(waiter);
    co_return opened;
}

} // namespace varnel
