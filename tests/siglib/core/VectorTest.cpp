// Copy, move and zero in every build: every size up to 300 and around each size where a kernel
// changes method, at every source and destination offset mod 16, checked byte for byte against
// the C library, with the bytes around the destination left alone.
#include "SigTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using sigtest::AllBuilds;
using sigtest::Build;
using sigtest::FakeCacheSize;
using sigtest::FillPattern;
using sigtest::PlacedBuffer;

// Copies n bytes from src offset so to dst offset do and checks the destination and its
// neighbourhood (the guard bytes before it inside the allocation).
::testing::AssertionResult CopyMatches(void* (*copy)(const void*, void*, int32_t), size_t so, size_t dOff,
                                       size_t n) {
  PlacedBuffer src(so, n), dst(dOff, n);
  FillPattern(src.data(), n, static_cast<uint32_t>(n * 31 + so));
  std::memset(dst.base(), 0xA5, dst.size());
  void* r = copy(src.data(), dst.data(), static_cast<int32_t>(n));
  if (r != dst.data()) return ::testing::AssertionFailure() << "returned another address";
  for (size_t i = 0; i < dOff; ++i)
    if (dst.base()[i] != 0xA5) return ::testing::AssertionFailure() << "wrote before dst at " << i;
  if (n && std::memcmp(src.data(), dst.data(), n) != 0) {
    size_t i = 0;
    while (src.data()[i] == dst.data()[i]) ++i;
    return ::testing::AssertionFailure() << "byte " << i << " differs";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ZeroMatches(void* (*zero)(void*, int32_t), size_t dOff, size_t n) {
  PlacedBuffer dst(dOff, n);
  std::memset(dst.base(), 0xA5, dst.size());
  if (zero(dst.data(), static_cast<int32_t>(n)) != dst.data()) return ::testing::AssertionFailure() << "returned";
  for (size_t i = 0; i < dOff; ++i)
    if (dst.base()[i] != 0xA5) return ::testing::AssertionFailure() << "wrote before dst at " << i;
  for (size_t i = 0; i < n; ++i)
    if (dst.data()[i] != 0) return ::testing::AssertionFailure() << "byte " << i << " not zero";
  return ::testing::AssertionSuccess();
}

// Moves n bytes within one buffer from offset a to offset b and compares with memmove.
::testing::AssertionResult MoveMatches(void (*move)(const void*, void*, int32_t), size_t a, size_t b, size_t n) {
  const size_t total = (a > b ? a : b) + n;
  PlacedBuffer buf(0, total);
  std::vector<uint8_t> expect(total);
  FillPattern(buf.data(), total, static_cast<uint32_t>(total + a * 7 + b));
  std::memcpy(expect.data(), buf.data(), total);
  std::memmove(expect.data() + b, expect.data() + a, n);
  move(buf.data() + a, buf.data() + b, static_cast<int32_t>(n));
  for (size_t i = 0; i < total; ++i)
    if (buf.data()[i] != expect[i]) return ::testing::AssertionFailure() << "byte " << i << " differs";
  return ::testing::AssertionSuccess();
}

class VectorBuildTest : public ::testing::TestWithParam<Build> {};

TEST_P(VectorBuildTest, CopyAndZeroEverySmallSizeAtEveryOffset) {
  const Build& b = GetParam();
  for (size_t n = (b.index == 0 ? 0 : 1); n <= 300; ++n) {
    for (size_t so = 0; so < 16; ++so) {
      for (size_t dOff = 0; dOff < 16; ++dOff) {
        ASSERT_TRUE(CopyMatches(b.copyBytes, so, dOff, n)) << "n " << n << " src+" << so << " dst+" << dOff;
      }
    }
    for (size_t dOff = 0; dOff < 16; ++dOff) ASSERT_TRUE(ZeroMatches(b.zeroBytes, dOff, n)) << n << " +" << dOff;
  }
}

TEST_P(VectorBuildTest, CopyAndZeroAroundTheLargeThresholds) {
  const Build& b = GetParam();
  // Direction rule from 512 bytes, streaming tests from 0x20000, 0x80000 and 0x100000 bytes.
  for (size_t n : {511u, 512u, 513u, 4096u, 0x1FFFFu, 0x20000u, 0x20001u, 0x7FFFFu, 0x80000u, 0x80001u,
                   0xFFFFFu, 0x100000u, 0x100001u}) {
    for (size_t so : {0u, 4u, 8u, 12u, 1u, 7u}) {
      for (size_t dOff : {0u, 3u, 8u}) ASSERT_TRUE(CopyMatches(b.copyBytes, so, dOff, n)) << n << " " << so << " " << dOff;
    }
    for (size_t dOff : {0u, 1u, 8u, 15u}) ASSERT_TRUE(ZeroMatches(b.zeroBytes, dOff, n)) << n << " +" << dOff;
  }
}

TEST_P(VectorBuildTest, AlignedCopiesInEitherDirectionGiveTheSameBytes) {
  // Source minus destination within a page: 160 copies upward, 176, 0, -16, -3936 downward,
  // -3952 upward (builds 2 to 5); whatever the direction, the copy is the same.
  const Build& b = GetParam();
  PlacedBuffer src(0, 3 * 4096), dst(0, 3 * 4096);
  FillPattern(src.data(), src.size(), 99);
  for (int diff : {160, 176, 0, -16, -3936, -3952}) {
    const uint8_t* s = src.data() + 4096 + diff;
    std::memset(dst.data(), 0, dst.size());
    b.copyBytes(s, dst.data() + 4096, 4096);
    EXPECT_EQ(std::memcmp(dst.data() + 4096, s, 4096), 0) << diff;
    EXPECT_EQ(dst.data()[4095], 0);
    EXPECT_EQ(dst.data()[8192], 0);
  }
}

// The byte move of builds 1 to 5 (the generic build moves inside its array wrappers).
class MoveBuildTest : public ::testing::TestWithParam<Build> {};

TEST_P(MoveBuildTest, MovesMatchMemmoveForOverlapsBothWays) {
  const Build& b = GetParam();
  for (size_t n = 1; n <= 300; ++n) {
    for (size_t a = 0; a < 16; ++a) {
      for (int dist : {1, 3, 4, 8, 12, 16, 17, 31, 32, 33, 64, 80}) {
        ASSERT_TRUE(MoveMatches(b.moveBytes, a + dist, a, n)) << "down " << n << " " << a << " " << dist;
        ASSERT_TRUE(MoveMatches(b.moveBytes, a, a + dist, n)) << "up " << n << " " << a << " " << dist;
      }
    }
    ASSERT_TRUE(MoveMatches(b.moveBytes, 5, 5, n));
  }
  for (size_t n : {4096u, 70000u})
    for (int dist : {1, 4, 8, 16, 24, 4000}) {
      ASSERT_TRUE(MoveMatches(b.moveBytes, 3 + dist, 3, n));
      ASSERT_TRUE(MoveMatches(b.moveBytes, 0, dist, n));
    }
}

INSTANTIATE_TEST_SUITE_P(SimdBuilds, MoveBuildTest, ::testing::ValuesIn(sigtest::SimdBuilds()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(VectorBuildTest, ArrayMovesShiftByOneElementEitherWay) {
  const Build& b = GetParam();
  for (int32_t n : {1, 4, 7, 33, 100}) {
    std::vector<double> v(n + 1), expect;
    for (int32_t i = 0; i <= n; ++i) v[i] = i + 0.25;
    expect = v;
    std::memmove(&expect[1], &expect[0], n * sizeof(double));
    ASSERT_EQ(b.moveDoubles(&v[0], &v[1], n), SigOk);
    EXPECT_EQ(v, expect);
    std::memmove(&expect[0], &expect[1], n * sizeof(double));
    ASSERT_EQ(b.moveDoubles(&v[1], &v[0], n), SigOk);
    EXPECT_EQ(v, expect);
    ASSERT_EQ(b.moveDoubles(&v[0], &v[0], n), SigOk);
    EXPECT_EQ(v, expect);

    std::vector<float> f(n + 1), fexpect;
    for (int32_t i = 0; i <= n; ++i) f[i] = i + 0.5f;
    fexpect = f;
    std::memmove(&fexpect[1], &fexpect[0], n * sizeof(float));
    ASSERT_EQ(b.moveFloats(&f[0], &f[1], n), SigOk);
    EXPECT_EQ(f, fexpect);
    std::memmove(&fexpect[0], &fexpect[1], n * sizeof(float));
    ASSERT_EQ(b.moveFloats(&f[1], &f[0], n), SigOk);
    EXPECT_EQ(f, fexpect);
  }
}

TEST_P(VectorBuildTest, ArrayWrappersCheckPointersThenCounts) {
  const Build& b = GetParam();
  float f[4] = {1, 2, 3, 4}, g[4] = {};
  double d[4] = {1, 2, 3, 4}, e[4] = {};
  int16_t s[4] = {1, 2, 3, 4}, t[4] = {};
  EXPECT_EQ(b.copyFloats(nullptr, g, 0), SigNullPointer);
  EXPECT_EQ(b.copyFloats(f, nullptr, 4), SigNullPointer);
  EXPECT_EQ(b.copyDoubles(nullptr, e, -1), SigNullPointer);
  EXPECT_EQ(b.moveFloats(f, nullptr, 0), SigNullPointer);
  EXPECT_EQ(b.moveDoubles(nullptr, e, 4), SigNullPointer);
  EXPECT_EQ(b.zeroDoubles(nullptr, 0), SigNullPointer);
  EXPECT_EQ(b.copyShorts(s, nullptr, 1), SigNullPointer);
  // Counts of 0 or less, and counts whose byte size would wrap, copy nothing.
  for (int32_t n : {0, -1, INT32_MIN, 0x40000000, 0x20000001, INT32_MAX}) {
    EXPECT_EQ(b.copyFloats(f, g, n), SigBadLength) << n;
    EXPECT_EQ(b.copyDoubles(d, e, n), SigBadLength) << n;
    EXPECT_EQ(b.moveFloats(f, g, n), SigBadLength) << n;
    EXPECT_EQ(b.moveDoubles(d, e, n), SigBadLength) << n;
    EXPECT_EQ(b.zeroDoubles(e, n), SigBadLength) << n;
    if (n <= 0 || n > 0x3FFFFFFF) {
      EXPECT_EQ(b.copyShorts(s, t, n), SigBadLength) << n;
    }
  }
  EXPECT_EQ(g[0], 0.0f);
  EXPECT_EQ(e[0], 0.0);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(b.copyFloats(f, g, 4), SigOk);
  EXPECT_EQ(b.copyDoubles(d, e, 4), SigOk);
  EXPECT_EQ(b.copyShorts(s, t, 4), SigOk);
  EXPECT_EQ(std::memcmp(f, g, sizeof f), 0);
  EXPECT_EQ(std::memcmp(d, e, sizeof d), 0);
  EXPECT_EQ(std::memcmp(s, t, sizeof s), 0);
  EXPECT_EQ(b.zeroDoubles(e, 3), SigOk);
  EXPECT_EQ(e[2], 0.0);
  EXPECT_EQ(e[3], 4.0);
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, VectorBuildTest, ::testing::ValuesIn(AllBuilds()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GenericVectorTest, CopiesAndZeroesTouchOnlyTheirBytes) {
  // A 1-byte copy to an address 3 mod 4, and 37 bytes to a word boundary (one 32-byte step and 5
  // single bytes): exactly the requested bytes change. Counts of 0 or less do nothing.
  alignas(16) uint8_t src[64], dst[64];
  FillPattern(src, sizeof src, 5);
  std::memset(dst, 0xEE, sizeof dst);
  sig_generic::VecCopyBytes(src + 1, dst + 3, 1);
  sig_generic::VecCopyBytes(src, dst + 8, 37);
  sig_generic::VecCopyBytes(src, dst, 0);
  sig_generic::VecCopyBytes(src, dst, -5);
  sig_generic::VecZeroBytes(dst, -1);
  for (int i = 0; i < 64; ++i) {
    uint8_t want = i == 3 ? src[1] : (i >= 8 && i < 45) ? src[i - 8] : 0xEE;
    EXPECT_EQ(dst[i], want) << i;
  }
}

TEST(SimdVectorTest, ZeroFillOfFifteenBytesStaysInside) {
  for (const Build& b : sigtest::SimdBuilds()) {
    for (size_t n = 1; n < 16; ++n) ASSERT_TRUE(ZeroMatches(b.zeroBytes, 0, n)) << b.name << " " << n;
  }
}

// The cache-size lookup runs only where the kernels test for streaming, and a size small enough
// makes them stream; the streamed bytes are the same as the C library's.
TEST(SimdVectorTest, StreamingTestsRunOnlyPastTheirThresholds) {
  struct Case {
    const char* build;
    void* (*copy)(const void*, void*, int32_t);
    size_t quiet, tested;  // largest aligned copy without the lookup, smallest with it
  };
  const Case cases[] = {{"sse2", &sig_sse2::VecCopyBytes, 0x20000, 0x20001},
                        {"sse3", &sig_sse3::VecCopyBytes, 0x7FFFF, 0x80000},
                        {"ssse3", &sig_ssse3::VecCopyBytes, 0xFFFFF, 0x100000}};
  FakeCacheSize cache(-1);
  for (const Case& c : cases) {
    cache.reset();
    ASSERT_TRUE(CopyMatches(c.copy, 0, 0, c.quiet));
    EXPECT_EQ(cache.calls(), 0) << c.build;
    ASSERT_TRUE(CopyMatches(c.copy, 0, 0, c.tested));
    EXPECT_EQ(cache.calls(), 1) << c.build;
  }
  for (const Build& b : sigtest::SimdBuilds()) {
    cache.reset();
    ASSERT_TRUE(ZeroMatches(b.zeroBytes, 0, 0x80000));
    EXPECT_EQ(cache.calls(), 0) << b.name;
    ASSERT_TRUE(ZeroMatches(b.zeroBytes, 0, 0x80001));
    EXPECT_EQ(cache.calls(), 1) << b.name;
  }
}

TEST(SimdVectorTest, StreamedCopiesAndFillsAreExact) {
  FakeCacheSize cache(0x40000);  // half of it is below every streaming threshold
  for (const Build& b : sigtest::SimdBuilds()) {
    for (size_t n : {0x100000u, 0x100000u + 37, 0x140000u + 0x3FFF5, 0x200010u}) {
      for (size_t so : {0u, 4u, 9u})
        for (size_t dOff : {0u, 5u}) ASSERT_TRUE(CopyMatches(b.copyBytes, so, dOff, n)) << b.name << " " << n;
      ASSERT_TRUE(ZeroMatches(b.zeroBytes, 3, n)) << b.name << " " << n;
    }
  }
  EXPECT_GT(cache.calls(), 0);
}

TEST(CacheSizeTest, LookupGivesAListedSizeOrUnknown) {
  static const int32_t kSizes[] = {-1, 24 << 20, 18 << 20, 16 << 20, 12 << 20, 8 << 20, 6 << 20,
                                   4 << 20, 3 << 20, 2 << 20, 1 << 20, 512 << 10};
  int32_t size = sig_common::SigLookupCacheSize();
  EXPECT_NE(std::find(std::begin(kSizes), std::end(kSizes), size), std::end(kSizes)) << size;
  EXPECT_EQ(sig_common::SigLookupCacheSize(), size);  // nothing kept, nothing changes
}

}  // namespace
