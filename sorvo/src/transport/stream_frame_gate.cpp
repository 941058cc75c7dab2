/*
 * Passes frames to sink_ or holds them in buffer_, depending on opened_.
 */
#include "sorvo/transport/stream_frame_gate.h"

namespace sorvo {

void StreamFrameGate::send(const QString &frame, bool isStreamHeader)
{
    if (opened_) {
        sink_(frame);
        return;
    }
    if (!isStreamHeader) {
        buffer_.append(frame);
        return;
    }
    opened_ = true;
    sink_(frame);
    // Moved out first, so a sink that calls reset() cannot change the list under the loop.
    const QStringList held = std::exchange(buffer_, {});
    for (const QString &waiting : held)
        sink_(waiting);
}

void StreamFrameGate::reset()
{
    opened_ = false;
    buffer_.clear();
}

} // namespace sorvo
