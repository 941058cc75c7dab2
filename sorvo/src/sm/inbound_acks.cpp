/*
 * Advances h over the unbroken run of handled stanzas: arrive() issues a ticket per stanza, and
 * release() uses that ticket to mark a waiting one.
 */
#include "sorvo/sm/inbound_acks.h"

#include "sorvo/sm/sm_counting.h"

#include <utility>

namespace sorvo {

void InboundAck::done()
{
    if (std::exchange(done_, true))
        return;
    if (std::function<void()> action = std::exchange(action_, {}))
        action();
}

void InboundAck::onDone(std::function<void()> action)
{
    if (done_) {
        if (action)
            action();
        return;
    }
    action_ = std::move(action);
}

void InboundWindow::restart(quint32 handled)
{
    // Positions restart at 0, so only the stream number tells an old ticket from a new one.
    ++stream_;
    handled_ = handled;
    front_ = 0;
    window_.clear();
}

InboundWindow::Ticket InboundWindow::arrive(bool waiting)
{
    const Ticket ticket{stream_, front_ + quint64(window_.size())};
    if (!waiting && window_.empty()) {
        ++front_;
        handled_ = SMCounting::next(handled_);
        return ticket;
    }
    window_.push_back(!waiting);
    return ticket;
}

bool InboundWindow::release(Ticket ticket)
{
    // Testing against front_ first keeps the unsigned subtraction from wrapping.
    if (ticket.stream != stream_ || ticket.position < front_ || ticket.position - front_ >= window_.size())
        return false;
    window_[ticket.position - front_] = true;
    bool moved = false;
    // With h at 7 and a window of false, true, true, releasing the first gives h 10.
    while (!window_.empty() && window_.front()) {
        window_.pop_front();
        ++front_;
        handled_ = SMCounting::next(handled_);
        moved = true;
    }
    return moved;
}

} // namespace sorvo
