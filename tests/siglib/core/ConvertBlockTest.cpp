// The integer members of the conversion kernel block in every SIMD code: widening exactly,
// narrowing by rounding or truncation with the power-of-two scale, saturation and NaN to 0, and
// the caller's SSE register as the kernels leave it.
#include "ConvertBlockSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <random>

namespace {

using sigtest::Bits;
using sigtest::ConvertBlock;
using sigtest::ConvertBlocks;
using sigtest::CsrGuard;
using sigtest::FloatOfBits;
using sigtest::ForEveryPlacement;
using sigtest::PlacedBuffer;

constexpr float kInf = std::numeric_limits<float>::infinity();

class ConvertBlockTest : public ::testing::TestWithParam<ConvertBlock> {
 protected:
  CsrGuard csr_;
};

// ---- Widening ---------------------------------------------------------------------------------

template <class In>
std::vector<In> EveryValue() {
  std::vector<In> v;
  for (int64_t x = std::numeric_limits<In>::min(); x <= std::numeric_limits<In>::max(); ++x) v.push_back(static_cast<In>(x));
  return v;
}

// Every source value of the 8- and 16-bit members in one call, and a pattern at every count and
// placement; each result is the source value exactly, and nothing beyond n is touched.
template <class In, class Out>
void ExpectExactWidening(void (*fn)(const In*, Out*, int32_t)) {
  const std::vector<In> all = EveryValue<In>();
  std::vector<Out> out(all.size() + 1, Out(-7));
  fn(all.data(), out.data(), static_cast<int32_t>(all.size()));
  for (size_t k = 0; k < all.size(); ++k) ASSERT_EQ(out[k], static_cast<Out>(all[k])) << +all[k];
  EXPECT_EQ(out[all.size()], Out(-7));
  std::vector<In> pattern;
  for (size_t k = 0; k < 300; ++k) pattern.push_back(all[(k * 7919 + 13) % all.size()]);
  ForEveryPlacement<In, Out>(
      pattern, fn, [&](int32_t k, Out got, int32_t n, size_t so, size_t d) {
        ASSERT_EQ(got, static_cast<Out>(pattern[k])) << "n " << n << " src+" << so << " dst+" << d;
      });
}

TEST_P(ConvertBlockTest, WideningIsExactForEverySourceValueAndPlacement) {
  const ConvertBlock& b = GetParam();
  ExpectExactWidening(b.sCharToFloat);
  ExpectExactWidening(b.uCharToFloat);
  ExpectExactWidening(b.shortToFloat);
  ExpectExactWidening(b.uShortToFloat);
  std::mt19937 rng(5);
  std::vector<int32_t> ints = {INT_MIN, INT_MAX, 0, -1, 1, 1 << 24, (1 << 24) + 1, -(1 << 24) - 1};
  while (ints.size() < 300) ints.push_back(static_cast<int32_t>(rng()));
  ForEveryPlacement<int32_t, double>(ints, b.intToDouble, [&](int32_t k, double got, int32_t n, size_t so, size_t d) {
    ASSERT_EQ(got, static_cast<double>(ints[k])) << "n " << n << " src+" << so << " dst+" << d;
  });
  // Beyond 2^24 the caller's rounding control decides, here round to nearest.
  ForEveryPlacement<int32_t, float>(ints, b.intToFloat, [&](int32_t k, float got, int32_t n, size_t so, size_t d) {
    ASSERT_EQ(Bits(got), Bits(static_cast<float>(ints[k]))) << ints[k] << " n " << n << " src+" << so << " dst+" << d;
  });
}

TEST_P(ConvertBlockTest, IntToFloatRoundsByTheCallersControlAndWorksInPlace) {
  const ConvertBlock& b = GetParam();
  struct Case {
    unsigned rounding;
    int32_t x;
    float want;
  };
  const Case cases[] = {
      {0x0000, 1 << 24, 16777216.0f},       {0x0000, (1 << 24) + 1, 16777216.0f},
      {0x0000, (1 << 24) + 3, 16777220.0f}, {0x0000, INT_MAX, 2147483648.0f},
      {0x2000, (1 << 24) + 3, 16777218.0f}, {0x4000, (1 << 24) + 1, 16777218.0f},
      {0x6000, -(1 << 24) - 3, -16777218.0f},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> data(37, c.x);
    _mm_setcsr((csr_.saved() & ~0x6000u) | c.rounding);
    b.intToFloat(data.data(), reinterpret_cast<float*>(data.data()), 37);
    _mm_setcsr(csr_.saved());
    for (int32_t v : data) ASSERT_EQ(Bits(FloatOfBits(static_cast<uint32_t>(v))), Bits(c.want)) << c.x << " " << c.rounding;
  }
}

// ---- Narrowing --------------------------------------------------------------------------------

enum Target { kSChar, kUChar, kShort, kUShort, kDoubleInt, kFloatInt };
const char* const kTargetNames[] = {"SChar", "UChar", "Short", "UShort", "DoubleToInt", "FloatToInt"};

struct TargetRule {
  double lo, hi;
  int64_t nanProduct;  // what the clamp and the conversion give a NaN product of no NaN source
};
const TargetRule kRules[] = {
    {-128, 127, 127},
    {0, 255, 255},
    {-32768, 32767, 32767},
    {0, 65535, 0},
    {-2147483648.0, 2147483647.0, 2147483647},
    {-2147483648.0, 2147483647.0, INT32_MIN},  // the processor's default NaN is negative
};

// 2^-scaleFactor under round to nearest, no flush-to-zero.
float ModelScale(int32_t sf) {
  if (sf <= -128) return kInf;
  if (sf >= 150) return 0.0f;
  return std::ldexp(1.0f, -sf);
}

// The element rule: the single-precision product (double for doubles), then NaN sources to 0,
// rounding to nearest even or truncation, saturation at the target's ends.
int64_t Model(Target t, double x, int32_t roundMode, int32_t sf) {
  if (std::isnan(x)) return 0;
  double y = x;
  if (sf != 0) y = t == kDoubleInt ? x * static_cast<double>(ModelScale(sf)) : static_cast<float>(x) * ModelScale(sf);
  const TargetRule& r = kRules[t];
  if (std::isnan(y)) return r.nanProduct;
  const double v = roundMode != 0 ? std::nearbyint(y) : std::trunc(y);
  return static_cast<int64_t>(v > r.hi ? r.hi : v < r.lo ? r.lo : v);
}

// A double as the float the kernels get; a NaN keeps its sign and kind (a conversion would
// quiet a signalling one), and its payload where the float has room for it.
const uint32_t& FloatBits(double x) {
  static thread_local uint32_t bits;
  const float f = static_cast<float>(x);
  std::memcpy(&bits, &f, 4);
  if (std::isnan(x)) {
    uint64_t d;
    std::memcpy(&d, &x, 8);
    uint32_t mantissa = static_cast<uint32_t>((d & 0x000FFFFFFFFFFFFFull) >> 29);
    bits = static_cast<uint32_t>(d >> 63) << 31 | 0x7F800000u | (mantissa != 0 ? mantissa : 1u);
  }
  return bits;
}

// Runs one target on n source values (doubles hold both kinds; floats are taken exactly) at
// the given placement and returns the results.
// With a caller's register given, it is loaded just before the kernel and read back (into
// *after) just after it, and the test's own register put back.
struct CallerCsr {
  unsigned load;
  unsigned* after;
};
std::vector<int64_t> Convert(const ConvertBlock& b, Target t, const std::vector<double>& in, int32_t roundMode, int32_t sf,
                             size_t so = 0, size_t dOff = 0, CallerCsr caller = {0, nullptr}) {
  const int32_t n = static_cast<int32_t>(in.size());
  const size_t inSize = t == kDoubleInt ? 8 : 4;
  const size_t outSize = t <= kUChar ? 1 : t <= kUShort ? 2 : 4;
  PlacedBuffer src(so, inSize * n), dst(dOff, outSize * n);
  for (int32_t k = 0; k < n; ++k) {
    if (t == kDoubleInt) {
      std::memcpy(src.data() + 8 * k, &in[k], 8);
    } else {
      std::memcpy(src.data() + 4 * k, &FloatBits(in[k]), 4);
    }
  }
  const float* fs = src.as<float>();
  const unsigned own = _mm_getcsr();
  if (caller.after) _mm_setcsr(caller.load);
  switch (t) {
    case kSChar: b.floatToSChar(fs, dst.as<int8_t>(), n, roundMode, sf); break;
    case kUChar: b.floatToUChar(fs, dst.as<uint8_t>(), n, roundMode, sf); break;
    case kShort: b.floatToShort(fs, dst.as<int16_t>(), n, roundMode, sf); break;
    case kUShort: b.floatToUShort(fs, dst.as<uint16_t>(), n, roundMode, sf); break;
    case kDoubleInt: b.doubleToInt(src.as<double>(), dst.as<int32_t>(), n, roundMode, sf); break;
    case kFloatInt: b.floatToInt(fs, dst.as<int32_t>(), n, roundMode, sf); break;
  }
  if (caller.after) {
    *caller.after = _mm_getcsr();
    _mm_setcsr(own);
  }
  std::vector<int64_t> out(n);
  for (int32_t k = 0; k < n; ++k) {
    const uint8_t* p = dst.data() + outSize * k;
    switch (t) {
      case kSChar: out[k] = static_cast<int8_t>(*p); break;
      case kUChar: out[k] = *p; break;
      case kShort: out[k] = sig_simd::Get(reinterpret_cast<const int16_t*>(p)); break;
      case kUShort: out[k] = sig_simd::Get(reinterpret_cast<const uint16_t*>(p)); break;
      default: out[k] = sig_simd::Get(reinterpret_cast<const int32_t*>(p)); break;
    }
  }
  return out;
}

// Edge values of every target (ends, one beyond, halves around them, the infinities, NaNs of both
// kinds and signs, subnormals), random bit patterns, and random values around each range.
std::vector<double> NarrowingInputs(Target t, std::mt19937& rng) {
  std::vector<double> v = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 3.5, 2.7, -2.7, -0.6, 0.4999999701976776,
                           1e10, -1e10, 1e20, -1e20, 1e30, -1e30, kInf, -kInf, FLT_MIN, FLT_TRUE_MIN,
                           -FLT_TRUE_MIN, 108.0, 1.5, 13.5, 2147483520.0, 2147483648.0, -2147483648.0,
                           2147483647.6, -2147483648.4, -2147483649.0, 4294967296.0};
  for (uint32_t nanBits : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFF800001u, 0x7FFFFFFFu})
    v.push_back(FloatOfBits(nanBits));
  v.push_back(std::numeric_limits<double>::signaling_NaN());
  v.push_back(-std::numeric_limits<double>::signaling_NaN());
  const TargetRule& r = kRules[t];
  for (double end : {r.lo, r.hi, 0.0})
    for (double d : {-1.0, -0.6, -0.5, -0.4, 0.0, 0.4, 0.5, 0.6, 1.0}) v.push_back(end + d);
  std::uniform_real_distribution<double> near(r.lo * 1.25 - 4, r.hi * 1.25 + 4);
  for (int i = 0; i < 600; ++i) {
    v.push_back(FloatOfBits(rng()));
    double x = near(rng);
    v.push_back(i % 3 == 0 ? std::floor(x) + 0.5 : x);
  }
  return v;
}

