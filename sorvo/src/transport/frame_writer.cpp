#include "sorvo/transport/frame_writer.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"

#include <exception>

namespace sorvo {

FrameWriter::FrameWriter(RateLimiter &limiter, std::unique_ptr<Timer> timer, Write write)
    : limiter_(limiter), timer_(std::move(timer)), write_(std::move(write))
{
}

namespace {

bool isAckRequest(const PacketPtr &packet)
{
    return packet->name() == u"sm:request";
}

} // namespace

void FrameWriter::enqueue(const QList<PacketPtr> &packets)
{
    for (const PacketPtr &packet : packets) {
        if (!packet)
            continue;
        queue_.push_back(packet);
        if (isAckRequest(packet))
            ++ackRequestsQueued_;
    }
    // While the timer runs the head waits for its token; the new packets wait behind it.
    if (!timer_->isPending())
        pump();
}

void FrameWriter::pump()
{
    // A write that leads back here (a hook that sends) only queues; the running loop takes it.
    if (pumping_)
        return;
    pumping_ = true;
    while (!queue_.empty()) {
        if (skipStaleAckRequest())
            continue;
        if (!limiter_.tryTake()) {
            if (!headWaited_) {
                headWaited_ = true;
                ++rateLimited_;
            }
            timer_->start(limiter_.waitForToken(), [this] { pump(); });
            break;
        }
        headWaited_ = false;
        writeOne(takeFront());
    }
    pumping_ = false;
}

PacketPtr FrameWriter::takeFront()
{
    PacketPtr packet = queue_.front();
    queue_.pop_front();
    if (isAckRequest(packet))
        --ackRequestsQueued_;
    return packet;
}

bool FrameWriter::skipStaleAckRequest()
{
    // An acknowledgement request with a later one still queued asks nothing the later one does
    // not: the server's answer to that one covers everything before it. Without this, a stream
    // that asks after every stanza builds a backlog of requests behind the rate limit that holds
    // up every packet queued after it, and the server answers each with the same count.
    if (ackRequestsQueued_ < 2 || !isAckRequest(queue_.front()))
        return false;
    takeFront();
    return true;
}

void FrameWriter::drainNow()
{
    timer_->cancel();
    headWaited_ = false;
    while (!queue_.empty()) {
        if (!skipStaleAckRequest())
            writeOne(takeFront());
    }
}

void FrameWriter::writeOne(const PacketPtr &packet)
{
    try {
        write_(*packet);
    } catch (const SorvoException &e) {
        Log::error(QStringLiteral("Cannot write packet \"%1\": %2").arg(packet->name(), e.toString()));
    } catch (const std::exception &e) {
        Log::error(QStringLiteral("Cannot write packet \"%1\": %2").arg(packet->name(), QString::fromUtf8(e.what())));
    }
}

} // namespace sorvo
