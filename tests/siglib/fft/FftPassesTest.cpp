// Bit reversal, the in-core complex passes, the real steps and the block combine passes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "siglib/fft/FftGeneric.h"
#include "tests/siglib/fft/FftOracle.h"

using namespace fft_test;
using namespace sig_generic;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Bit b of i moves to bit bits - 1 - b: Reverse(3, 4) turns 0011 into 1100, which is 12. With bits
// 0 the loop does not run and the result is 0, the right answer for a single point.
int Reverse(int i, int bits) {
  int r = 0;
  for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
  return r;
}

// Swap pairs and radix-4 twiddles of complex order f, from a sine table of order f + 1.
struct Tables {
  std::vector<int32_t> swap;
  std::vector<double> sine, twiddles;
  // The sine table must be filled first, because the twiddles are derived from it. It is one order
  // above the transform, so the twiddle builder is told f + 1 as the table's order. For f = 9 the
  // sizes are 130 swap words, 264 sines and 782 twiddle doubles. Below f = 2 the twiddles stay
  // zero.
  explicit Tables(int f) : swap((1 << f) / 4 + 2), sine((1 << (f + 1)) / 4 + 8), twiddles(6 * ((1 << f) / 4 + 1) + 8) {
    FftBuildSineTable(f + 1, sine.data());
    FftBuildBitReverseTable(f, swap.data());
    if (f >= 2) FftBuildRadix4Twiddles(f, sine.data(), f + 1, twiddles.data());
  }
};

TEST(FftBitReverse, CopyInPlaceAndTwiceForEveryOrderTo12) {
  for (int f = 0; f <= 12; ++f) {
    SCOPED_TRACE(f);
    const int n = 1 << f;
    Tables t(f);
    // Source values are distinct and non-negative, so a misplaced element cannot match by chance
    // and a slot never written still shows -1.
    std::vector<double> src(2 * n), dst(2 * n, -1.0);
    for (int i = 0; i < 2 * n; ++i) src[i] = i;
    FftBitReverseCopy(src.data(), dst.data(), n, t.swap.data());
    for (int j = 0; j < n; ++j) {
      ASSERT_EQ(dst[2 * j], src[2 * Reverse(j, f)]) << j;
      ASSERT_EQ(dst[2 * j + 1], src[2 * Reverse(j, f) + 1]) << j;
    }
    std::vector<double> in = src;
    FftBitReverseInPlace(in.data(), n, t.swap.data());
    ASSERT_EQ(in, dst);
    // Reversing the bits twice gives back the index, so a second call must restore the source
    // exactly.
    FftBitReverseInPlace(in.data(), n, t.swap.data());
    ASSERT_EQ(in, src);
  }
}

// Bit reversal then passes against the naive DFT, both directions, including orders past the
// largest that the callers use: every stage must run. (One and two points are left as they are.)
TEST(FftComplexPasses, MatchNaiveDftBothDirections) {
  for (int f = 2; f <= 13; ++f) {
    SCOPED_TRACE(f);
    const int n = 1 << f;
    Tables t(f);
    const std::vector<double> z = RandomSignal(2 * n, 300 + f);
    for (int sign : {-1, 1}) {
      std::vector<double> d(2 * n);
      FftBitReverseCopy(z.data(), d.data(), n, t.swap.data());
      // Both directions run on the same twiddle table, so the sign of the exponent comes from the
      // choice of function.
      if (sign < 0) FftComplexForwardPasses(d.data(), n, t.twiddles.data());
      else FftComplexInversePasses(d.data(), n, t.twiddles.data());
      // The reference takes z in natural order and divides by nothing, so the inverse passes are
      // expected to be unscaled too.
      const std::vector<Real> ref = NaiveComplexDft(z.data(), n, sign);
      Real err, mag;
      MaxErr(d, ref, 2 * n, err, mag);
      EXPECT_LE(err, Bound(f, mag)) << "sign " << sign;
    }
  }
}

TEST(FftComplexPasses, ImpulseAtOneGivesTheUnitRoots) {
  const int f = 9, n = 1 << f;
  Tables t(f);
  std::vector<double> z(2 * n, 0.0), d(2 * n);
  // Index 2 is the real part of complex element 1. Its forward spectrum is cos - i sin of
  // 2*pi*k/n: at k = 128 of 512 that is (0, -1).
  z[2] = 1.0;
  FftBitReverseCopy(z.data(), d.data(), n, t.swap.data());
  FftComplexForwardPasses(d.data(), n, t.twiddles.data());
  for (int k = 0; k < n; ++k) {
    ASSERT_NEAR(d[2 * k], std::cos(2 * kPi * k / n), 1e-15) << k;
    ASSERT_NEAR(d[2 * k + 1], -std::sin(2 * kPi * k / n), 1e-15) << k;
  }
}

// Exact comparison is possible because the expected result differs from the input by one sign
// only.
TEST(FftRealSteps, PostAtTwoPointsOnlyConjugatesTheMiddle) {
  double d[4] = {1, 2, 3, 4};
  const double tw[2] = {0.5, 0.5};
  FftRealForwardPost(d, 2, 1, tw);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 2);
  EXPECT_EQ(d[2], 3);
  EXPECT_EQ(d[3], -4);
}

