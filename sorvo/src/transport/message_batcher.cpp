/*
 * Gathers packets in pending_ and hands them to onFlush_ as one list once the list is full, the
 * timer fires or a packet that must not wait arrives.
 */
#include "sorvo/transport/message_batcher.h"

#include "sorvo/stanza/iq.h"

namespace sorvo {

MessageBatcher::MessageBatcher(FlushCallback onFlush, std::unique_ptr<Timer> timer)
    : onFlush_(std::move(onFlush)), timer_(std::move(timer))
{
}

bool MessageBatcher::shouldSendImmediately(const Packet &packet)
{
    if (dynamic_cast<const IQ *>(&packet))
        return true;
    const QString name = packet.name();
    return name.startsWith(u"sasl") || name.startsWith(u"sm") || name == u"proceed" || name == u"bind" ||
           name == u"session" || name == u"register";
}

void MessageBatcher::add(const PacketPtr &packet)
{
    if (!packet)
        return;
    if (!enabled_) {
        onFlush_({packet});
        return;
    }
    if (shouldSendImmediately(*packet)) {
        flush();
        onFlush_({packet});
        return;
    }
    pending_.append(packet);
    if (pending_.size() >= kMaxBatchSize)
        flush();
    else if (!timer_->isPending())
        timer_->start(kMaxDelay, [this] { flush(); });
}

void MessageBatcher::flush()
{
    // A batch that filled up early leaves its timer running; cancelling it gives the next batch
    // its full delay.
    timer_->cancel();
    if (pending_.isEmpty())
        return;
    // Emptied before the callback runs, so a packet added from inside it starts a new batch.
    const QList<PacketPtr> batch = std::exchange(pending_, {});
    onFlush_(batch);
}

void MessageBatcher::dispose()
{
    enabled_ = false;
    flush();
}

} // namespace sorvo