TEST_P(ConvertBlockTest, NarrowingFollowsTheElementRuleForEveryModeAndScale) {
  const ConvertBlock& b = GetParam();
  std::mt19937 rng(11);
  for (int t = kSChar; t <= kFloatInt; ++t) {
    const Target target = static_cast<Target>(t);
    const std::vector<double> in = NarrowingInputs(target, rng);
    for (int32_t roundMode : {0, 1, -7}) {
      for (int32_t sf : {0, 3, -2, 1, -1, 24, -24, 126, 127, 149, 150, -127, -128, INT_MIN, INT_MAX}) {
        const std::vector<int64_t> got = Convert(b, target, in, roundMode, sf, 4, 2);
        for (size_t k = 0; k < in.size(); ++k) {
          const double x = target == kDoubleInt ? in[k] : static_cast<float>(in[k]);
          ASSERT_EQ(got[k], Model(target, x, roundMode, sf))
              << kTargetNames[t] << " x " << x << " roundMode " << roundMode << " sf " << sf;
        }
      }
    }
    // Every stage and placement gives each element the same value.
    for (int32_t roundMode : {0, 1}) {
      for (int32_t sf : {0, 3}) {
        std::vector<double> part(in.begin(), in.begin() + 257);
        for (int32_t n : sigtest::StageCounts()) {
          for (size_t so : sigtest::kOffsets) {
            for (size_t dOff : sigtest::kOffsets) {
              const std::vector<double> slice(part.begin(), part.begin() + n);
              const std::vector<int64_t> got = Convert(b, target, slice, roundMode, sf, so, dOff);
              for (int32_t k = 0; k < n; ++k)
                ASSERT_EQ(got[k], Model(target, target == kDoubleInt ? slice[k] : static_cast<float>(slice[k]),
                                        roundMode, sf))
                    << kTargetNames[t] << " n " << n << " src+" << so << " dst+" << dOff << " k " << k;
            }
          }
        }
      }
    }
  }
}

