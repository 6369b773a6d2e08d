// FFT tables against their formulas: the sine tables, the swap pairs, the radix-4 and real twiddles,
// and the checked zeroing and scaling helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "siglib/fft/FftGeneric.h"
#include "tests/siglib/fft/FftOracle.h"

using namespace fft_test;
using namespace sig_generic;

namespace {

const Real kTau = 6.283185307179586476925286766559L;

// |got - want| in units in the last place of the double nearest to want.
double Ulps(double got, Real want) {
  const double w = static_cast<double>(want);
  const double ulp = std::nextafter(std::fabs(w), INFINITY) - std::fabs(w);
  return static_cast<double>(std::fabs(got - want)) / (ulp > 0 ? ulp : std::numeric_limits<double>::denorm_min());
}

TEST(FftSineTable, StaticTable) {
  const struct {
    int i;
    uint64_t bits;
  } rows[] = {{0, 0}, {1, 0x3F7921F0FE670071}, {64, 0x3FD87DE2A6AEA962}, {128, 0x3FE6A09E667F3BCC},
              {192, 0x3FED906BCF328D46}, {256, 0x3FF0000000000000}};
  for (const auto& r : rows) EXPECT_EQ(Bits(FftSineTable1024[r.i]), r.bits) << r.i;
  for (int i = 1; i < 256; ++i) EXPECT_LE(Ulps(FftSineTable1024[i], std::sin(kTau * i / 1024)), 2.0) << i;
}

TEST(FftSineTable, BuiltTables) {
  // Order 11 is computed: 513 values, the middle one the sine of the double nearest pi/4.
  std::vector<double> t(600, -7.0);
  double* end = FftBuildSineTable(11, t.data());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(end) % 32, 0u);
  EXPECT_GE(end, t.data() + 513);
  EXPECT_EQ(Bits(t[256]), 0x3FE6A09E667F3BCCu);
  EXPECT_EQ(t[512], 1.0);
  EXPECT_EQ(t[513], -7.0);
  for (int i = 0; i < 512; ++i) EXPECT_LE(Ulps(t[i], std::sin(kTau * i / 2048)), 2.0) << i;
  // Orders up to 10 copy the static table at a stride.
  for (int order : {2, 6, 10}) {
    const int q = (1 << order) / 4;
    FftBuildSineTable(order, t.data());
    for (int i = 0; i < q; ++i) ASSERT_EQ(t[i], FftSineTable1024[i << (10 - order)]);
    EXPECT_EQ(t[q], 1.0);
  }
}

TEST(FftSwapPairs, Examples) {
  const std::vector<std::vector<int32_t>> want = {
      {0, 0},
      {0, 4, 0},
      {4, 8, 0, 12, 0},
      {4, 16, 12, 24, 0, 28, 20, 8, 0},
      {4, 32, 8, 16, 12, 48, 20, 40, 28, 56, 44, 52, 0, 60, 36, 24, 0},
  };
  for (int f = 2; f <= 6; ++f) {
    std::vector<int32_t> t(want[f - 2].size() + 4, -1);
    FftBuildBitReverseTable(f, t.data());
    std::vector<int32_t> got(t.begin(), t.begin() + want[f - 2].size());
    EXPECT_EQ(got, want[f - 2]) << "f " << f;
    EXPECT_EQ(t[want[f - 2].size()], -1) << "written past the table";
  }
  int32_t untouched = 5;
  EXPECT_EQ(FftBuildBitReverseTable(1, &untouched), &untouched);
  EXPECT_EQ(untouched, 5);
}

TEST(FftRadix4Twiddles, EntriesAndSymmetries) {
  std::vector<double> sine(1 << 12);
  FftBuildSineTable(12, sine.data());
  for (int f = 2; f <= 12; ++f) {
    SCOPED_TRACE(f);
    const int n = 1 << f, q = n / 4;
    std::vector<double> t(6 * (q + 1) + 8);
    FftBuildRadix4Twiddles(f, sine.data(), 12, t.data());
    for (int k = 0; k <= q; ++k) {
      for (int p = 1; p <= 3; ++p) {
        const Real a = kTau * p * k / n;
        ASSERT_LE(std::fabs(t[6 * k + 2 * (p - 1)] - std::cos(a)), 4e-16L) << k;
        ASSERT_LE(std::fabs(t[6 * k + 2 * (p - 1) + 1] + std::sin(a)), 4e-16L) << k;
      }
    }
    // Entry 0 is ((1, -0), (1, -0), (1, -0)) and entry q ((0, -1), (-1, -0), (-0, 1)), signs of zero included.
    const uint64_t neg0 = 0x8000000000000000u;
    const uint64_t e0[6] = {Bits(1.0), neg0, Bits(1.0), neg0, Bits(1.0), neg0};
    const uint64_t eq[6] = {0, Bits(-1.0), Bits(-1.0), neg0, neg0, Bits(1.0)};
    for (int c = 0; c < 6; ++c) {
      EXPECT_EQ(Bits(t[c]), e0[c]);
      EXPECT_EQ(Bits(t[6 * q + c]), eq[c]);
    }
    // The short forms of the passes rely on these holding exactly.
    if (n >= 8) {
      EXPECT_EQ(t[6 * (n / 8) + 1], -t[6 * (n / 8)]);
    }
    if (n >= 16) {
      const double* e = &t[6 * (n / 16)];
      EXPECT_EQ(e[3], -e[2]);
      EXPECT_EQ(e[4], -e[1]);
      EXPECT_EQ(e[5], -e[0]);
    }
  }
}

