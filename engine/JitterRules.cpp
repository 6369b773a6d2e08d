#include "engine/JitterRules.h"

namespace {

struct JitterRow {
  int32_t upTo;  // requested sizes up to this one select the row (the last row has no bound)
  JitterSettings g7xx;
  JitterSettings aac;
};

// AAC frames are long (1024 samples each), so its queues are shorter and never repeat a frame.
constexpr JitterRow kJitterTable[] = {
    {20, {20, 0, 10}, {5, 0, 0}},
    {100, {50, 120, 10}, {30, 0, 0}},
    {200, {200, 300, 10}, {30, 120, 0}},
    {500, {500, 1000, 10}, {30, 300, 0}},
    {INT32_MAX, {1000, 2000, 20}, {30, 1000, 0}},
};

}  // namespace

JitterSettings JitterSettingsFor(int32_t requestedSize, bool aac) {
  for (const JitterRow& row : kJitterTable)
    if (requestedSize <= row.upTo) return aac ? row.aac : row.g7xx;
  return aac ? kJitterTable[4].aac : kJitterTable[4].g7xx;
}
