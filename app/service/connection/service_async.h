#pragma once
// The service's small asynchronous tools, on the library's one-shot result (sorvo::Completion,
// which the service's waits use with its default: resumed from the event loop).
//
// SessionGate: "the session is ready" as something to wait for. A waiter that starts before the
// first session keeps waiting across failed connects; one that starts after a session was lost
// waits for the next one. Waits end on the service's clock, so tests never wait them out.
//
// runDetached and swallowing come from the library (sorvo/async/detached.h); the service calls
// them unqualified.
//
// Waiters are resumed from the event loop, never inside the call that released them: the step
// that opened the gate finishes first (the start-of-session sequence sends its presence before
// any waiting request goes out).

#include "sorvo/async/clock.h"
#include "sorvo/async/completion.h"
#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <list>
#include <memory>
#include <optional>

namespace varnel {

class SessionGate {
public:
    explicit SessionGate(sorvo::Clock &clock) : clock_(clock) {}
    ~SessionGate();
    SessionGate(const SessionGate &) = delete;
    SessionGate &operator=(const SessionGate &) = delete;

    bool isOpen() const { return open_; }
    // Releases every waiter. Opening an open gate changes nothing.
    void open();
    // Later waiters wait for the next open().
    void close() { open_ = false; }

    // True once the gate is open (at once when it is); false when the limit passed first. No
    // limit: waits for the next session however long it takes.
    QCoro::Task<bool> wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

    int waiterCount() const { return int(waiters_.size()); }

private:
    sorvo::Clock &clock_;
    bool open_ = false;
    std::list<std::shared_ptr<sorvo::Completion<bool>>> waiters_;
    sorvo::LifetimeToken lifetime_;
};

using sorvo::runDetached;
using sorvo::swallowing;

} // namespace varnel