TEST(FftRadix4Twiddles, ShortFormConstantOfTheFilterOrder) {
  // Complex order 10 built from an order-11 sine table (the filter's state): cos(pi/4) as stored.
  std::vector<double> sine(1024), t(6 * 257 + 8);
  FftBuildSineTable(11, sine.data());
  FftBuildRadix4Twiddles(10, sine.data(), 11, t.data());
  EXPECT_EQ(Bits(t[6 * 64 + 2]), 0x3FE6A09E667F3BCCu);
  FftBuildRadix4Twiddles(9, FftSineTable1024, 10, t.data());
  EXPECT_EQ(Bits(t[6 * 64]), 0x3FE6A09E667F3BCCu);
}

TEST(FftRealTwiddles, Pairs) {
  std::vector<double> sine((1 << 11) + 8), fw(1 << 12), inv(1 << 12);
  FftBuildSineTable(13, sine.data());
  FftBuildRealForwardTwiddles(13, sine.data(), 13, fw.data());
  FftBuildRealInverseTwiddles(13, sine.data(), 13, inv.data());
  EXPECT_EQ(fw[0], 0.5);
  EXPECT_EQ(fw[1], 0.5);
  EXPECT_EQ(inv[0], 1.0);
  EXPECT_EQ(Bits(inv[1]), 0x8000000000000000u);
  const int N = 1 << 13;
  for (int k = 0; k < N / 4; ++k) {
    const Real a = kTau * k / N;
    ASSERT_EQ(fw[2 * k], 0.5 * inv[2 * k]) << k;  // the halving is exact
    ASSERT_LE(std::fabs(fw[2 * k + 1] - (0.5L - 0.5L * std::sin(a))), 2e-16L) << k;
    ASSERT_LE(std::fabs(inv[2 * k] - std::cos(a)), 2e-16L) << k;
    ASSERT_LE(std::fabs(inv[2 * k + 1] + std::sin(a)), 2e-16L) << k;
  }
  // Below four points one pair of room is reserved and nothing is written.
  alignas(32) double small[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  void* end = FftBuildRealForwardTwiddles(1, FftSineTable1024, 10, small);
  EXPECT_EQ(small[0], 9);
  EXPECT_EQ(end, static_cast<void*>(small + 4));
}

TEST(FftHelpers, VecZeroBytesChecked) {
  char b[4] = {1, 1, 1, 1};
  EXPECT_EQ(VecZeroBytesChecked(b, 0), SigBadLength);
  EXPECT_EQ(VecZeroBytesChecked(nullptr, 0), SigNullPointer);
  EXPECT_EQ(VecZeroBytesChecked(nullptr, -1), SigNullPointer);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(VecZeroBytesChecked(b, 3), SigOk);
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(b[3], 1);
}

TEST(FftHelpers, VecScaleDoubles) {
  const double inf = INFINITY, nan = NAN;
  for (double k : {0.0, -0.0}) {
    double d[3] = {inf, nan, -2.0};
    EXPECT_EQ(VecScaleDoubles(k, d, 3), SigOk);
    for (double v : d) EXPECT_EQ(Bits(v), 0u);  // +0.0 everywhere, not NaN
  }
  double d[3] = {nan, 2.0, -3.0};
  EXPECT_EQ(VecScaleDoubles(1.0, d, 3), SigOk);
  EXPECT_TRUE(std::isnan(d[0]));
  EXPECT_EQ(VecScaleDoubles(0.5, d, 3), SigOk);
  EXPECT_EQ(d[1], 1.0);
  EXPECT_EQ(d[2], -1.5);
  EXPECT_EQ(VecScaleDoubles(1.0, d, 0), SigBadLength);
  EXPECT_EQ(VecScaleDoubles(2.0, nullptr, 0), SigNullPointer);
  EXPECT_EQ(VecScaleDoubles(nan, d + 1, 1), SigOk);  // a NaN factor multiplies
  EXPECT_TRUE(std::isnan(d[1]));
}

}  // namespace
