// Sample and floating-point conversions of every build: exact where every build must agree, and
// each build against its own rounding rule where they differ by design.
#include "SigTestSupport.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using sigtest::AllBuilds;
using sigtest::Bits;
using sigtest::Build;
using sigtest::PlacedBuffer;

// Index i holds i - 32768, so index 0 is -32768, index 32768 is 0 and the last is 32767. The
// counter is an int because an int16_t could not reach 65536.
std::vector<int16_t> EveryShort() {
  std::vector<int16_t> v(65536);
  for (int i = 0; i < 65536; ++i) v[i] = static_cast<int16_t>(i - 32768);
  return v;
}

// Holds no state of its own; the parameter selects the build whose function pointers a test calls,
// so each TEST_P body runs once per build.
class ConversionBuildTest : public ::testing::TestWithParam<Build> {};

TEST_P(ConversionBuildTest, ShortToFloatIsExactForEveryInputAndPlacement) {
  const Build& b = GetParam();
  const std::vector<int16_t> all = EveryShort();
  // To the bit in every rounding mode of the caller: zero stays +0 even when rounding downward.
  const unsigned csr = _mm_getcsr();
  // These are the values of the MXCSR rounding field, bits 13 and 14: to nearest, down, up and
  // toward zero.
  for (unsigned mode : {0x0000u, 0x2000u, 0x4000u, 0x6000u}) {
    std::vector<float> out(all.size());
    _mm_setcsr((csr & ~0x6000u) | mode);
    const SigStatus status = b.shortToFloat(all.data(), out.data(), 65536);
    // Restored before the assertions, since a failing ASSERT returns at once and would leave the
    // changed mode to later tests. The expected values are then also computed in the caller's
    // mode.
    _mm_setcsr(csr);
    ASSERT_EQ(status, SigOk);
    for (int i = 0; i < 65536; ++i)
      ASSERT_EQ(Bits(out[i]), Bits(static_cast<float>(all[i]))) << all[i] << " mode " << mode;
  }
  // Every head, body and tail length at every element offset of both arrays; nothing beyond n.
  for (int32_t n = 1; n <= 40; ++n) {
    for (size_t so = 0; so < 16; so += 2) {
      for (size_t dOff = 0; dOff < 16; dOff += 4) {
        PlacedBuffer src(so, 2 * n), dst(dOff, 4 * n);
        // The values stay inside the 16-bit range: k = 0 gives -20000 and the largest k, 39, gives
        // 28243. Neighbours differ, so a swapped or skipped element shows.
        for (int32_t k = 0; k < n; ++k) src.as<int16_t>()[k] = static_cast<int16_t>(k * 1237 - 20000);
        ASSERT_EQ(b.shortToFloat(src.as<int16_t>(), dst.as<float>(), n), SigOk);
        for (int32_t k = 0; k < n; ++k) ASSERT_EQ(dst.as<float>()[k], k * 1237 - 20000) << n << " " << so << " " << dOff;
      }
    }
  }
  int16_t s = 1;
  float f = 7;
  EXPECT_EQ(b.shortToFloat(&s, &f, 0), SigBadLength);
  // Both arguments are wrong here, and the expected answer fixes the order of the checks: the null
  // pointer is reported before the length.
  EXPECT_EQ(b.shortToFloat(&s, nullptr, 0), SigNullPointer);
  EXPECT_EQ(b.shortToFloat(nullptr, &f, 1), SigNullPointer);
  // None of the refused calls may have written to the output.
  EXPECT_EQ(f, 7);
}

TEST_P(ConversionBuildTest, FloatToDoubleWidensExactly) {
  const Build& b = GetParam();
  std::mt19937 rng(3);
  for (int32_t n = 1; n <= 40; ++n) {
    for (size_t so : {0u, 4u, 8u, 12u}) {
      for (size_t dOff : {0u, 4u, 8u}) {
        PlacedBuffer src(so, 4 * n), dst(dOff, 8 * n);
        for (int32_t k = 0; k < n; ++k) {
          // Random bit patterns also produce infinities, denormals and NaNs, which an arithmetic
          // generator would seldom reach. That is why the results are compared as bits: a NaN
          // never equals itself.
          uint32_t bits = rng();
          std::memcpy(src.as<float>() + k, &bits, 4);
        }
        ASSERT_EQ(b.floatToDouble(src.as<float>(), dst.as<double>(), n), SigOk);
        for (int32_t k = 0; k < n; ++k) {
          double want = src.as<float>()[k];
          ASSERT_EQ(Bits(dst.as<double>()[k]), Bits(want)) << n << " " << k;
        }
      }
    }
  }
  float f = 1;
  double d = 0;
  EXPECT_EQ(b.floatToDouble(&f, &d, 0), SigBadLength);
  EXPECT_EQ(b.floatToDouble(&f, nullptr, 0), SigNullPointer);
  EXPECT_EQ(b.floatToDouble(nullptr, &d, 3), SigNullPointer);
}

