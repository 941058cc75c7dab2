#include "event_queue.h"

#include "sorvo_transport.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace sorvotransport {

namespace {

// Both run under the queue's mutex, on the edges empty -> not empty and back, so the descriptor
// never says "empty" while an event waits, nor "waiting" once the last event was taken.
void raise(int fd)
{
    if (fd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void lower(int fd)
{
    if (fd < 0)
        return;
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = read(fd, &count, sizeof count);
}

} // namespace

EventQueue::EventQueue() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

EventQueue::~EventQueue()
{
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

bool EventQueue::pushStanza(QByteArray frame)
{
    std::lock_guard lock(mutex_);
    if (queuedBytes_ + frame.size() > kMaxQueuedBytes)
        return false;
    queuedBytes_ += frame.size();
    events_.push_back(Event{SORVO_TRANSPORT_EVENT_STANZA, 0, std::move(frame)});
    if (events_.size() == 1)
        raise(wakeFd_);
    return true;
}

void EventQueue::pushState(int32_t state)
{
    std::lock_guard lock(mutex_);
    events_.push_back(Event{SORVO_TRANSPORT_EVENT_STATE, state, {}});
    if (events_.size() == 1)
        raise(wakeFd_);
}

void EventQueue::pushError(int32_t code, const QByteArray &message)
{
    std::lock_guard lock(mutex_);
    events_.push_back(Event{SORVO_TRANSPORT_EVENT_ERROR, code, message});
    if (events_.size() == 1)
        raise(wakeFd_);
}

int32_t EventQueue::frontKind() const
{
    std::lock_guard lock(mutex_);
    return events_.empty() ? SORVO_TRANSPORT_EVENT_NONE : events_.front().kind;
}

bool EventQueue::front(int32_t *kind, int32_t *code, const char **text, uint32_t *count) const
{
    std::lock_guard lock(mutex_);
    if (events_.empty())
        return false;
    // std::deque keeps references to its elements valid while the producer appends, so the
    // pointer handed out stays good until popFront.
    const Event &event = events_.front();
    *kind = event.kind;
    *code = event.code;
    *text = event.text.isEmpty() ? nullptr : event.text.constData();
    *count = static_cast<uint32_t>(event.text.size());
    return true;
}

void EventQueue::popFront()
{
    std::lock_guard lock(mutex_);
    if (events_.empty())
        return;
    if (events_.front().kind == SORVO_TRANSPORT_EVENT_STANZA)
        queuedBytes_ -= events_.front().text.size();
    events_.pop_front();
    if (events_.empty())
        lower(wakeFd_);
}

void EventQueue::setLastError(const QByteArray &text)
{
    std::lock_guard lock(mutex_);
    lastError_ = text;
}

QByteArray EventQueue::lastError() const
{
    std::lock_guard lock(mutex_);
    return lastError_;
}

void EventQueue::setResolvedHost(const QByteArray &text)
{
    std::lock_guard lock(mutex_);
    resolvedHost_ = text;
}

QByteArray EventQueue::resolvedHost() const
{
    std::lock_guard lock(mutex_);
    return resolvedHost_;
}

} // namespace sorvotransport
