// Windows, tone generator and low-pass design of every build against their closed-form formulas,
// computed here independently in long double, plus the published golden values.
#include "tests/siglib/fir/FirTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using firtest::FirBuild;
constexpr long double kPiL = 3.141592653589793238462643383279502884L;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The weight w_k of each window over n points, straight from its formula.
long double WindowWeight(int window, int n, int k) {
  const long double th = 2 * kPiL / (n - 1);
  switch (window) {
    case FirWindowHamming: return 0.54L - 0.46L * std::cos(k * th);
    case FirWindowHann: return 0.5L - 0.5L * std::cos(k * th);
    case FirWindowBlackman: {
      const long double c = std::cos(kPiL / (n - 1));
      const long double alpha = -0.25L / (c * c);
      return (alpha + 1) / 2 - 0.5L * std::cos(k * th) - alpha / 2 * std::cos(2 * k * th);
    }
    case FirWindowBartlett: {
      const int m = k <= (n - 1) / 2 ? k : n - 1 - k;
      return 2.0L * m / (n - 1);
    }
    default: return 1.0L;
  }
}

SigStatus ApplyWindow(const FirBuild& b, int window, double* data, int n) {
  switch (window) {
    case FirWindowHamming: return b.windowHamming(data, n);
    case FirWindowHann: return b.windowHann(data, n);
    case FirWindowBlackman: return b.windowBlackman(data, n);
    default: return b.windowBartlett(data, n);
  }
}

class Window : public testing::TestWithParam<FirBuild> {};
class Tone : public testing::TestWithParam<FirBuild> {};
class Design : public testing::TestWithParam<FirBuild> {};

const int kWindows[] = {FirWindowBartlett, FirWindowBlackman, FirWindowHamming, FirWindowHann};

TEST_P(Window, WeightsMatchFormulaAndAreSymmetric) {
  const FirBuild& b = GetParam();
  for (int window : kWindows) {
    // 3 to 5: a lone pair and one two-lane pass; 1025 and 1026: the two paths of the SIMD
    // builds' Blackman kernel.
    for (int n : {3, 4, 5, 6, 7, 8, 31, 64, 513, 1025, 1026, 4096}) {
      if (window == FirWindowBlackman && n < 4) continue;
      SCOPED_TRACE(testing::Message() << "window " << window << " n " << n);
      // The rotation recurrence carries its rounding along, and its sine loses digits as the
      // step shrinks: the error grows about as n squared.
      const double tol = 1e-13 + 1e-16 * n * n;
      std::vector<double> d(n, 1.0);
      ASSERT_EQ(ApplyWindow(b, window, d.data(), n), SigOk);
      for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(d[k], static_cast<double>(WindowWeight(window, n, k)), tol) << "k " << k;
        EXPECT_EQ(d[k], d[n - 1 - k]) << "k " << k;  // one weight per pair
      }
    }
  }
}

TEST_P(Window, PublishedSmallWeights) {
  const FirBuild& b = GetParam();
  struct Case { int window; std::vector<double> weights; double tol; };
  const Case cases[] = {
      {FirWindowHamming, {0.08, 1, 0.08}, 1e-15},
      {FirWindowHann, {0, 1, 0}, 1e-15},
      {FirWindowBartlett, {0, 2.0 / 3, 2.0 / 3, 0}, 1e-15},
      {FirWindowBartlett, {0, 0.5, 1, 0.5, 0}, 1e-15},
      {FirWindowBartlett, {0, 0.4, 0.8, 0.8, 0.4, 0}, 1e-15},
      {FirWindowBlackman, {0, 0, 0, 0}, 1e-15},
      {FirWindowBlackman, {0, 0, 1, 0, 0}, 1e-15},
      {FirWindowBlackman, {0, 0, 0.7725, 0.7725, 0, 0}, 5e-5},
      {FirWindowHamming, {0.08, 0.31, 0.77, 1, 0.77, 0.31, 0.08}, 1e-15},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.weights.size());
    SCOPED_TRACE(testing::Message() << "window " << c.window << " n " << n);
    std::vector<double> d(n, 1.0);
    ASSERT_EQ(ApplyWindow(b, c.window, d.data(), n), SigOk);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(d[k], c.weights[k], c.tol) << "k " << k;
  }
}