// The generic build clamps at the largest float and lets a NaN through; builds 1 to 5 clamp at a
// limit just below it, which rounds to it, and turn a NaN into the largest float.
TEST_P(ConversionBuildTest, DoubleToFloatClampsByItsBuildsRule) {
  const Build& b = GetParam();
  const bool generic = b.index == SigBuildGeneric;
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double inputs[] = {1.0, 1e39, inf, -1e39, -inf, 3.4028234663852886e38, 3.40282356e38, -3.40282356e38,
                           nan, -nan, 1e-50, -0.0, 0.1, 123456789.123, 3.4028235e38 * 0.9999999};
  const int n = sizeof inputs / sizeof inputs[0];
  for (size_t so : {0u, 8u, 4u}) {
    for (size_t dOff : {0u, 4u, 8u, 1u}) {
      // The 15 inputs are repeated three times. Because 15 is odd, an input at index r returns at
      // r + 15 and r + 30 and so falls on both even and odd positions, which exercises both halves
      // of a two-element vector.
      PlacedBuffer src(so, 8 * 3 * n), dst(dOff, 4 * 3 * n);
      double* s = src.as<double>();
      for (int r = 0; r < 3 * n; ++r) std::memcpy(s + r, &inputs[r % n], 8);
      ASSERT_EQ(b.doubleToFloat(s, dst.as<float>(), 3 * n), SigOk);
      for (int r = 0; r < 3 * n; ++r) {
        double x;
        std::memcpy(&x, s + r, 8);
        float got;
        // Copied by bytes because the destination offset of 1 leaves the floats misaligned.
        std::memcpy(&got, dst.data() + 4 * r, 4);
        // NaN has to be tested first: it compares false with both limits and would otherwise fall
        // through to the plain cast.
        if (std::isnan(x)) {
          if (generic) {
            EXPECT_TRUE(std::isnan(got));
          } else {
            // 0x7F7FFFFF is the bit pattern of the largest finite float; 0xFF7FFFFF below is its
            // negative.
            EXPECT_EQ(Bits(got), 0x7F7FFFFFu);
          }
        } else if (x >= 3.4028234663852886e38) {
          EXPECT_EQ(Bits(got), 0x7F7FFFFFu) << x;
        } else if (x <= -3.4028234663852886e38) {
          EXPECT_EQ(Bits(got), 0xFF7FFFFFu) << x;
        } else {
          EXPECT_EQ(Bits(got), Bits(static_cast<float>(x))) << x;
        }
      }
    }
  }
  double d = 1;
  float f;
  EXPECT_EQ(b.doubleToFloat(&d, &f, -1), SigBadLength);
  EXPECT_EQ(b.doubleToFloat(nullptr, &f, 1), SigNullPointer);
}

// The exact rule of the generic build: half away from zero, and an odd integer part also takes a
// fraction within 2^-23 of one half away from zero.
int16_t GenericRule(long double v) {
  if (std::isnan(v) || v >= 32767) return 32767;
  if (v <= -32768) return -32768;
  long double a = std::fabs(v), ip = std::floor(a), frac = a - ip;
  bool odd = std::fmod(ip, 2.0L) == 1;
  if (frac >= 0.5L || (odd && frac >= 0.5L - std::ldexp(1.0L, -23))) ip += 1;
  return static_cast<int16_t>(v < 0 ? -ip : ip);
}

// Builds 1 to 5: single-precision product, ties to even, saturation.
int16_t SimdRule(float x, float gain) {
  float v = x * gain;
  if (std::isnan(v) || v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::nearbyint(v));
}

