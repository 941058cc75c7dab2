#pragma once
// The batcher of the object road: ordinary packets (messages, presences, ...) wait up to 100 ms
// or until 50 are pending and then leave together; protocol packets (IQs, SASL, stream
// management, bind, ...) first push out the pending batch and then leave alone at once. A
// disposed batcher (the connection ended) hands every packet on alone until it is enabled again
// by the next connection.

#include "sorvo/async/clock.h"
#include "sorvo/handler/router.h"

#include <QList>

#include <chrono>
#include <functional>
#include <memory>

namespace sorvo {

class MessageBatcher {
public:
    static constexpr int kMaxBatchSize = 50;
    static constexpr std::chrono::milliseconds kMaxDelay{100};

    using FlushCallback = std::function<void(const QList<PacketPtr> &batch)>;

    MessageBatcher(FlushCallback onFlush, std::unique_ptr<Timer> timer);

    // IQs, and packets named "sasl..." or "sm...", "proceed", "bind", "session" or "register".
    static bool shouldSendImmediately(const Packet &packet);

    void add(const PacketPtr &packet);
    // Hands the pending batch on, when there is one.
    void flush();
    // Batching off, timer cancelled, pending batch handed on.
    void dispose();
    void enable() { enabled_ = true; }

    bool isEnabled() const { return enabled_; }
    int pendingCount() const { return int(pending_.size()); }
    bool isTimerRunning() const { return timer_->isPending(); }

private:
    FlushCallback onFlush_;
    std::unique_ptr<Timer> timer_;
    QList<PacketPtr> pending_;
    bool enabled_ = true;
};

} // namespace sorvo
