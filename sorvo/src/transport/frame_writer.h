#pragma once
// The one ordered writer of the object road. Flushed batches and immediate packets join one
// queue in the order they were handed over, and leave it strictly in that order, one rate-limiter
// token per packet; when the bucket is empty the writer waits on its timer and goes on where it
// stopped. So no flush can overtake another, and a packet's frames never interleave with
// another's, whatever the rate limiter does. Of the acknowledgement requests waiting in the queue
// only the last goes out.

#include "sorvo/async/clock.h"
#include "sorvo/handler/router.h"
#include "sorvo/transport/rate_limiter.h"

#include <QList>

#include <deque>
#include <functional>
#include <memory>

namespace sorvo {

class FrameWriter {
public:
    // Writes one packet (renders it and passes it to the frame gate). May throw: the packet is
    // then dropped with a log line and the writer goes on.
    using Write = std::function<void(const Packet &packet)>;

    FrameWriter(RateLimiter &limiter, std::unique_ptr<Timer> timer, Write write);

    void enqueue(const QList<PacketPtr> &packets);
    // Writes everything queued at once, without tokens: the connection ends and what it still
    // holds goes to its end of the road now (where a missing connection drops it with a log
    // line), never into the next connection.
    void drainNow();

    int queued() const { return int(queue_.size()); }
    bool isWaiting() const { return timer_->isPending(); }
    // Packets that found no token at once.
    qint64 rateLimited() const { return rateLimited_; }

private:
    void pump();
    void writeOne(const PacketPtr &packet);
    PacketPtr takeFront();
    // Drops the head when it is an acknowledgement request with another one behind it.
    bool skipStaleAckRequest();

    RateLimiter &limiter_;
    std::unique_ptr<Timer> timer_;
    Write write_;
    std::deque<PacketPtr> queue_;
    bool pumping_ = false;
    bool headWaited_ = false; // the head packet already counted as rate-limited
    qint64 rateLimited_ = 0;
    int ackRequestsQueued_ = 0;
};

} // namespace sorvo