// Inputs that land on, next to and between the integers and half-integers of the 16-bit range
// (and past it) once multiplied by the gain; every one of them with step 1.
std::vector<float> RoundingProbes(float gain, int step) {
  std::vector<float> v;
  // Each m adds ten values: two fractions, each with the point itself and four neighbours. With
  // step 1 that is 66001 * 10 plus the 16 specials, 660026 in all. With step 97 the walk goes from
  // -117 to -20, then takes every integer up to 40 before the long steps resume.
  for (int m = -33000; m <= 33000; m += (m > -40 && m < 40) ? 1 : step) {
    for (float frac : {0.0f, 0.5f}) {
      // Both this division and the later multiplication by the gain round, so the product may miss
      // m + frac slightly. The two floats on either side make sure that the boundary is still
      // straddled.
      float x = (m + frac) / gain;
      float up = x, down = x;
      v.push_back(x);
      for (int u = 0; u < 2; ++u) {
        up = std::nextafter(up, INFINITY);
        down = std::nextafter(down, -INFINITY);
        v.push_back(up);
        v.push_back(down);
      }
    }
  }
  // Added whatever the step: both zeros, values just under a half, values beyond the range,
  // infinities, NaN, and the smallest normal and denormal floats.
  for (float special : {0.0f, -0.0f, 0.4999999f, 1.4999999f, 2.4999999f, -1.4999999f, 32766.7f, 40000.0f,
                        -40000.0f, 1e30f, -1e30f, INFINITY, -INFINITY, NAN, FLT_MIN, FLT_TRUE_MIN})
    v.push_back(special);
  return v;
}

TEST_P(ConversionBuildTest, FloatToShortFollowsItsBuildsRuleAtTheProcessorsGains) {
  const Build& b = GetParam();
  const bool generic = b.index == SigBuildGeneric;
  for (float gain : {1.0f, 2.0f, 3.0f, 4.0f, 6.0f, 0.5f, 3.7f}) {
    // Each pair gives the source offset and then the destination offset, in bytes.
    for (auto placement : {std::pair<size_t, size_t>{0, 0}, {4, 2}, {0, 1}, {4, 1}}) {
      // Every 16-bit value at the aligned placement; a sample of them where the source or the
      // destination is off (an odd destination takes the unaligned block stores).
      const std::vector<float> in = RoundingProbes(gain, placement.first == 0 && placement.second == 0 ? 1 : 97);
      const int32_t n = static_cast<int32_t>(in.size());
      const size_t so = placement.first, dOff = placement.second;
      {
        PlacedBuffer src(so, 4 * n), dst(dOff, 2 * n);
        std::memcpy(src.data(), in.data(), 4 * n);
        ASSERT_EQ(b.floatToShortScaled(src.as<float>(), gain, reinterpret_cast<int16_t*>(dst.data()), n, 0), SigOk);
        for (int32_t k = 0; k < n; ++k) {
          int16_t got;
          // An odd destination offset makes an int16_t access misaligned, so each result is copied
          // out by bytes.
          std::memcpy(&got, dst.data() + 2 * k, 2);
          // The product of two 24-bit significands needs at most 48 bits, so the long double
          // product is exact even where that type is no wider than double. SimdRule instead rounds
          // the product to float first, as its builds do.
          int16_t want = generic ? GenericRule(static_cast<long double>(in[k]) * gain) : SimdRule(in[k], gain);
          ASSERT_EQ(got, want) << "x " << in[k] << " gain " << gain << " at " << k;
        }
      }
    }
  }
}

// The result is x * scale * 2^-exponent before rounding, so a positive exponent makes it smaller:
// 1 * 3 with exponent 1 is 1.5, and with -2 it is 12. The two largest floats multiplied and scaled
// by 2^-126 are still near 2^130, so the SIMD builds saturate where the generic build reaches 0.
TEST_P(ConversionBuildTest, FloatToShortScaleExponent) {
  const Build& b = GetParam();
  const bool generic = b.index == SigBuildGeneric;
  struct Case {
    float x, scale;
    int32_t exponent;
    int16_t generic, simd;
  };
  const Case cases[] = {
      {1.0f, 3.0f, 1, 2, 2},          // 1.5: away from zero / to even
      {1.0f, 3.0f, -2, 12, 12},
      {5.0f, 1.0f, 1, 3, 2},          // 2.5
      {1.0f, 1.0f, -14, 16384, 16384},
      {1.0f, 1.0f, -200, 32767, 32767},   // the SIMD exponent is clamped to -127
      {-1.0f, 1.0f, -200, -32768, -32768},
      {1e30f, 1.0f, 126, 0, 0},
      {0.0f, 1.0f, INT32_MIN, 0, 0},      // no endless loop, and zero stays zero
      {1.0f, 1.0f, INT32_MIN, 32767, 32767},
      {FLT_MAX, FLT_MAX, INT32_MAX, 0, 32767},  // the SIMD exponent stops at 126
      {3.0f, 1.0f, 1, 2, 2},              // 1.5
      {7.0f, 1.0f, 1, 4, 4},              // 3.5
  };
  for (const Case& c : cases) {
    // The marker is not an expected result in the table, so a call that reports success without
    // writing is noticed.
    int16_t out = 99;
    ASSERT_EQ(b.floatToShortScaled(&c.x, c.scale, &out, 1, c.exponent), SigOk);
    EXPECT_EQ(out, generic ? c.generic : c.simd) << c.x << " " << c.scale << " " << c.exponent;
  }
  float x = 1;
  int16_t s = 5;
  EXPECT_EQ(b.floatToShortScaled(&x, 1, &s, -1, 0), SigBadLength);
  // A null source is reported ahead of the negative length, the same order of checks as in the
  // other conversions.
  EXPECT_EQ(b.floatToShortScaled(nullptr, 1, &s, -1, 0), SigNullPointer);
  EXPECT_EQ(b.floatToShortScaled(&x, 1, nullptr, 1, 0), SigNullPointer);
  EXPECT_EQ(s, 5);
}

