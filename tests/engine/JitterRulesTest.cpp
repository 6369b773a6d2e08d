/*
 * Checks the jitter rules by calling them directly, with no engine or device. One test runs a
 * table of sizes through the settings lookup for both codec families, and the other tries the drop
 * and repeat decisions at their limits.
 */
#include <gtest/gtest.h>

#include <climits>

#include "engine/JitterRules.h"

namespace {

TEST(JitterRules, TableRowsAtTheirEdges) {
  struct Case {
    // The sizes sit on both sides of each step: 20 still gets the first row and 21 the second, so
    // a comparison that is off by one fails. Negative sizes down to INT32_MIN share the first row.
    int32_t n;
    JitterSettings g7xx;
    JitterSettings aac;
  } cases[] = {
      {INT32_MIN, {20, 0, 10}, {5, 0, 0}},       {-5, {20, 0, 10}, {5, 0, 0}},
      {20, {20, 0, 10}, {5, 0, 0}},              {21, {50, 120, 10}, {30, 0, 0}},
      {100, {50, 120, 10}, {30, 0, 0}},          {101, {200, 300, 10}, {30, 120, 0}},
      {150, {200, 300, 10}, {30, 120, 0}},       {200, {200, 300, 10}, {30, 120, 0}},
      {201, {500, 1000, 10}, {30, 300, 0}},      {500, {500, 1000, 10}, {30, 300, 0}},
      {501, {1000, 2000, 20}, {30, 1000, 0}},    {INT32_MAX, {1000, 2000, 20}, {30, 1000, 0}},
  };
  for (const Case& c : cases) {
    for (bool aac : {false, true}) {
      const JitterSettings want = aac ? c.aac : c.g7xx;
      const JitterSettings got = JitterSettingsFor(c.n, aac);
      SCOPED_TRACE(std::to_string(c.n) + (aac ? " aac" : " g7xx"));
      EXPECT_EQ(got.maximumQueued, want.maximumQueued);
      EXPECT_EQ(got.preBufferDelayMs, want.preBufferDelayMs);
      EXPECT_EQ(got.playThreshold, want.playThreshold);
    }
  }
}

TEST(JitterRules, DropAndRepeatDecisions) {
  // The construction defaults never repeat and never drop below the limit.
  for (size_t n : {0u, 1u, 2u, 1000u}) EXPECT_FALSE(RepeatNewest(n, kInitialJitterSettings.playThreshold)) << n;
  // The limit itself still fits: 1000 queued of 1000 is not full, 1001 is.
  EXPECT_FALSE(QueueIsFull(1000, 1000));
  EXPECT_TRUE(QueueIsFull(1001, 1000));
  // Threshold 10: an empty queue is not repeated, 1 to 9 entries are, 10 are not.
  EXPECT_FALSE(RepeatNewest(0, 10));
  EXPECT_TRUE(RepeatNewest(1, 10));
  EXPECT_TRUE(RepeatNewest(9, 10));
  EXPECT_FALSE(RepeatNewest(10, 10));
  // AAC rows have threshold 0: never repeated.
  EXPECT_FALSE(RepeatNewest(1, 0));
}

}  // namespace