// The documented values, stated once, apart from the model.
TEST_P(ConvertBlockTest, NarrowingEdgeValues) {
  const ConvertBlock& b = GetParam();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Target t;
    double x;
    int32_t roundMode, sf;
    int64_t want;
  };
  const Case cases[] = {
      {kSChar, kInf, 1, 0, 127},          {kSChar, -kInf, 0, 0, -128},         {kSChar, nan, 1, 5, 0},
      {kSChar, 127.4, 1, 0, 127},         {kSChar, 126.5, 1, 0, 126},          {kSChar, -128.5, 1, 0, -128},
      {kSChar, -1e10, 0, 0, -128},        {kUChar, kInf, 1, 0, 255},           {kUChar, -kInf, 1, 0, 0},
      {kUChar, -0.6, 1, 0, 0},            {kUChar, 255.6, 1, 0, 255},          {kUChar, nan, 0, 0, 0},
      {kShort, kInf, 0, 0, 32767},        {kShort, -kInf, 1, 0, -32768},       {kShort, 2.5, 1, 0, 2},
      {kShort, 3.5, 1, 0, 4},             {kShort, -2.5, 1, 0, -2},            {kShort, -0.5, 1, 0, 0},
      {kShort, 2.7, 0, 0, 2},             {kShort, -2.7, 0, 0, -2},            {kShort, 108.0, 1, 3, 14},
      {kShort, 108.0, 0, 3, 13},          {kShort, 1.5, 1, -2, 6},             {kUShort, kInf, 1, 0, 65535},
      {kUShort, -kInf, 1, 0, 0},          {kUShort, 65535.4, 1, 0, 65535},     {kUShort, 65535.6, 1, 0, 65535},
      {kUShort, 1e20, 0, 0, 65535},       {kUShort, -1.0, 1, 0, 0},            {kUShort, nan, 1, 0, 0},
      {kDoubleInt, kInf, 1, 0, INT_MAX},  {kDoubleInt, -kInf, 0, 0, INT_MIN},  {kDoubleInt, 2147483647.6, 1, 0, INT_MAX},
      {kDoubleInt, -2147483648.4, 1, 0, INT_MIN}, {kDoubleInt, -2147483649.0, 0, 0, INT_MIN},
      {kDoubleInt, nan, 1, 0, 0},         {kFloatInt, kInf, 1, 0, INT_MAX},    {kFloatInt, -kInf, 0, 0, INT_MIN},
      {kFloatInt, 2147483520.0, 1, 0, 2147483520}, {kFloatInt, 2147483648.0, 1, 0, INT_MAX},
      {kFloatInt, -2147483648.0, 0, 0, INT_MIN}, {kFloatInt, nan, 0, 0, 0},
      // A zero or infinite scale makes a NaN product of a zero or an infinite source; that is no
      // NaN source, so it keeps what the clamp and the conversion give a NaN.
      {kSChar, 0.0, 1, 150, 0},           {kSChar, kInf, 1, 150, 127},         {kUChar, 0.0, 0, -128, 255},
      {kShort, kInf, 1, INT_MAX, 32767},  {kUShort, kInf, 1, 150, 0},          {kDoubleInt, 0.0, 1, INT_MIN, INT_MAX},
      {kFloatInt, 0.0, 1, -128, INT_MIN}, {kShort, 1.0, 1, INT_MIN, 32767},    {kShort, 1e30, 0, INT_MAX, 0},
  };
  for (const Case& c : cases) {
    // Alone, in the body of a long array, and in the head and tail of one.
    std::vector<double> in(40, c.x);
    for (const std::vector<double>& v : {std::vector<double>{c.x}, in, std::vector<double>(7, c.x)}) {
      for (size_t so : {0u, 4u}) {
        for (int64_t got : Convert(b, c.t, v, c.roundMode, c.sf, so, so))
          ASSERT_EQ(got, c.want) << kTargetNames[c.t] << " x " << c.x << " roundMode " << c.roundMode << " sf " << c.sf;
      }
    }
  }
}

