#pragma once
// The frame gate: nothing reaches the wire before the stream header of the connection. Frames
// written while the gate is closed wait, in order, and follow the header the moment it goes out.

#include <QString>
#include <QStringList>

#include <functional>

namespace sorvo {

class StreamFrameGate {
public:
    using Sink = std::function<void(const QString &frame)>;

    explicit StreamFrameGate(Sink sink) : sink_(std::move(sink)) {}

    // Open: written at once. Closed: an ordinary frame waits; the header opens the gate, goes
    // out, and the waiting frames follow it.
    void send(const QString &frame, bool isStreamHeader = false);
    // Closed again, waiting frames dropped (a new connection starts).
    void reset();

    bool isOpened() const { return opened_; }
    const QStringList &buffer() const { return buffer_; }

private:
    Sink sink_;
    bool opened_ = false;
    QStringList buffer_;
};

} // namespace sorvo
