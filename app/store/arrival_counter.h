#pragma once
// The arrival sequence: where a message stands among messages of the same time
// (ChatMessage::arrivalSeq). Stamps have whole seconds at best, so many messages share one, and
// their local ids are random; the sequence keeps the order the server gave them instead.
//
// Numbers are taken at the top for whatever arrives later than all stored so far (live traffic,
// a page of an archive walk that goes forward) and at the bottom for what comes before all of it
// (an archive walk that pages back, newest first). Every number is taken once, so the pair
// (time, sequence) is unique within a chat and pages can be cut between any two rows.
//
// Threads: taken on the main thread (the service, as stanzas arrive) and on the store's writer
// thread (rows stored without a number); the counters are atomic.

#include <QtGlobal>

#include <algorithm>
#include <atomic>

namespace varnel {

class ArrivalCounter {
public:
    // Starts above `highest` and below `lowest`, the ends of what is stored.
    ArrivalCounter(qint64 lowest, qint64 highest) : bottom_(std::min<qint64>(lowest, 1)), top_(highest) {}

    // After everything taken so far.
    qint64 next() { return ++top_; }
    // Before everything taken so far.
    qint64 below() { return --bottom_; }
    // `count` numbers after everything taken so far; returns the first.
    qint64 reserve(int count) { return top_.fetch_add(count) + 1; }

private:
    std::atomic<qint64> bottom_;
    std::atomic<qint64> top_;
};

} // namespace varnel