TEST(FftRealSteps, PreInPlaceEqualsSeparate) {
  const int order = 10, N = 1 << order, n = N / 2;
  std::vector<double> tw(N / 2);
  FftBuildRealInverseTwiddles(order, FftSineTable1024, 10, tw.data());
  const std::vector<double> src = RandomSignal(N, 77);
  std::vector<double> sep(N, 0.0), in = src;
  FftRealInversePre(src.data(), sep.data(), n, -1, tw.data());
  FftRealInversePre(in.data(), in.data(), n, -1, tw.data());
  // Comparing bit patterns also tells 0.0 from -0.0. The first pair, indices 0 and 1, is left out
  // of the comparison.
  for (int i = 2; i < N; ++i) ASSERT_EQ(Bits(in[i]), Bits(sep[i])) << i;
}

// Blocks prepared as a bit reversal followed by independent block transforms leave them, combined
// to the whole transform.
std::vector<double> PreparedBlocks(const std::vector<double>& x, int n, int blockSize, int sign) {
  const int c = n / blockSize;
  int cbits = 0;
  while ((1 << cbits) < c) ++cbits;
  std::vector<double> out(2 * n), sub(2 * blockSize);
  for (int b = 0; b < c; ++b) {
    // Block b takes every c-th element starting at the reversed b. With n = 2048 and blocks of
    // 256, c is 8 and block 1 starts at 4, taking elements 4, 12, 20 and so on.
    const int r = Reverse(b, cbits);
    for (int j = 0; j < blockSize; ++j) {
      sub[2 * j] = x[2 * (r + c * j)];
      sub[2 * j + 1] = x[2 * (r + c * j) + 1];
    }
    // The block transforms are computed in long double and rounded once to double, so little of
    // the error measured after combining comes from them.
    const std::vector<Real> t = NaiveComplexDft(sub.data(), blockSize, sign);
    for (int j = 0; j < 2 * blockSize; ++j) out[2 * b * blockSize + j] = static_cast<double>(t[j]);
  }
  return out;
}

std::vector<double> CombineTable(int n) {
  std::vector<double> t(2 * (n / 4) + 16, NAN);  // entries from n/4 on are never read
  for (int i = 0; i < n / 4; ++i) {
    // Only a quarter turn is stored, with the forward sign: n = 2048 gives 512 pairs. The inverse
    // combine gets this same table.
    t[2 * i] = std::cos(2 * kPi * i / n);
    t[2 * i + 1] = -std::sin(2 * kPi * i / n);
  }
  return t;
}

TEST(FftBlockCombine, JoinsBlocksToTheWholeTransform) {
  // The cases join 2, 8, 8, 8 and 64 blocks, so both odd and even numbers of doublings occur. The
  // strip is never wider than the block, and equals it in the last three.
  const struct {
    int n, blockSize, strip;
  } cases[] = {{2048, 1024, 128}, {2048, 256, 128}, {4096, 512, 512}, {1024, 128, 128}, {256, 4, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << "/" << c.blockSize << "/" << c.strip);
    const std::vector<double> x = RandomSignal(2 * c.n, c.n + c.blockSize);
    const std::vector<double> tw = CombineTable(c.n);
    for (int sign : {-1, 1}) {
      std::vector<double> d = PreparedBlocks(x, c.n, c.blockSize, sign);
      if (sign < 0) FftBlockCombineForward(d.data(), c.n, c.blockSize, tw.data(), 1, c.strip);
      else FftBlockCombineInverse(d.data(), c.n, c.blockSize, tw.data(), 0, c.strip);
      const std::vector<Real> ref = NaiveComplexDft(x.data(), c.n, sign);
      Real err, mag;
      MaxErr(d, ref, 2 * c.n, err, mag);
      int order = 0;
      while ((1 << order) < c.n) ++order;
      // The order is log2 of the whole length, not of the block. The factor 2 doubles the
      // allowance used for the in-core passes: for n = 2048 it is 22 eps times the largest
      // reference value.
      EXPECT_LE(err, Bound(order, mag, 2)) << "sign " << sign;
    }
  }
}

// Calls outside the contract change nothing: a single block, and blocks narrower than the strip
// (which would leave the first levels uncombined while later levels ran).
TEST(FftBlockCombine, OutOfContractCallsLeaveDataAlone) {
  // The last two cases have blocks of 512, wider than the strip, so there the strip itself is
  // refused: 2 is below the smallest strip joined above, and 96 does not divide the block.
  const struct {
    int n, blockSize, strip;
  } cases[] = {{1024, 1024, 128}, {4096, 32, 128}, {4096, 64, 128}, {4096, 512, 2}, {4096, 512, 96}};
  for (const auto& c : cases) {
    const std::vector<double> x = RandomSignal(2 * c.n, 5);
    const std::vector<double> tw = CombineTable(c.n);
    for (bool forward : {true, false}) {
      std::vector<double> d = x;
      if (forward) FftBlockCombineForward(d.data(), c.n, c.blockSize, tw.data(), 1, c.strip);
      else FftBlockCombineInverse(d.data(), c.n, c.blockSize, tw.data(), 0, c.strip);
      // Equality is exact, since even a partly run combine would alter the random data.
      EXPECT_EQ(d, x) << c.n << "/" << c.blockSize << "/" << c.strip;
    }
  }
}

}  // namespace