// The build's name becomes the suffix of each test name, so the names must be unique and use only
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(AllBuilds, ConversionBuildTest, ::testing::ValuesIn(AllBuilds()),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected values are written out by hand, so this test does not depend on GenericRule and
// would also expose a mistake in it. Length 1 checks each value alone.
TEST(GenericConversionTest, FloatToShortRoundsHalfAwayFromZero) {
  const struct {
    float x;
    int16_t want;
  } cases[] = {{2.5f, 3},  {-2.5f, -3}, {3.5f, 4},       {0.5f, 1},      {-0.5f, -1},       {0.4999999f, 0},
               {0.0f, 0},  {-0.0f, 0},  {40000.0f, 32767}, {-40000.0f, -32768}, {NAN, 32767}, {32766.7f, 32767},
               {1.4999999f, 2}, {2.4999998f, 2}};
  for (const auto& c : cases) {
    int16_t out;
    ASSERT_EQ(sig_generic::ConvertFloatToShortScaled(&c.x, 1.0f, &out, 1, 0), SigOk);
    EXPECT_EQ(out, c.want) << c.x;
  }
}

// Each value would change if the mode leaked in: rounding up or to nearest turns 2.9 into 3, and
// rounding down turns -0.5 into -1.
TEST(GenericConversionTest, TruncationIgnoresTheRoundingMode) {
  const unsigned csr = _mm_getcsr();
  for (unsigned mode : {0x0000u, 0x2000u, 0x4000u, 0x6000u}) {
    _mm_setcsr((csr & ~0x6000u) | mode);
    EXPECT_EQ(sig_generic::SigTruncateToInt(2.9), 2);
    EXPECT_EQ(sig_generic::SigTruncateToInt(-2.9), -2);
    EXPECT_EQ(sig_generic::SigTruncateToInt(-0.5), 0);
  }
  _mm_setcsr(csr);
}

// The inputs run from -16 to 15.5 in steps of one half, so every second one is a tie, where the
// modes differ most visibly: 2.5 must give 2, though rounding up would give 3.
TEST(SimdConversionTest, FloatToShortRoundsToNearestWhateverTheCallersModeAndRestoresIt) {
  const unsigned csr = _mm_getcsr();
  std::vector<float> in(64);
  for (int i = 0; i < 64; ++i) in[i] = i * 0.5f - 16.0f;
  for (const Build& b : sigtest::SimdBuilds()) {
    for (unsigned mode : {0x2000u, 0x4000u, 0x6000u}) {
      _mm_setcsr((csr & ~0x6000u) | mode);
      std::vector<int16_t> out(64);
      ASSERT_EQ(b.floatToShortScaled(in.data(), 1.0f, out.data(), 64, 0), SigOk);
      // Read before the test restores the register, so that the comparison sees what the
      // conversion itself left behind.
      const unsigned after = _mm_getcsr();
      // This must come before the loop below, because SimdRule rounds by the current mode.
      _mm_setcsr(csr);
      EXPECT_EQ(after & 0x6000u, mode) << b.name;
      for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], SimdRule(in[i], 1.0f)) << b.name << " mode " << mode;
    }
  }
  _mm_setcsr(csr);
}

