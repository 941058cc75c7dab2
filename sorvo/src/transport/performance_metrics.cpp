/*
 * Counts events and keeps their latest samples: the 1001st parse duration pushes out the first,
 * while stanzasParsed goes on counting.
 */
#include "sorvo/transport/performance_metrics.h"

namespace sorvo {

void PerformanceMetrics::recordStanzaParsed(std::chrono::microseconds duration)
{
    ++stanzasParsed;
    parseDurations.append(duration);
    if (parseDurations.size() > kParseHistory)
        parseDurations.removeFirst();
}

void PerformanceMetrics::recordBatchFlushed(int size)
{
    ++batchesFlushed;
    batchSizes.append(size);
    if (batchSizes.size() > kFlushHistory)
        batchSizes.removeFirst();
}

} // namespace sorvo
