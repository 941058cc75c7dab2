#pragma once
// The hand-over between a handle's network thread (producer) and the caller (consumer).
// Events leave in the order they arose; the front event stays current until it is cleared, so
// its text stays where the caller was pointed until the next call on the handle.

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace sorvotransport {

struct Event {
    int32_t kind = 0;
    int32_t code = 0; // state code or error code
    QByteArray text;  // frame or error message, UTF-8
};

class EventQueue {
public:
    EventQueue();
    ~EventQueue();
    EventQueue(const EventQueue &) = delete;
    EventQueue &operator=(const EventQueue &) = delete;

    // Received text the caller has not fetched yet is capped: a caller that stopped polling
    // must not let the server fill our memory.
    static constexpr qsizetype kMaxQueuedBytes = 64 * 1024 * 1024;

    // False when the frame would overflow the cap (nothing is queued then).
    bool pushStanza(QByteArray frame);
    void pushState(int32_t state);
    void pushError(int32_t code, const QByteArray &message);

    // The current event's kind, 0 when none.
    int32_t frontKind() const;
    // Copies of the current event's fields; the text stays owned by the queue.
    bool front(int32_t *kind, int32_t *code, const char **text, uint32_t *count) const;
    void popFront();

    // Readable exactly while an event waits, so the caller can sleep on it instead of polling on
    // a timer; -1 when the platform has no eventfd.
    int wakeFd() const { return wakeFd_; }

    void setLastError(const QByteArray &text);
    QByteArray lastError() const;
    void setResolvedHost(const QByteArray &text);
    QByteArray resolvedHost() const;

private:
    const int wakeFd_;
    mutable std::mutex mutex_;
    std::deque<Event> events_;
    qsizetype queuedBytes_ = 0;
    QByteArray lastError_;
    QByteArray resolvedHost_;
};

} // namespace sorvotransport
