#pragma once
// Which received stanzas the stream-management count may cover.
//
// The h a client reports tells the server which stanzas it may forget: it will never send them
// again, not on a resume and not through offline storage. A stanza counts as handled once the
// library has routed it, unless its handler takes the acknowledgement over while it is routed
// (Transport::deferInboundAck), because routing alone does not keep it: a message still on its
// way to the store counts only once its handler says it is done.
//
// The server counts in order and resends everything past the h it was told, so h is the number
// of stanzas handled without a gap: a stanza still waiting holds back the ones behind it, which
// the server then keeps (and sends again on a resume) as well. A resend is harmless: the
// receiving side recognises what it stored already.

#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>

namespace sorvo {

// The acknowledgement of one received stanza that its handler took over.
class InboundAck {
public:
    // The stanza is handled (stored, or kept where it survives): the count may cover it. Only
    // the first call counts.
    void done();
    bool isDone() const { return done_; }
    // What done() sets off (at once when it was called already); the stream-management
    // session's side.
    void onDone(std::function<void()> action);

private:
    bool done_ = false;
    std::function<void()> action_;
};

using InboundAckPtr = std::shared_ptr<InboundAck>;

// The received stanzas of one stream past the reported h.
class InboundWindow {
public:
    struct Ticket {
        quint64 stream = 0;
        quint64 position = 0;
    };

    // A stream starts counting at h (0 for a new one, the stored count on a resume). The tickets
    // of the streams before it are void: their stanzas come again if they were not covered.
    void restart(quint32 handled);
    // One more stanza received; a waiting one counts only once released.
    Ticket arrive(bool waiting);
    // A waiting stanza is handled; true when h moved on.
    bool release(Ticket ticket);
    // h, modulo 2^32.
    quint32 handled() const { return handled_; }
    // Stanzas received past h (some handled, held back behind one still waiting).
    quint64 behind() const { return quint64(window_.size()); }

private:
    quint64 stream_ = 0;
    quint32 handled_ = 0;
    quint64 front_ = 0;       // the position of window_.front()
    std::deque<bool> window_; // past h, oldest first: true once handled
};

} // namespace sorvo
