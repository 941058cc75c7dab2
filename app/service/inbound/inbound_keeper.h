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
// What it keeps is bounded (Limits: stanzas and bytes), as the disk may stay full for long. Past
// the bound a stanza that finds no room is neither kept nor acknowledged: the server keeps it,
// and the stream-management count stops short of it. Once the kept ones are stored the keeper
// asks for the stream to be resumed (Redeliver), and the server sends again everything the count
// does not cover; the archive's live tail stays held until then, so a catch-up fetches them
// should the resumption be refused.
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

// How much the keeper holds in memory while the disk stays full.
struct InboundKeeperLimits {
    int stanzas = 1000;
    qint64 bytes = 8 * 1024 * 1024; // as the stanzas' written text takes in memory
};

class InboundKeeper {
public:
    static constexpr std::chrono::milliseconds kRetryDelay{5000};

    // The service's road for a live message stanza; it throws what the store threw.
    using Route = std::function<QCoro::Task<>(sorvo::XmlElement stanza, qint64 arrivalSeq)>;
    // True while a stanza waits here or was left with the server: the archive sync holds its
    // live tail.
    using Holding = std::function<void(bool holding)>;
    // Stanzas left with the server are to come again: resume the stream.
    using Redeliver = std::function<void()>;

    using Limits = InboundKeeperLimits;

    InboundKeeper(ChatDatabase &db, sorvo::Clock &clock, Route route, Holding holding, Redeliver redeliver = {},
                  Limits limits = {});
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
    qint64 keptBytes() const { return keptBytes_; }

private:
    struct Kept {
        sorvo::XmlElement stanza;
        qint64 arrivalSeq = 0;
        sorvo::InboundAckPtr ack;
        qint64 bytes = 0;
    };

    void keep(Kept kept);
    void updateHolding();
    void scheduleTick();
    void tick();
    QCoro::Task<> retry();
    QCoro::Task<> probe();

    ChatDatabase &db_;
    Route route_;
    Holding holding_;
    Redeliver redeliver_;
    Limits limits_;
    std::unique_ptr<sorvo::Timer> timer_;
    std::deque<Kept> kept_;
    qint64 keptBytes_ = 0;
    // Stanzas past the bound, left unacknowledged with the server since the last resumption.
    int leftWithServer_ = 0;
    bool held_ = false;
    bool retrying_ = false;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