// The 16-bit kernels of the vector block, exact for every input, through the streaming path too.
TEST(SimdConversionTest, ShortKernelsOfTheVectorBlock) {
  struct Kernels {
    const char* name;
    void (*toDoubleScaled)(const int16_t*, double*, int32_t, const double*);
    void (*toDouble)(const int16_t*, double*, int32_t);
    void (*toFloatScaled)(const int16_t*, float*, int32_t, const float*);
    void (*toFloat)(const int16_t*, float*, int32_t);
    void (*toFloatKernel)(const int16_t*, float*, int32_t);
  };
// Fills a Kernels entry from one build's namespace; #ns turns the namespace name into the label
// printed by a failure.
#define SIGTEST_KERNELS(ns)                                                                      \
  Kernels {                                                                                      \
#ns, &ns::ConvertShortToDoubleScaled, &ns::ConvertShortToDouble, &ns::ConvertShortToFloatScaled, \
        &ns::ConvertShortToFloatUnscaled, &ns::ConvertShortToFloatKernel                         \
  }
  const Kernels builds[] = {SIGTEST_KERNELS(sig_sse2), SIGTEST_KERNELS(sig_sse3), SIGTEST_KERNELS(sig_ssse3)};
  // Past the largest streaming threshold (0x66666 elements), every 16-bit value many times over.
  const int32_t n = 0x66666 + 8 + 8 + 3;
  std::vector<int16_t> src(n);
  // The factor 7 is odd, so any 65536 consecutive indices give every 16-bit value exactly once.
  // With n = 419449 each value occurs at least six times. The product stays below 3 million, so
  // only the cast wraps.
  for (int32_t i = 0; i < n; ++i) src[i] = static_cast<int16_t>(i * 7 + 3);
  // The spare elements make room for the shifted destinations below: half a double here, and up to
  // three floats in the next array.
  std::vector<double> d(n + 1);
  std::vector<float> f(n + 4);
  const double dScale = 0.5;
  const float fScale = 0.5f;
  for (const Kernels& k : builds) {
    for (int shift : {0, 1}) {  // destinations 8 mod 16 and 4 mod 8 (every element singly)
      double* dd = reinterpret_cast<double*>(reinterpret_cast<uint8_t*>(d.data()) + 4 * shift);
      k.toDoubleScaled(src.data(), dd, n, &dScale);
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(sigtest::Bits(dd[i]), Bits(src[i] * 0.5)) << k.name << " " << i;
      k.toDouble(src.data(), dd, n);
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(dd[i], src[i]) << k.name << " " << i;
    }
    for (int shift : {0, 1, 3}) {
      float* ff = f.data() + shift;
      k.toFloatScaled(src.data(), ff, n, &fScale);
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(ff[i], src[i] * 0.5f) << k.name << " " << i;
      // Source and destination both move by shift elements, which is 2 and 4 bytes each, so their
      // alignments change differently. The count shrinks by shift to stay inside src.
      k.toFloat(src.data() + shift, ff, n - shift);
      for (int32_t i = 0; i < n - shift; ++i) ASSERT_EQ(ff[i], src[i + shift]) << k.name << " " << i;
    }
    // A single element cannot fill a vector, so this covers the shortest input, with the most
    // negative value: -32768 * 0.5 is -16384.
    int16_t lo = -32768;
    float out = 0;
    k.toFloatScaled(&lo, &out, 1, &fScale);
    EXPECT_EQ(out, -16384.0f);
    // A float destination at an odd address: every element exact, nothing written beyond.
    PlacedBuffer odd(1, 4 * 37);
    k.toFloatKernel(src.data(), reinterpret_cast<float*>(odd.data()), 37);
    for (int i = 0; i < 37; ++i) {
      float v;
      std::memcpy(&v, odd.data() + 4 * i, 4);
      ASSERT_EQ(v, src[i]) << k.name;
    }
  }
}

// Each build has its own threshold, and each array is 21 elements longer: for the first, 43690 +
// 21 = 43711.
TEST(SimdConversionTest, FloatToDoubleStreamsLongArraysExactly) {
  struct Case {
    SigStatus (*convert)(const float*, double*, int32_t);
    int32_t threshold;
  };
  const Case cases[] = {{&sig_sse2::ConvertFloatToDouble, 0xAAAA},
                        {&sig_sse3::ConvertFloatToDouble, 0x2AAAA},
                        {&sig_ssse3::ConvertFloatToDouble, 0x55555}};
  for (const Case& c : cases) {
    const int32_t n = c.threshold + 8 + 8 + 5;
    std::vector<float> src(n);
    for (int32_t i = 0; i < n; ++i) src[i] = i * 0.37f - 1000.0f;
    std::vector<double> dst(n);
    ASSERT_EQ(c.convert(src.data(), dst.data(), n), SigOk);
    // src already holds rounded floats, and every float is exactly representable as a double, so
    // plain equality is enough.
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(dst[i], static_cast<double>(src[i])) << i;
  }
}

