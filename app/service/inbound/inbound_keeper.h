#pragma once
// InboundKeeper: live message stanzas that the store had no room for. The server counts a
// stanza as delivered once the client's stream-management count covers it, and never sends it
// again; so a live stanza is acknowledged only once its road through the service has stored it
// (or queued it for decryption). One that fails for want of room stays here, unacknowledged, and
// its road is run again, oldest first, when a write succeeds again or at each retry tick. If
// the program ends first, the server still holds it: a resumed stream brings it again, and the
// archive catch-up fetches it otherwise (the live tail of the catch-up cursor does not move while
// a stanza waits here).
//
// The keeper also watches for room coming back while nothing waits: once the store reported a
// full disk, a small write tries again at each tick, so the person's notice goes when it can.
//
// Everything runs on the main thread.

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"
#include "sorvo/sm/inbound_acks.h"
#include "sorvo/xml/xml_element.h"

#include <QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace varnel {

class ChatDatabase;

class InboundKeeper {
public:
    static constexpr std::chrono::milliseconds kRetryDelay{5000};

    // The service's road for a live message stanza; it throws what the store threw.
    using Route = std::function<QCoro::Task<>(sorvo::XmlElement stanza, qint64 arrivalSeq)>;
    // True while a stanza waits here: the archive sync holds its live tail.
    using Holding = std::function<void(bool holding)>;

    InboundKeeper(ChatDatabase &db, sorvo::Clock &clock, Route route, Holding holding);
    ~InboundKeeper();
    InboundKeeper(const InboundKeeper &) = delete;
    InboundKeeper &operator=(const InboundKeeper &) = delete;

    // Runs the stanza's road and reports it done (ack) once it went through; a stanza the store
    // had no room for is kept instead. Other failures are passed on, the stanza acknowledged
    // (they would fail again the same way).
    QCoro::Task<> receive(sorvo::XmlElement stanza, qint64 arrivalSeq, sorvo::InboundAckPtr ack);
    // The store reported a change of its room (ChatDatabase::storageFullChanged).
    void storageFullChanged(bool full);
    // Stanzas waiting for room.
    int keptCount() const { return int(kept_.size()); }

private:
    struct Kept {
        sorvo::XmlElement stanza;
        qint64 arrivalSeq = 0;
        sorvo::InboundAckPtr ack;
    };

    void keep(Kept kept);
    void scheduleTick();
    void tick();
    QCoro::Task<> retry();
    QCoro::Task<> probe();

    ChatDatabase &db_;
    Route route_;
    Holding holding_;
    std::unique_ptr<sorvo::Timer> timer_;
    std::deque<Kept> kept_;
    bool retrying_ = false;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