// ---- The caller's register ----------------------------------------------------------------------

TEST_P(ConvertBlockTest, RoundingIsForcedToNearestOnlyForTheCall) {
  const ConvertBlock& b = GetParam();
  const std::vector<double> in = {2.5, 3.5, -2.5, -0.5, 1.7, -1.7};
  for (unsigned rounding : {0x2000u, 0x4000u, 0x6000u}) {
    for (int t = kSChar; t <= kFloatInt; ++t) {
      const unsigned caller = (csr_.saved() & ~0x603Fu) | rounding;
      unsigned after;
      const std::vector<int64_t> got = Convert(b, static_cast<Target>(t), in, 1, 0, 0, 0, {caller, &after});
      EXPECT_EQ(after, caller) << kTargetNames[t];
      for (size_t k = 0; k < in.size(); ++k) EXPECT_EQ(got[k], Model(static_cast<Target>(t), in[k], 1, 0)) << in[k];
    }
  }
}

TEST_P(ConvertBlockTest, InvalidFlagOfTheCallIsClearedAndAnEarlierOneKept) {
  const ConvertBlock& b = GetParam();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int t = kSChar; t <= kFloatInt; ++t) {
    const Target target = static_cast<Target>(t);
    const unsigned clean = csr_.saved() & ~0x3Fu;
    unsigned afterNan, afterSet;
    const std::vector<int64_t> got = Convert(b, target, {1.0, nan, 1e30, -1e30, 2.0}, 1, 0, 0, 0, {clean, &afterNan});
    const std::vector<int64_t> again = Convert(b, target, {1.0, 2.0, 3.0}, 0, 0, 0, 0, {clean | 1, &afterSet});
    EXPECT_EQ(afterNan & 1, 0u) << kTargetNames[t];
    EXPECT_EQ(got[1], 0) << kTargetNames[t];
    EXPECT_EQ(got[2], static_cast<int64_t>(kRules[t].hi)) << kTargetNames[t];
    EXPECT_EQ(got[3], static_cast<int64_t>(kRules[t].lo)) << kTargetNames[t];
    EXPECT_EQ(afterSet & 1, 1u) << kTargetNames[t];
    EXPECT_EQ(again, (std::vector<int64_t>{1, 2, 3})) << kTargetNames[t];
  }
}

