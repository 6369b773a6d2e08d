// The real-FFT state: sizes and statuses of the size query, initialisation in caller memory, creation
// with failing allocations, work size and destruction.
#include <gtest/gtest.h>

#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif
#include <vector>

#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftReal.h"
#include "tests/siglib/fft/FftTestHeap.h"

using namespace sig_generic;
using fft_test::TestHeap;

namespace {

FftRealState* const kUntouched = reinterpret_cast<FftRealState*>(0x1234);

// 32-byte-aligned memory of exactly `bytes`, so that the sanitizers see a write past its end.
void* AlignedAlloc(size_t bytes) {
#if defined(_WIN32)
  return _aligned_malloc(bytes, 32);
#else
  void* p = nullptr;
  return posix_memalign(&p, 32, bytes) == 0 ? p : nullptr;
#endif
}
void AlignedFree(void* p) {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

bool ValidFlag(int flag) { return flag == 1 || flag == 2 || flag == 4 || flag == 8; }

// Orders -1 to 31 against every flag: the order range first, then the flag, then the point limit.
TEST(FftRealGetSize, StatusesForEveryOrderAndFlag) {
  TestHeap heap;
  for (int order = -1; order <= 31; ++order) {
    for (int flag : {0, 1, 2, 3, 4, 8, 16}) {
      SCOPED_TRACE(::testing::Message() << "order " << order << " flag " << flag);
      SigStatus want = SigOk;
      if (order < 0 || order > 30) want = SigBadTransformOrder;
      else if (!ValidFlag(flag)) want = SigBadScaleFlag;
      else if (order > FftMaxRealOrder) want = SigBadTransformOrder;
      int s = -1, i = -1, w = -1;
      EXPECT_EQ(FftRealGetSize(order, flag, 0, &s, &i, &w), want);
      if (want != SigOk) {
        EXPECT_EQ(s, -1);
      }
      if (order >= 0 && order <= 30) {
        EXPECT_EQ(FftRealGetSize(order, flag, 0, nullptr, &i, &w), SigNullPointer);
        EXPECT_EQ(FftRealGetSize(order, flag, 0, &s, &i, nullptr), SigNullPointer);
      }
      if (want == SigOk && order > 16) continue;  // large states are built by the transform tests
      FftRealState* out = kUntouched;
      EXPECT_EQ(FftRealCreate(&out, order, flag, 0), want);
      if (want == SigOk) {
        EXPECT_EQ(FftRealDestroy(out), SigOk);
      } else {
        EXPECT_EQ(out, kUntouched);
      }
    }
  }
  EXPECT_EQ(heap.Live(), 0);
}

TEST(FftRealGetSize, WorkedSizes) {
  struct Row {
    int order, state, init, work;
  } rows[] = {{0, 120, 0, 0},    {5, 120, 0, 0},         {6, 640, 0, 0},          {7, 2304, 0, 0},
              {10, 17088, 0, 0}, {11, 33984, 4160, 0},   {12, 59584, 8256, 0},    {13, 139744, 17504, 1056}};
  for (const Row& r : rows) {
    int s, i, w;
    ASSERT_EQ(FftRealGetSize(r.order, FftScaleInverse, 77, &s, &i, &w), SigOk);
    EXPECT_EQ(s, r.state) << r.order;
    EXPECT_EQ(i, r.init) << r.order;
    EXPECT_EQ(w, r.work) << r.order;
  }
  // The large-order part alone, as the recursion sizes it.
  struct Large {
    int f, S, I, W;
  } large[] = {{11, 24608, 0, 0}, {12, 69952, 1056, 1024}, {20, 16810048, 33312, 32768}, {21, 33694304, 18784, 16384}};
  for (const Large& l : large) {
    int S, I, W;
    FftLargeGetSizes(l.f, &S, &I, &W);
    EXPECT_EQ(S, l.S) << l.f;
    EXPECT_EQ(I, l.I) << l.f;
    EXPECT_EQ(W, l.W) << l.f;
  }
}

// Each state fits exactly in the reported sizes even when its block starts 31 bytes short of a
// boundary (the sanitizers see any write past them), and its tables lie inside the block.
TEST(FftRealInit, FitsReportedSizesAtWorstAlignment) {
  for (int order = 0; order <= 21; ++order) {
    SCOPED_TRACE(order);
    int s, i, w;
    ASSERT_EQ(FftRealGetSize(order, FftScaleSqrt, 0, &s, &i, &w), SigOk);
    char* raw = static_cast<char*>(AlignedAlloc(s + 1));
    ASSERT_NE(raw, nullptr);
    char* mem = raw + 1;
    std::vector<char> init(i + 1);
    FftRealState* out = kUntouched;
    ASSERT_EQ(FftRealInit(&out, order, FftScaleSqrt, 5, mem, i ? init.data() + 1 : nullptr), SigOk);
    EXPECT_EQ(reinterpret_cast<char*>(out), raw + 32);
    EXPECT_EQ(out->id, FftRealStateId);
    EXPECT_EQ(out->hint, 5);
    EXPECT_EQ(out->ownsMemory, 0);
    EXPECT_EQ(w, out->workBytes > 0 ? out->workBytes + 32 : 0);
    for (const void* t : {static_cast<const void*>(out->twiddles), static_cast<const void*>(out->realForwardTwiddles),
                          static_cast<const void*>(out->realInverseTwiddles),
                          static_cast<const void*>(out->combineTwiddles)}) {
      if (!t) continue;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 32, 0u);
      EXPECT_GT(static_cast<const char*>(t), mem);
      EXPECT_LT(static_cast<const char*>(t), mem + s);
    }
    if (order <= 5) {
      EXPECT_EQ(out->swapPairs, nullptr);
      EXPECT_EQ(out->realForwardTwiddles, nullptr);
    }
    if (order == 6) {
      EXPECT_EQ(out->swapPairs, nullptr);
      EXPECT_EQ(out->twiddles, nullptr);
      EXPECT_EQ(reinterpret_cast<char*>(out->realForwardTwiddles) - reinterpret_cast<char*>(out), 96);
    }
    // The large-order tables begin behind the header and the swap-pair room.
    const long tablesAt = reinterpret_cast<char*>(out->twiddles) - reinterpret_cast<char*>(out);
    if (order == 12) {
      EXPECT_EQ(tablesAt, 2176);
    } else if (order == 13) {
      EXPECT_EQ(tablesAt, 4224);
    }
    // A state in caller memory is invalidated but not released, and only once.
    EXPECT_EQ(FftRealDestroy(out), SigOk);
    EXPECT_EQ(out->id, 0);
    EXPECT_EQ(FftRealDestroy(out), SigWrongObject);
    AlignedFree(raw);
  }
}

TEST(FftRealInit, RefusalsLeaveNoValidState) {
  alignas(32) static char mem[1 << 16];
  FftRealState* out = kUntouched;
  auto* rec = reinterpret_cast<FftRealState*>(mem);
  // A refused flag: the header is zeroed with order and hint written, id 0.
  for (int flag : {0, 3, 16}) {
    rec->id = FftRealStateId;
    EXPECT_EQ(FftRealInit(&out, 8, flag, 21, mem, nullptr), SigBadScaleFlag);
    EXPECT_EQ(rec->id, 0);
    EXPECT_EQ(rec->order, 8);
    EXPECT_EQ(rec->hint, 21);
  }
  // Order 11 and above cannot be completed without the init buffer: the record must not read as a
  // state afterwards.
  rec->id = FftRealStateId;
  EXPECT_EQ(FftRealInit(&out, 11, FftScaleInverse, 0, mem, nullptr), SigNullPointer);
  EXPECT_EQ(rec->id, 0);
  int bytes;
  EXPECT_EQ(FftRealGetWorkSize(rec, &bytes), SigWrongObject);
  double x[2048] = {};
  EXPECT_EQ(FftRealForward(x, x, rec, nullptr), SigWrongObject);
  // Order 28 with a bad flag: the size query reaches the flag first, the init the order.
  int s, i, w;
  EXPECT_EQ(FftRealGetSize(28, 3, 0, &s, &i, &w), SigBadScaleFlag);
  EXPECT_EQ(FftRealInit(&out, 28, 3, 0, mem, nullptr), SigBadTransformOrder);
  EXPECT_EQ(FftRealInit(nullptr, 8, 1, 0, mem, nullptr), SigNullPointer);
  EXPECT_EQ(FftRealInit(&out, 8, 1, 0, nullptr, nullptr), SigNullPointer);
  EXPECT_EQ(FftRealInit(&out, -1, 1, 0, mem, nullptr), SigBadTransformOrder);
  EXPECT_EQ(out, kUntouched);
}

// Creation releases what it allocated on every failure and leaves *out alone.
TEST(FftRealCreate, AllocationFailures) {
  struct Case {
    int order, skip, fail;
    SigStatus want;
  } cases[] = {
      {3, 0, 1, SigOutOfMemory},   // the only block
      {11, 0, 1, SigOutOfMemory},  // state block
      {11, 1, 1, SigOutOfMemory},  // init buffer: the state block is released
      {13, 1, 1, SigOutOfMemory},
      {13, 0, 0, SigOk},
  };
  TestHeap heap;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "order " << c.order << " skip " << c.skip);
    FftRealState* out = kUntouched;
    heap.FailAfter(c.skip, c.fail);
    EXPECT_EQ(FftRealCreate(&out, c.order, FftScaleInverse, 0), c.want);
    heap.FailAfter(0, 0);
    if (c.want == SigOk) {
      EXPECT_EQ(heap.Live(), 1);  // the init buffer is gone
      EXPECT_EQ(out->ownsMemory, 1);
      EXPECT_EQ(FftRealDestroy(out), SigOk);
    } else {
      EXPECT_EQ(out, kUntouched);
    }
    EXPECT_EQ(heap.Live(), 0);
  }
  EXPECT_EQ(FftRealCreate(nullptr, 11, FftScaleInverse, 0), SigNullPointer);
}

TEST(FftRealState, WorkSizeAndDestroyChecks) {
  FftRealState rec{};
  int bytes = 99;
  EXPECT_EQ(FftRealGetWorkSize(nullptr, &bytes), SigNullPointer);
  EXPECT_EQ(FftRealGetWorkSize(&rec, nullptr), SigNullPointer);
  EXPECT_EQ(FftRealGetWorkSize(&rec, &bytes), SigWrongObject);
  EXPECT_EQ(bytes, 99);
  rec.ownsMemory = 1;
  EXPECT_EQ(FftRealDestroy(&rec), SigWrongObject);  // not a state: nothing changed, nothing released
  EXPECT_EQ(rec.ownsMemory, 1);
  EXPECT_EQ(FftRealDestroy(nullptr), SigNullPointer);
  rec.id = FftRealStateId;
  rec.ownsMemory = 0;
  rec.workBytes = 100;
  EXPECT_EQ(FftRealGetWorkSize(&rec, &bytes), SigOk);
  EXPECT_EQ(bytes, 132);
  rec.workBytes = -5;
  EXPECT_EQ(FftRealGetWorkSize(&rec, &bytes), SigOk);
  EXPECT_EQ(bytes, 0);
}

}  // namespace
