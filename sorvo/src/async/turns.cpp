#include "sorvo/async/turns.h"

#include <utility>

namespace sorvo {

TurnQueue::~TurnQueue()
{
    close();
}

QCoro::Task<bool> TurnQueue::take()
{
    if (!taken_) {
        taken_ = true;
        co_return true;
    }
    const auto turn = std::make_shared<Completion<bool>>();
    waiting_.push_back(turn);
    // Only the completion is touched after this: the queue may be gone when it resumes.
    const bool given = co_await *turn;
    co_return given;
}

void TurnQueue::pass()
{
    if (waiting_.empty()) {
        taken_ = false;
        return;
    }
    const std::shared_ptr<Completion<bool>> next = waiting_.front();
    waiting_.pop_front();
    next->complete(true);
}

void TurnQueue::close()
{
    const std::deque<std::shared_ptr<Completion<bool>>> waiting = std::exchange(waiting_, {});
    for (const std::shared_ptr<Completion<bool>> &turn : waiting)
        turn->complete(false);
}

} // namespace sorvo