// A host that unmasks the floating-point exceptions (all but precision) gets no trap from NaNs,
// infinities, values beyond every range or extreme scales, and finds its register as it was,
// denormals-are-zero included.
TEST_P(ConvertBlockTest, UnmaskedExceptionsNeverTrapAndTheRegisterComesBackWhole) {
  const ConvertBlock& b = GetParam();
  std::mt19937 rng(2);
  std::vector<double> in = NarrowingInputs(kShort, rng);
  for (unsigned caller : {0x1000u, 0x1040u, 0x9000u | 0x2000u}) {
    for (int t = kSChar; t <= kFloatInt; ++t) {
      for (int32_t sf : {0, 150, -128, 140}) {
        unsigned after;
        Convert(b, static_cast<Target>(t), in, 1, sf, 0, 0, {caller, &after});
        EXPECT_EQ(after, caller) << kTargetNames[t] << " sf " << sf;
      }
    }
  }
}

TEST(ConvertPowerOfTwoScaleTest, NeverWrapsItsCountAndFollowsTheCallersSettings) {
  CsrGuard csr_;
  struct Case {
    unsigned csrBits;  // rounding control and flush-to-zero
    int32_t sf;
    uint32_t want;
  };
  const Case cases[] = {
      {0, 1, 0x3F000000},         {0, -1, 0x40000000},       {0, -127, 0x7F000000},     {0, 126, 0x00800000},
      {0, 127, 0x00400000},       {0, 149, 0x00000001},      {0, 150, 0},               {0, INT_MAX, 0},
      {0, -128, 0x7F800000},      {0, INT_MIN, 0x7F800000},  {0x4000, 150, 1},          {0x4000, INT_MAX, 1},
      {0x4000, INT_MIN, 0x7F800000}, {0x2000, -128, 0x7F7FFFFF}, {0x6000, INT_MIN, 0x7F7FFFFF},
      {0x8000, 127, 0},           {0x8000, 126, 0x00800000},
  };
  __m128 (*scale[])(int32_t) = {&sig_sse2::ConvertPowerOfTwoScale, &sig_sse3::ConvertPowerOfTwoScale,
                                &sig_ssse3::ConvertPowerOfTwoScale};
  for (auto fn : scale) {
    for (const Case& c : cases) {
      _mm_setcsr((csr_.saved() & ~0xE000u) | c.csrBits);
      const __m128 v = fn(c.sf);
      _mm_setcsr(csr_.saved());
      alignas(16) uint32_t lanes[4];
      _mm_store_ps(reinterpret_cast<float*>(lanes), v);
      for (uint32_t lane : lanes) EXPECT_EQ(lane, c.want) << "sf " << c.sf << " csr " << c.csrBits;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ConvertBlockTest, ::testing::ValuesIn(ConvertBlocks()),
                         [](const ::testing::TestParamInfo<ConvertBlock>& i) { return std::string(i.param.name); });

}  // namespace