TEST_P(Window, OddMiddleUntouchedAndSetEndsOverwriteNonFinite) {
  const FirBuild& b = GetParam();
  // The middle of an odd length keeps its exact value, whatever it is.
  for (int window : kWindows) {
    std::vector<double> d(9, 2.0);
    d[4] = 3.7;
    ASSERT_EQ(ApplyWindow(b, window, d.data(), 9), SigOk);
    EXPECT_EQ(d[4], 3.7) << "window " << window;
  }
  // Blackman of 3 points and Bartlett write their zero ends; Hann multiplies them by 0.
  double b3[3] = {kInf, 5.0, kNaN};
  ASSERT_EQ(b.windowBlackmanAlpha(b3, 3, -0.16), SigOk);
  EXPECT_EQ(b3[0], 0.0);
  EXPECT_EQ(b3[1], 5.0);
  EXPECT_EQ(b3[2], 0.0);
  // Bartlett from 4 points: build 0 writes its zero ends, builds 1 to 5 multiply them by 0.
  double bt[6] = {kNaN, 1, 1, 1, 1, kInf};
  ASSERT_EQ(b.windowBartlett(bt, 6), SigOk);
  EXPECT_EQ(std::isnan(bt[0]), b.simd);
  EXPECT_EQ(std::isnan(bt[5]), b.simd);
  if (!b.simd) {
    EXPECT_EQ(bt[0], 0.0);
    EXPECT_EQ(bt[5], 0.0);
  }
  double hn[4] = {kNaN, 1, 1, 1};
  ASSERT_EQ(b.windowHann(hn, 4), SigOk);
  EXPECT_TRUE(std::isnan(hn[0]));
}

TEST_P(Window, Statuses) {
  const FirBuild& b = GetParam();
  double d[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  struct Case { const char* what; SigStatus got; SigStatus want; };
  const Case cases[] = {
      {"hamming null", b.windowHamming(nullptr, 8), SigNullPointer},
      {"hamming null short", b.windowHamming(nullptr, 2), SigNullPointer},
      {"hamming 2", b.windowHamming(d, 2), SigBadLength},
      {"hann null", b.windowHann(nullptr, 8), SigNullPointer},
      {"hann 2", b.windowHann(d, 2), SigBadLength},
      {"alpha null", b.windowBlackmanAlpha(nullptr, 8, -0.16), SigNullPointer},
      {"alpha 2", b.windowBlackmanAlpha(d, 2, -0.16), SigBadLength},
      {"bartlett null", b.windowBartlett(nullptr, 8), SigNullPointer},
      {"bartlett 0", b.windowBartlett(d, 0), SigBadLength},
      // Blackman tests the length first and reaches the null test through the alpha form.
      {"blackman null 3", b.windowBlackman(nullptr, 3), SigBadLength},
      {"blackman 3", b.windowBlackman(d, 3), SigBadLength},
      {"blackman null 4", b.windowBlackman(nullptr, 4), SigNullPointer},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  for (double v : d) EXPECT_EQ(v, 1.0);  // nothing written on failure
}

TEST_P(Tone, SamplesMatchCosineAndPhaseContinues) {
  const FirBuild& b = GetParam();
  // Hint 1 takes the blocked path of builds 1 to 5: whole blocks of 2048, a remainder of two
  // cosine samples (2050), of one kernel sample (2057), and the kernel's pair and single ends.
  for (int hint : {0, 1})
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1000, 2047, 2048, 2049, 2050, 2057, 4096, 5003}) {
    for (double f : {0.0, 0.01, 0.125, 0.3, 0.4999}) {
      SCOPED_TRACE(testing::Message() << "hint " << hint << " n " << n << " f " << f);
      const double start = 1.25;
      double phase = start;
      std::vector<double> d(n + 1, -99.0);
      ASSERT_EQ(b.toneGenerate(d.data(), n, 0.75, f, &phase, hint), SigOk);
      const double tol = 1e-13 + 1e-16 * n * n;  // the recurrence's rounding grows with n
      for (int k = 0; k < n; ++k) {
        const long double want = 0.75L * std::cos(start + 2 * kPiL * f * k);
        EXPECT_NEAR(d[k], static_cast<double>(want), tol) << "k " << k;
      }
      EXPECT_EQ(d[n], -99.0);  // nothing past n
      const long double next = std::fmod(start + 2 * kPiL * f * n, 2 * kPiL);
      EXPECT_NEAR(phase, static_cast<double>(next), 1e-9);
      EXPECT_GE(phase, 0.0);
      EXPECT_LT(phase, 6.283185307179586);
      if (f == 0.0) {
        EXPECT_EQ(phase, start);
      }
    }
  }
  // A phase just below 2 pi is taken; a start that lands on a whole turn comes back as 0.
  double phase = std::nextafter(6.283185307179586, 0.0);
  double d[4];
  EXPECT_EQ(b.toneGenerate(d, 4, 1.0, 0.0, &phase, 0), SigOk);
  phase = 0.0;
  EXPECT_EQ(b.toneGenerate(d, 4, 1.0, 0.25, &phase, 0), SigOk);
  EXPECT_EQ(phase, 0.0);
}

