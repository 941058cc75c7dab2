#include "sorvo/transport/frame_writer.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"

#include <exception>

namespace sorvo {

FrameWriter::FrameWriter(RateLimiter &limiter, std::unique_ptr<Timer> timer, Write write)
    : limiter_(limiter), timer_(std::move(timer)), write_(std::move(write))
{
}

void FrameWriter::enqueue(const QList<PacketPtr> &packets)
{
    for (const PacketPtr &packet : packets) {
        if (packet)
            queue_.push_back(packet);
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
        if (!limiter_.tryTake()) {
            if (!headWaited_) {
                headWaited_ = true;
                ++rateLimited_;
            }
            timer_->start(limiter_.waitForToken(), [this] { pump(); });
            break;
        }
        headWaited_ = false;
        const PacketPtr packet = queue_.front();
        queue_.pop_front();
        writeOne(packet);
    }
    pumping_ = false;
}

void FrameWriter::drainNow()
{
    timer_->cancel();
    headWaited_ = false;
    while (!queue_.empty()) {
        const PacketPtr packet = queue_.front();
        queue_.pop_front();
        writeOne(packet);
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
