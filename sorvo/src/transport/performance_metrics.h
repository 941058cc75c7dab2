#pragma once
// Counters along the send and receive paths, for diagnostics. Nothing in the library decides
// anything by them; the histories are bounded.

#include <QList>

#include <chrono>

namespace sorvo {

struct PerformanceMetrics {
    static constexpr int kParseHistory = 1000;
    static constexpr int kFlushHistory = 100;

    qint64 packetsSent = 0;
    qint64 stanzasReceived = 0;
    qint64 stanzasParsed = 0;
    qint64 batchesFlushed = 0;
    qint64 rateLimitedPackets = 0;
    qint64 preSessionOverflows = 0;
    QList<std::chrono::microseconds> parseDurations;
    QList<int> batchSizes;
    int peakPreSessionQueue = 0;
    int peakBatchSize = 0;

    void reset() { *this = PerformanceMetrics(); }
    void recordStanzaParsed(std::chrono::microseconds duration);
    void recordBatchFlushed(int size);
    void updateQueueSize(int size) { peakPreSessionQueue = qMax(peakPreSessionQueue, size); }
    void updateBatchSize(int size) { peakBatchSize = qMax(peakBatchSize, size); }
};

} // namespace sorvo