TEST_P(Tone, StatusesInOrderAndNothingWritten) {
  const FirBuild& b = GetParam();
  const double twoPi = 6.283185307179586;
  double d[4] = {7, 7, 7, 7};
  struct Case { const char* what; double* dst; int n; double m, f, phase; bool nullPhase; SigStatus want; };
  const Case cases[] = {
      {"null phase beats all", nullptr, 0, -1, 0.7, 9, true, SigNullPointer},
      {"magnitude 0", d, 4, 0, 0.1, 0, false, SigBadToneMagnitude},
      {"magnitude negative, null dst", nullptr, 4, -1, 0.1, 0, false, SigBadToneMagnitude},
      {"frequency negative", d, 4, 1, -0.01, 0, false, SigBadToneFrequency},
      {"frequency half", d, 4, 1, 0.5, 0, false, SigBadToneFrequency},
      {"phase negative", d, 4, 1, 0.1, -1e-300, false, SigBadTonePhase},
      {"phase two pi", d, 4, 1, 0.1, twoPi, false, SigBadTonePhase},
      {"null dst", nullptr, 4, 1, 0.1, 0, false, SigNullPointer},
      {"n 0", d, 0, 1, 0.1, 0, false, SigBadLength},
  };
  for (const Case& c : cases) {
    double phase = c.phase;
    EXPECT_EQ(b.toneGenerate(c.dst, c.n, c.m, c.f, c.nullPhase ? nullptr : &phase, 0), c.want) << c.what;
    EXPECT_EQ(phase, c.phase) << c.what;
  }
  for (double v : d) EXPECT_EQ(v, 7.0);
}

// The windowed sinc, from the formula: sin(2 pi f m)/(pi m) at distance m from the centre, times
// the window, divided by the sum when normalised.
std::vector<long double> ReferenceLowpass(double f, int n, int window, bool normalize) {
  std::vector<long double> h(n);
  long double sum = 0;
  for (int k = 0; k < n; ++k) {
    const long double m = k - (n - 1) / 2.0L;
    const long double ideal = m == 0 ? 2.0L * f : std::sin(2 * kPiL * f * m) / (kPiL * m);
    h[k] = ideal * WindowWeight(window, n, k);
    sum += h[k];
  }
  if (normalize) for (long double& v : h) v /= std::fabs(sum);
  return h;
}

TEST_P(Design, TapsMatchWindowedSincSymmetricAndUnitSum) {
  const FirBuild& b = GetParam();
  struct Case { int n; double f; int window; int normalize; };
  const Case cases[] = {
      {5, 0.25, FirWindowHamming, 0}, {5, 0.25, FirWindowHamming, 1}, {6, 0.2, FirWindowHann, 1},
      {7, 0.1, FirWindowBartlett, 1}, {8, 0.3, FirWindowBlackman, 1}, {9, 0.45, FirWindowHann, 0},
      {33, 0.25, FirWindowHamming, 1}, {64, 0.0833, FirWindowBlackman, 0},
      {101, 0.01, FirWindowBartlett, 1}, {31, 0.2, 4, 1}, {32, 0.2, -1, 0},
      {512, 0.5 / 6, FirWindowHamming, 1}, {512, 0.5 / 3, FirWindowHamming, 1},
      {512, 0.25, FirWindowHamming, 1}, {513, 0.125, FirWindowHann, 1},
      {1001, 0.4, FirWindowHamming, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " f " << c.f << " window " << c.window
                                    << " normalize " << c.normalize);
    std::vector<double> taps(c.n + 1, -5.0);
    ASSERT_EQ(b.designLowpass(c.f, taps.data(), c.n, c.window, c.normalize), SigOk);
    EXPECT_EQ(taps[c.n], -5.0);
    const std::vector<long double> ref = ReferenceLowpass(c.f, c.n, c.window, c.normalize != 0);
    long double sum = 0;
    for (int k = 0; k < c.n; ++k) {
      EXPECT_NEAR(taps[k], static_cast<double>(ref[k]), 1e-12) << "k " << k;
      EXPECT_EQ(taps[k], taps[c.n - 1 - k]) << "k " << k;
      sum += taps[k];
    }
    if (c.normalize) {
      EXPECT_NEAR(static_cast<double>(sum), 1.0, 1e-13);
    } else if (c.n % 2 == 1) {
      EXPECT_EQ(taps[c.n / 2], 2 * c.f);  // the centre tap, untouched by every window
    }
  }
}

