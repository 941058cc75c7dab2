#pragma once
// First come, first served turns for coroutines whose runs must not overlap (one archive walk at
// a time, one backup upload at a time). A finished run hands its turn straight to the next
// waiter, so nothing that starts in between can slip ahead of the queue.
//
//     QCoro::Task<bool> taking = turns_.take();
//     const bool mine = co_await std::move(taking); // false: the owner closed the queue
//     ... the run ...
//     turns_.pass();                                // also when the run throws
//
// Waiters resume from the event loop (see Completion). An owner that goes away closes the
// queue first: its waiters wake with false, and must not touch it again.

#include "sorvo/async/completion.h"

#include <QCoroTask>

#include <deque>
#include <memory>

namespace sorvo {

class TurnQueue {
public:
    TurnQueue() = default;
    TurnQueue(const TurnQueue &) = delete;
    TurnQueue &operator=(const TurnQueue &) = delete;
    ~TurnQueue();

    // True once the turn is held, at once when nobody holds it; false when the queue is closed.
    QCoro::Task<bool> take();
    // The holder's run is over: the next waiter gets the turn, or nobody holds it.
    void pass();
    // Every waiter wakes with false. The holder keeps its turn until it passes it.
    void close();

    bool isTaken() const { return taken_; }

private:
    bool taken_ = false;
    std::deque<std::shared_ptr<Completion<bool>>> waiting_;
};

} // namespace sorvo