// Complex numbers are stored as real and imaginary part in turn, and n counts pairs. The in-place
// forms overwrite their second argument. The fixed example is (1 + 2i)(3 + 4i) = (3 - 8) + (6 +
// 4)i, which is -5 + 10i.
TEST(SimdConversionTest, ComplexProductsMatchTheScalarFormulaBitForBit) {
  struct Build2 {
    const char* name;
    void (*dInPlace)(const double*, double*, int32_t);
    void (*d)(const double*, const double*, double*, int32_t);
    void (*fInPlace)(const float*, float*, int32_t);
    void (*f)(const float*, const float*, float*, int32_t);
  };
  const Build2 builds[] = {
      {"sse3", &sig_sse3::VecMulComplexDoublesInPlace, &sig_sse3::VecMulComplexDoubles,
       &sig_sse3::VecMulComplexFloatsInPlace, &sig_sse3::VecMulComplexFloats},
      {"ssse3", &sig_ssse3::VecMulComplexDoublesInPlace, &sig_ssse3::VecMulComplexDoubles,
       &sig_ssse3::VecMulComplexFloatsInPlace, &sig_ssse3::VecMulComplexFloats}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-10, 10);
  for (const Build2& b : builds) {
    double one[2] = {1, 2}, other[2] = {3, 4};
    b.dInPlace(one, other, 1);
    EXPECT_EQ(other[0], -5.0);
    EXPECT_EQ(other[1], 10.0);
    for (int32_t n = 0; n <= 9; ++n) {
      // The same offset moves the float arrays by only 4 bytes, so they lose even the 8-byte
      // alignment of a complex pair.
      for (int off : {0, 1}) {  // 16-byte aligned arrays and arrays 8 bytes off
        // Two extra elements hold the offset and a guard: the products end at off + 2n - 1, and
        // the element after that keeps its -1.
        std::vector<double> a(2 * n + 2), c(2 * n + 2), out(2 * n + 2, -1);
        std::vector<float> af(2 * n + 2), cf(2 * n + 2), outf(2 * n + 2, -1);
        for (auto* v : {&a, &c})
          for (double& x : *v) x = u(rng);
        for (auto* v : {&af, &cf})
          for (float& x : *v) x = static_cast<float>(u(rng));
        double* pa = a.data() + off;
        double* pc = c.data() + off;
        std::vector<double> want(2 * n);
        std::vector<float> wantf(2 * n);
        for (int32_t k = 0; k < n; ++k) {
          double ar = pa[2 * k], ai = pa[2 * k + 1], cr = pc[2 * k], ci = pc[2 * k + 1];
          // Two rounded products and one rounded sum. A fused multiply-add would skip one of the
          // roundings and could differ in the last bit, which the comparison of bits would report.
          want[2 * k] = ar * cr - ai * ci;
          want[2 * k + 1] = ai * cr + ar * ci;
          float fr = af[off + 2 * k], fi = af[off + 2 * k + 1], gr = cf[off + 2 * k], gi = cf[off + 2 * k + 1];
          wantf[2 * k] = fr * gr - fi * gi;
          wantf[2 * k + 1] = fi * gr + fr * gi;
        }
        // The separate-output forms run first because the in-place calls further down destroy the
        // second operand, which both need.
        b.d(pa, pc, out.data() + off, n);
        b.f(af.data() + off, cf.data() + off, outf.data() + off, n);
        for (int32_t k = 0; k < 2 * n; ++k) {
          ASSERT_EQ(Bits(out[off + k]), Bits(want[k])) << b.name << " n " << n;
          ASSERT_EQ(Bits(outf[off + k]), Bits(wantf[k])) << b.name << " n " << n;
        }
        // For n = 0 this is the first output element, so an empty call must write nothing at all.
        EXPECT_EQ(out[off + 2 * n], -1);  // nothing past the n products
        b.dInPlace(pa, pc, n);
        b.fInPlace(af.data() + off, cf.data() + off, n);
        for (int32_t k = 0; k < 2 * n; ++k) {
          ASSERT_EQ(Bits(pc[k]), Bits(want[k])) << b.name;
          ASSERT_EQ(Bits(cf[off + k]), Bits(wantf[k])) << b.name;
        }
      }
    }
  }
}

}  // namespace