TEST_P(Design, GoldenValues) {
  const FirBuild& b = GetParam();
  struct Case { int n; double f; int window; int normalize; std::vector<double> taps; };
  const Case cases[] = {
      {5, 0.25, FirWindowHamming, 0, {0, 0.171887, 0.5, 0.171887, 0}},
      {5, 0.25, FirWindowHamming, 1, {0, 0.203712, 0.592575, 0.203712, 0}},
      {6, 0.2, FirWindowHann, 1, {0, 0.0854102, 0.41459, 0.41459, 0.0854102, 0}},
  };
  for (const Case& c : cases) {
    std::vector<double> taps(c.n);
    ASSERT_EQ(b.designLowpass(c.f, taps.data(), c.n, c.window, c.normalize), SigOk);
    for (int k = 0; k < c.n; ++k) EXPECT_NEAR(taps[k], c.taps[k], 1e-6) << "n " << c.n << " k " << k;
  }
  // The processor's filter: the end taps are 0.08 times the scaled sinc at distance 255.5.
  std::vector<double> taps(512);
  ASSERT_EQ(b.designLowpass(0.5 / 6, taps.data(), 512, FirWindowHamming, 1), SigOk);
  std::vector<double> plain(512);
  ASSERT_EQ(b.designLowpass(0.5 / 6, plain.data(), 512, 99, 0), SigOk);
  long double windowedSum = 0;
  for (int k = 0; k < 512; ++k) windowedSum += plain[k] * WindowWeight(FirWindowHamming, 512, k);
  EXPECT_NEAR(taps[0], static_cast<double>(0.08L * plain[0] / windowedSum), 1e-15);
  EXPECT_EQ(taps[255], taps[256]);
}

TEST_P(Design, StatusesLeaveTapsUntouched) {
  const FirBuild& b = GetParam();
  std::vector<double> taps(8, 3.0);
  struct Case { const char* what; double f; double* taps; int n; SigStatus want; };
  const Case cases[] = {
      {"null taps", 0.2, nullptr, 8, SigNullPointer},
      {"null taps beats short", 0.2, nullptr, 3, SigNullPointer},
      {"four taps", 0.2, taps.data(), 4, SigBadLength},
      {"cut-off 0", 0.0, taps.data(), 8, SigBadLength},
      {"cut-off negative", -0.1, taps.data(), 8, SigBadLength},
      {"cut-off half", 0.5, taps.data(), 8, SigBadLength},
      {"cut-off NaN", kNaN, taps.data(), 8, SigBadLength},
  };
  for (const Case& c : cases) EXPECT_EQ(b.designLowpass(c.f, c.taps, c.n, FirWindowHamming, 1), c.want) << c.what;
  {
    // Its work buffer not to be had: reported as the memory it is.
    firtest::FailingAllocator hooks(0);
    EXPECT_EQ(b.designLowpass(0.2, taps.data(), 8, FirWindowHamming, 1), SigOutOfMemory);
  }
  for (double v : taps) EXPECT_EQ(v, 3.0);
}

TEST_P(Design, BlackmanOuterTapsVanishAndStartPhaseAtTurnIsFinite) {
  const FirBuild& b = GetParam();
  std::vector<double> taps(40);
  ASSERT_EQ(b.designLowpass(0.2, taps.data(), 40, FirWindowBlackman, 1), SigOk);
  for (int k : {0, 1, 38, 39}) EXPECT_NEAR(taps[k], 0.0, 1e-15) << k;
  // Cut-offs just below 0.25 (odd n) and 0.5 (even n) round the start phase up to a whole turn.
  for (int n : {5, 63, 64}) {
    const double f = std::nextafter(n % 2 ? 0.25 : 0.5, 0.0);
    std::vector<double> t(n);
    ASSERT_EQ(b.designLowpass(f, t.data(), n, FirWindowHamming, 1), SigOk);
    const std::vector<long double> ref = ReferenceLowpass(f, n, FirWindowHamming, true);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(t[k], static_cast<double>(ref[k]), 1e-12) << n << " " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, Window, testing::ValuesIn(firtest::AllFirBuilds()));
INSTANTIATE_TEST_SUITE_P(AllBuilds, Tone, testing::ValuesIn(firtest::AllFirBuilds()));
INSTANTIATE_TEST_SUITE_P(AllBuilds, Design, testing::ValuesIn(firtest::AllFirBuilds()));

}  // namespace
