#pragma once
// What the poll pump hands on: one event of a native transport instance, stamped with that
// instance's generation, delivered to the owning transport's NativeEventPort in a later turn of
// the event loop.

#include <QObject>
#include <QString>

#include <functional>

namespace sorvo {

enum class NativeEventKind { state, stanza, error };

// "state", "stanza", "error".
QString toString(NativeEventKind kind);

struct NativeEvent {
    NativeEventKind kind = NativeEventKind::state;
    int code = 0; // state code or error code; 0 for a stanza
    QString text; // frame text or error message; empty for a state
    qint64 generation = 0;

    bool operator==(const NativeEvent &) const = default;
};

// The receiving end of one transport. Each transport (one per client) owns one port, and the
// port holds that client's generation counter, so two clients in one process never make each
// other's events stale.
class NativeEventPort : public QObject {
    Q_OBJECT
public:
    using Listener = std::function<void(const NativeEvent &event)>;

    explicit NativeEventPort(QObject *parent = nullptr);

    // Queues the event; the listener sees it in a later turn of this object's event loop, in
    // posting order. Events still queued when the port is destroyed are dropped.
    void post(const NativeEvent &event);

    // The listener runs for every delivered event, stale ones included (see isStaleEvent). An
    // exception it throws is logged and dropped here, never carried into the event loop.
    void setListener(Listener listener);

    // A new instance's generation: one more than the previous one.
    qint64 advanceGeneration() { return ++latestGeneration_; }
    qint64 latestGeneration() const { return latestGeneration_; }
    // True for an event of any instance but the newest one created through this port.
    bool isStaleEvent(const NativeEvent &event) const { return event.generation != latestGeneration_; }

private:
    void deliver(const NativeEvent &event);

    Listener listener_;
    qint64 latestGeneration_ = 0;
};

} // namespace sorvo
