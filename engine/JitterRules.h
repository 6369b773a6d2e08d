// The jitter buffer's rules: the table that one requested buffer size selects, and the queue's
// decisions (drop a part, repeat the newest). Portable C++, tested natively.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>

struct JitterSettings {
  uint32_t maximumQueued;
  uint32_t preBufferDelayMs;
  uint32_t playThreshold;
};

// What a new engine runs with until the table is first applied.
constexpr JitterSettings kInitialJitterSettings{1000, 0, 1};

// The row of the table for a requested size (compared as a signed number); AAC streams have rows of
// their own (shorter queues, never repeated).
JitterSettings JitterSettingsFor(int32_t requestedSize, bool aac);

// A part is dropped while more entries are queued than the limit.
inline bool QueueIsFull(size_t queued, uint32_t maximumQueued) { return queued > maximumQueued; }

// After a part was queued: the newest is written once more while the queue is short.
inline bool RepeatNewest(size_t queued, uint32_t playThreshold) { return queued != 0 && queued < playThreshold; }
