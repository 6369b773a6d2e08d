// Aligned allocation through the hook table: alignment, the stored raw address, the sizes asked of
// the hooks, and the counts that are refused without asking.
#include "siglib/core/SigCore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using sig_common::SigMemoryHooks;

// A fake allocator that hands out addresses at a chosen offset from 32-byte boundaries.
struct FakeHeap {
  static inline std::vector<size_t> asked;
  static inline std::vector<void*> released;
  static inline uintptr_t offset = 0;   // raw address mod 32
  static inline bool fail = false;
  alignas(32) static inline unsigned char arena[8192];
  static void* Allocate(size_t bytes) {
    asked.push_back(bytes);
    if (fail || bytes + offset > sizeof(arena)) return nullptr;
    return arena + offset;
  }
  static void Release(void* p) { released.push_back(p); }
};

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SigMemoryHooks;
    FakeHeap::asked.clear();
    FakeHeap::released.clear();
    FakeHeap::offset = 0;
    FakeHeap::fail = false;
    SigMemoryHooks.allocate = &FakeHeap::Allocate;
    SigMemoryHooks.release = &FakeHeap::Release;
  }
  void TearDown() override { SigMemoryHooks = saved_; }
  sig_common::SigMemoryHookTable saved_;
};

TEST_F(MemoryTest, BlockIsAlignedAndRemembersTheRawAddress) {
  // raw mod 32 -> distance from the raw address to the block
  const struct { uintptr_t rawOffset; uintptr_t distance; } cases[] = {
      {0, 32}, {4, 28}, {16, 16}, {28, 4}};
  for (auto c : cases) {
    FakeHeap::offset = c.rawOffset;
    void* block = sig_common::SigAlloc(1);
    ASSERT_NE(block, nullptr);
    unsigned char* raw = FakeHeap::arena + c.rawOffset;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
    EXPECT_EQ(static_cast<unsigned char*>(block) - raw, static_cast<ptrdiff_t>(c.distance));
    EXPECT_EQ(static_cast<void**>(block)[-1], raw);
    sig_common::SigFree(block);
    ASSERT_EQ(FakeHeap::released.size(), 1u);
    EXPECT_EQ(FakeHeap::released[0], raw);
    FakeHeap::released.clear();
  }
  EXPECT_EQ(FakeHeap::asked, std::vector<size_t>(4, 37));
}

TEST_F(MemoryTest, SizesAskedOfTheHook) {
  void* a = sig_common::SigAllocDoubles(512);
  void* b = sig_common::SigAllocFloats(512);
  void* c = sig_common::SigAlloc(1000);
  EXPECT_EQ(FakeHeap::asked, (std::vector<size_t>{4132, 2084, 1036}));
  sig_common::SigFree(a);
  sig_common::SigFree(b);
  sig_common::SigFree(c);
  EXPECT_EQ(FakeHeap::released.size(), 3u);
}

TEST_F(MemoryTest, RefusedCountsNeverReachTheHook) {
  EXPECT_EQ(sig_common::SigAlloc(0), nullptr);
  EXPECT_EQ(sig_common::SigAlloc(-1), nullptr);
  EXPECT_EQ(sig_common::SigAllocDoubles(0), nullptr);
  EXPECT_EQ(sig_common::SigAllocFloats(-3), nullptr);
  EXPECT_EQ(sig_common::SigAlignedAlloc(INT32_MIN), nullptr);
  // Byte sizes whose raw block would not fit in 31 bits (or whose product wraps).
  EXPECT_EQ(sig_common::SigAlloc(INT32_MAX - 35), nullptr);
  EXPECT_EQ(sig_common::SigAllocDoubles(268435452), nullptr);
  EXPECT_EQ(sig_common::SigAllocDoubles(0x20000000), nullptr);  // 8 * n wraps to 0
  EXPECT_EQ(sig_common::SigAllocFloats(536870903), nullptr);
  EXPECT_EQ(sig_common::SigAllocFloats(0x40000001), nullptr);   // 4 * n wraps to 4
  EXPECT_TRUE(FakeHeap::asked.empty());
  // The largest counts that fit are passed on, with the full size.
  FakeHeap::fail = true;
  EXPECT_EQ(sig_common::SigAlloc(INT32_MAX - 36), nullptr);
  EXPECT_EQ(sig_common::SigAllocDoubles(268435451), nullptr);
  EXPECT_EQ(sig_common::SigAllocFloats(536870902), nullptr);
  EXPECT_EQ(FakeHeap::asked, (std::vector<size_t>{0x7FFFFFFFu, 268435451u * 8 + 36, 536870902u * 4 + 36}));
}

TEST_F(MemoryTest, ReleasingNullDoesNothing) {
  sig_common::SigFree(nullptr);
  sig_common::SigAlignedFree(nullptr);
  EXPECT_TRUE(FakeHeap::released.empty());
}

TEST(MemoryRuntimeTest, RealBlocksAreAlignedAndWritable) {
  for (int32_t bytes : {1, 31, 32, 33, 4096}) {
    unsigned char* p = static_cast<unsigned char*>(sig_common::SigAlloc(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    for (int32_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(i);
    sig_common::SigFree(p);
  }
}

}  // namespace
