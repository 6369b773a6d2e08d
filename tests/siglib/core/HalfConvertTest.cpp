// The half-precision members of the conversion kernel block in every SIMD code, against exact
// models that are themselves checked against Python's IEEE half conversion (HalfReference.h,
// written by make_half_reference.py).
#include "ConvertBlockSupport.h"
#include "HalfReference.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

namespace {

using sigtest::Bits;
using sigtest::ConvertBlock;
using sigtest::ConvertBlocks;
using sigtest::CsrGuard;
using sigtest::FloatOfBits;
using sigtest::ForEveryPlacement;

// ---- Exact models ---------------------------------------------------------------------------

bool HalfIsNan(uint16_t h) { return (h & 0x7FFF) > 0x7C00; }

// Every half fits a double exactly, so the models built on this add no rounding of their own.
// Subnormals are m * 2^-24 and normals (1024 + m) * 2^(e - 25): 0x3E00 has e 15 and m 512, which
// gives 1536 * 2^-10 = 1.5.
double HalfValue(uint16_t h) {
  const int e = (h >> 10) & 31, m = h & 1023;
  const double sign = (h & 0x8000) ? -1.0 : 1.0;
  if (e == 31) return m ? std::nan("") : sign * INFINITY;
  return sign * (e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25));
}

// A NaN keeps its sign and payload and is quiet.
uint32_t ModelHalfToFloat(uint16_t h) {
  // NaNs are assembled from bits, since the route through HalfValue drops sign and payload. The
  // ten mantissa bits move to the top of the float's 23, so 0x7C01 becomes 0x7FC02000.
  if (HalfIsNan(h)) return (h & 0x8000u) << 16 | 0x7FC00000u | (h & 1023u) << 13;
  // The cast is exact: even the smallest half, 2^-24, is a normal float.
  return static_cast<uint32_t>(Bits(static_cast<float>(HalfValue(h))));
}

// Nearest with ties to even, every magnitude from 65520 up giving infinity and a NaN 0x7FFF; or
// truncation, finite magnitudes from 65504 up giving 65504 and a NaN the quiet half NaN with the
// float's nine payload bits below its quiet bit. The sign is kept.
uint16_t ModelFloatToHalf(float x, bool round) {
  const uint32_t bits = static_cast<uint32_t>(Bits(x)), a = bits & 0x7FFFFFFF;
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  // With the sign bit masked off, integer order is magnitude order and anything above the infinity
  // pattern is a NaN. In truncation 0x7FC3FE00 gives payload 0x01F and so 0x7E1F.
  if (a > 0x7F800000) return sign | (round ? 0x7FFF : 0x7E00 | ((a >> 13) & 0x1FF));
  if (a == 0x7F800000) return sign | 0x7C00;
  const double v = std::fabs(static_cast<double>(x));
  // 65520 lies halfway between 65504 and 65536, the next step if the exponent went on, and the tie
  // goes to the even upper side.
  if (round && v >= 65520.0) return sign | 0x7C00;
  if (!round && v >= 65504.0) return sign | 0x7BFF;
  // nearbyint follows the current rounding control, so the model must run under round to nearest
  // for its ties to go to even.
  auto integer = [&](double q) { return round ? std::nearbyint(q) : std::trunc(q); };
  // Below 2^-14 the result counts units of 2^-24. Rounding up to 1024 needs no special case,
  // because 0x0400 is already the pattern of the smallest normal half.
  if (v < std::ldexp(1.0, -14)) return sign | static_cast<uint16_t>(integer(std::ldexp(v, 24)));
  int e;
  std::frexp(v, &e);
  int exponent = e - 1;  // v lies in [2^exponent, 2^(exponent + 1))
  double r = integer(std::ldexp(v, 10 - exponent));
  // A carry out of the 11-bit significand moves to the next exponent. For 4095 the exponent is 11
  // and 2047.5 rounds to 2048, so r becomes 1024 with exponent 12, giving 0x6C00.
  if (r == 2048) r = 1024, ++exponent;
  return sign | static_cast<uint16_t>((exponent + 15) << 10 | (static_cast<int>(r) - 1024));
}

int16_t ModelHalfToShort(uint16_t h, bool round, int32_t sf) {
  if (HalfIsNan(h)) return 0;
  // The bound keeps -e from overflowing at INT_MIN and changes no result: nonzero finite halves
  // run from 2^-24 to 65504 in magnitude, so they have long saturated or reached 0 at a factor of
  // 1000.
  const int32_t e = sf < -1000 ? -1000 : sf > 1000 ? 1000 : sf;
  // ldexp leaves an infinity infinite and a zero zero at any scale, so an infinite half saturates
  // even with sf INT_MAX.
  const double v = std::ldexp(HalfValue(h), -e);
  const double r = round ? std::nearbyint(v) : std::trunc(v);
  // Saturation has to come before the cast, as converting an out-of-range double to int16_t is
  // undefined.
  return static_cast<int16_t>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

// The float set of the reference: every non-NaN float whose low 13 bits are one of kLowBits.
const std::vector<float>& ReferenceFloats() {
  // Built once and shared by the model check and the kernel sweep. The order of the loops matters
  // too, since the digest depends on the sequence of values.
  static const std::vector<float> v = [] {
    std::vector<float> r;
    for (uint32_t top = 0; top < (1u << 19); ++top) {
      for (uint16_t low : halfref::kLowBits) {
        const uint32_t bits = top << 13 | low;
        // Infinities stay in the set and NaNs drop out.
        if ((bits & 0x7FFFFFFF) <= 0x7F800000) r.push_back(FloatOfBits(bits));
      }
    }
    return r;
  }();
  return v;
}

// FNV-1a over the bytes as they lie in memory, with the running hash passed in and returned, so
// that a long sequence can be digested value by value. A reordered sequence gives another digest.
uint32_t Fnv(uint32_t h, const void* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 0x01000193u;
  return h;
}

TEST(HalfModelTest, AgreesWithPythonsIeeeHalfConversion) {
  uint32_t h2f = 0x811C9DC5, f2h = 0x811C9DC5, s2h = 0x811C9DC5;
  for (uint32_t h = 0; h < 0x10000; ++h) {
    // NaNs stay outside the digest, so it vouches only for the model's numeric results.
    if (HalfIsNan(static_cast<uint16_t>(h))) continue;
    const uint32_t f = ModelHalfToFloat(static_cast<uint16_t>(h));
    h2f = Fnv(h2f, &f, 4);
  }
  for (float x : ReferenceFloats()) {
    const uint16_t h = ModelFloatToHalf(x, true);
    f2h = Fnv(f2h, &h, 2);
  }
  // Each 16-bit integer is exact as a float, so the float model also serves the short kernels
  // without a second rounding.
  for (int32_t x = -32768; x < 32768; ++x) {
    const uint16_t h = ModelFloatToHalf(static_cast<float>(x), true);
    s2h = Fnv(s2h, &h, 2);
  }
  EXPECT_EQ(h2f, halfref::kHalfToFloatDigest);
  EXPECT_EQ(f2h, halfref::kFloatToHalfNearestDigest);
  EXPECT_EQ(s2h, halfref::kShortToHalfNearestDigest);
}

// ---- The kernels ----------------------------------------------------------------------------

class HalfConvertTest : public ::testing::TestWithParam<ConvertBlock> {
 protected:
  // Each test gets a new fixture, so the register is put back even when an ASSERT leaves the test
  // early. saved() is also the baseline that tests reload after a kernel ran under other settings.
  CsrGuard csr_;
};

// Element h holds pattern h, so an output's index is also its input.
std::vector<uint16_t> EveryHalf() {
  std::vector<uint16_t> v(0x10000);
  for (uint32_t h = 0; h < 0x10000; ++h) v[h] = static_cast<uint16_t>(h);
  return v;
}

// Halves for the placement sweeps: infinities and NaNs among finite values.
std::vector<uint16_t> MixedHalves() {
  // The fixed seed keeps failures repeatable. The 300 elements cover the largest stage count, 257;
  // ForEveryPlacement would stop early on a shorter source.
  std::mt19937 rng(17);
  std::vector<uint16_t> v = {0x7C00, 0x3C00, 0xFC00, 0x7E00, 0x0001, 0x8000, 0x7C01, 0xFE00, 0x7BFF};
  while (v.size() < 300) v.push_back(static_cast<uint16_t>(rng()));
  return v;
}

TEST_P(HalfConvertTest, HalfToFloatIsExactForEveryHalf) {
  const ConvertBlock& b = GetParam();
  const std::vector<uint16_t> all = EveryHalf();
  // The settings of the caller make no difference: no step meets a float subnormal.
  for (unsigned caller : {csr_.saved(), 0x9FC0u}) {
    std::vector<float> out(all.size());
    // 0x9FC0 masks every exception and sets flush-to-zero and denormals-are-zero. The saved
    // register returns before the comparison, so the model runs under the ordinary settings.
    _mm_setcsr(caller);
    b.halfToFloat(all.data(), out.data(), 0x10000);
    _mm_setcsr(csr_.saved());
    for (uint32_t h = 0; h < 0x10000; ++h)
      ASSERT_EQ(Bits(out[h]), ModelHalfToFloat(static_cast<uint16_t>(h))) << std::hex << h << " csr " << caller;
  }
  const std::vector<uint16_t> mixed = MixedHalves();
  ForEveryPlacement<uint16_t, float>(mixed, b.halfToFloat, [&](int32_t k, float got, int32_t n, size_t so, size_t d) {
    ASSERT_EQ(Bits(got), ModelHalfToFloat(mixed[k])) << "n " << n << " src+" << so << " dst+" << d;
  });
}

TEST_P(HalfConvertTest, FloatToHalfRoundsOrTruncatesLikeTheModel) {
  const ConvertBlock& b = GetParam();
  const std::vector<float>& set = ReferenceFloats();
  std::mt19937 rng(23);
  // Raw random bits complement the reference set: they vary the low 13 bits freely and can be
  // NaNs, which that set leaves out.
  std::vector<float> random(200000);
  for (float& f : random) f = FloatOfBits(rng());
  // Any nonzero mode must round, hence the negative one.
  for (int32_t roundMode : {1, 0, -3}) {
    for (const std::vector<float>* in : std::initializer_list<const std::vector<float>*>{&set, &random}) {
      std::vector<uint16_t> out(in->size());
      b.floatToHalf(in->data(), out.data(), static_cast<int32_t>(in->size()), roundMode);
      for (size_t k = 0; k < in->size(); ++k)
        ASSERT_EQ(out[k], ModelFloatToHalf((*in)[k], roundMode != 0))
            << std::hex << Bits((*in)[k]) << " roundMode " << roundMode;
    }
    const std::vector<float> part(random.begin(), random.begin() + 300);
    ForEveryPlacement<float, uint16_t>(
        part, [&](const float* s, uint16_t* d, int32_t n) { b.floatToHalf(s, d, n, roundMode); },
        [&](int32_t k, uint16_t got, int32_t n, size_t so, size_t d) {
          ASSERT_EQ(got, ModelFloatToHalf(part[k], roundMode != 0)) << "n " << n << " src+" << so << " dst+" << d;
        });
  }
}

TEST_P(HalfConvertTest, FloatToHalfEdgeValues) {
  const ConvertBlock& b = GetParam();
  struct Case {
    uint32_t bits;
    int32_t roundMode;
    uint16_t want;
  };
  // 1/3 traced: 0x3EAAAAAB has exponent field 125, which becomes 13 in a half, and mantissa
  // 0x2AAAAB. Its top ten bits are 0x155 and the dropped 0x0AAB is below half of 0x2000, so the
  // result is 0x3400 + 0x155 = 0x3555.
  const Case cases[] = {
      {0x477FE000, 1, 0x7BFF},  // 65504
      {0x477FEF00, 1, 0x7BFF},  // 65519
      {0x477FF000, 1, 0x7C00},  // 65520
      {0x7149F2CA, 1, 0x7C00},  // 1e30
      {0x7F800000, 1, 0x7C00},  {0xFF800000, 1, 0xFC00},  {0x7FC00000, 1, 0x7FFF},  {0xFFC00000, 1, 0xFFFF},
      {0x80000000, 1, 0x8000},  {0x33800000, 1, 0x0001},  // 2^-24
      {0x33000000, 1, 0x0000},  // 2^-25, a tie
      {0x33400000, 1, 0x0001},  // 3 * 2^-26
      {0x3EAAAAAB, 1, 0x3555},  // 1/3
      {0x33000003, 1, 0x0001},  // a few units above 2^-25: rounded once, up
      {0x477FF000, 0, 0x7BFF},  {0x477FFF00, 0, 0x7BFF},  {0x7149F2CA, 0, 0x7BFF},  {0x7F800000, 0, 0x7C00},
      {0x7FC00000, 0, 0x7E00},  {0x7FC3FE00, 0, 0x7E1F},  // payload below the quiet bit kept
      {0x33400000, 0, 0x0000},  {0x337FFFFF, 0, 0x0000},  // 2^-24 - 2^-48 truncates to 0
      {0x387FFFFF, 0, 0x03FF},  {0x38800000, 0, 0x0400},
  };
  for (const Case& c : cases) {
    for (int32_t n : {1, 8, 13}) {
      std::vector<float> in(n, FloatOfBits(c.bits));
      std::vector<uint16_t> out(n);
      b.floatToHalf(in.data(), out.data(), n, c.roundMode);
      for (uint16_t h : out) ASSERT_EQ(h, c.want) << std::hex << c.bits << " roundMode " << c.roundMode << " n " << n;
    }
  }
}

TEST_P(HalfConvertTest, ShortToHalfForEveryIntegerAndInPlace) {
  const ConvertBlock& b = GetParam();
  std::vector<int16_t> all(0x10000);
  for (int32_t x = -32768; x < 32768; ++x) all[x + 32768] = static_cast<int16_t>(x);
  for (int32_t roundMode : {1, 0}) {
    std::vector<uint16_t> out(all.size());
    b.shortToHalf(all.data(), out.data(), 0x10000, roundMode);
    std::vector<int16_t> inPlace = all;
    // Starting at element 1 shifts both pointers by two bytes, and element 0 is never converted,
    // which is why the check below skips it. Each result overwrites its own source, so a kernel
    // must load a group before storing it.
    b.shortToHalf(inPlace.data() + 1, reinterpret_cast<uint16_t*>(inPlace.data() + 1), 0xFFFF, roundMode);
    for (size_t k = 0; k < all.size(); ++k) {
      const uint16_t want = ModelFloatToHalf(all[k], roundMode != 0);
      ASSERT_EQ(out[k], want) << all[k] << " roundMode " << roundMode;
      if (k > 0) {
        ASSERT_EQ(static_cast<uint16_t>(inPlace[k]), want) << all[k] << " in place";
      }
    }
    // These are the integers -2768 to -2469. Halves step by 2 in that range, so every odd value is
    // a tie and the rounding mode shows at each placement.
    ForEveryPlacement<int16_t, uint16_t>(
        std::vector<int16_t>(all.begin() + 30000, all.begin() + 30300),
        [&](const int16_t* s, uint16_t* d, int32_t n) { b.shortToHalf(s, d, n, roundMode); },
        [&](int32_t k, uint16_t got, int32_t n, size_t so, size_t d) {
          ASSERT_EQ(got, ModelFloatToHalf(all[30000 + k], roundMode != 0)) << "n " << n << " src+" << so << " dst+" << d;
        });
  }
  // 2049 and 2051 are ties that go to the even neighbours 2048 and 2052. 32767 rounds up to 32768
  // (0x7800) but truncates to 32752 (0x77FF).
  const struct {
    int16_t x;
    int32_t roundMode;
    uint16_t want;
  } cases[] = {{0, 1, 0x0000},     {1, 1, 0x3C00},    {-1, 1, 0xBC00},    {-32768, 1, 0xF800},
               {2049, 1, 0x6800},  {2051, 1, 0x6802}, {4095, 1, 0x6C00},  {32767, 1, 0x7800},
               {2049, 0, 0x6800},  {32767, 0, 0x77FF}, {-32767, 0, 0xF7FF}};
  for (const auto& c : cases) {
    uint16_t h;
    b.shortToHalf(&c.x, &h, 1, c.roundMode);
    EXPECT_EQ(h, c.want) << c.x << " roundMode " << c.roundMode;
  }
}

// The scale is 2^-sf and the values sit at its turning points. At 16 the largest half still rounds
// to 1 and at 17 to 0; at -16 its product first passes 2^31; at -40 even 2^-24 becomes 65536 and
// saturates.
const int32_t kScaleFactors[] = {INT_MIN, -41, -40, -39, -20, -16, -15, -14, -13, -1, 0,
                                 1,       2,   15,  16,  17,  40,  INT_MAX};

TEST_P(HalfConvertTest, HalfToShortForEveryHalfAndScale) {
  const ConvertBlock& b = GetParam();
  const std::vector<uint16_t> all = EveryHalf();
  for (int32_t roundMode : {1, 0}) {
    for (int32_t sf : kScaleFactors) {
      std::vector<int16_t> out(all.size());
      b.halfToShort(all.data(), out.data(), 0x10000, roundMode, sf);
      for (uint32_t h = 0; h < 0x10000; ++h)
        ASSERT_EQ(out[h], ModelHalfToShort(static_cast<uint16_t>(h), roundMode != 0, sf))
            << std::hex << h << std::dec << " roundMode " << roundMode << " sf " << sf;
    }
    std::vector<uint16_t> inPlace = all;
    b.halfToShort(inPlace.data(), reinterpret_cast<int16_t*>(inPlace.data()), 0x10000, roundMode, 0);
    for (uint32_t h = 0; h < 0x10000; ++h)
      ASSERT_EQ(static_cast<int16_t>(inPlace[h]), ModelHalfToShort(static_cast<uint16_t>(h), roundMode != 0, 0));
    const std::vector<uint16_t> mixed = MixedHalves();
    // Factor 20 takes every finite half to 0 while infinities still saturate, so a mix-up of
    // neighbouring lanes shows.
    for (int32_t sf : {0, 20, -3}) {
      ForEveryPlacement<uint16_t, int16_t>(
          mixed, [&](const uint16_t* s, int16_t* d, int32_t n) { b.halfToShort(s, d, n, roundMode, sf); },
          [&](int32_t k, int16_t got, int32_t n, size_t so, size_t d) {
            ASSERT_EQ(got, ModelHalfToShort(mixed[k], roundMode != 0, sf)) << "n " << n << " src+" << so << " dst+" << d;
          });
    }
  }
  // Just around one half at sf -14: 0x0200 gives 512 / 1024, a tie that goes to 0, and 0x0201
  // gives 513 / 1024, which rounds to 1.
  const struct {
    uint16_t h;
    int32_t roundMode, sf;
    int16_t want;
  } cases[] = {
      {0x3E00, 1, 0, 2},      {0x3E00, 0, 0, 1},      {0xBE00, 1, 0, -2},     {0xBE00, 0, 0, -1},
      {0x4100, 1, 0, 2},      {0x4100, 0, 0, 2},      {0x0001, 1, 0, 0},      {0x7E00, 1, 0, 0},
      {0xFE00, 0, 0, 0},      {0x7C01, 1, 0, 0},      {0x7BFF, 1, 0, 32767},  {0x7BFF, 1, 1, 32752},
      {0x7BFF, 1, 2, 16376},  {0x7BFF, 1, 16, 1},     {0x7BFF, 0, 16, 0},     {0x7BFF, 1, 17, 0},
      {0x0200, 1, -14, 0},    {0x0201, 1, -14, 1},    {0x0000, 1, -20, 0},    {0x7BFF, 1, -20, 32767},
      // Saturation at every scale: an infinity, and a finite half whose product passes 2^31.
      {0x7C00, 1, -15, 32767}, {0x7C00, 0, -40, 32767}, {0xFC00, 1, -20, -32768}, {0x7BFF, 1, -16, 32767},
      {0xFBFF, 0, -16, -32768}, {0x7C00, 1, INT_MIN, 32767}, {0x7C00, 0, INT_MAX, 32767},
  };
  for (const auto& c : cases) {
    int16_t r;
    b.halfToShort(&c.h, &r, 1, c.roundMode, c.sf);
    EXPECT_EQ(r, c.want) << std::hex << c.h << std::dec << " roundMode " << c.roundMode << " sf " << c.sf;
  }
  // Rounding follows the caller's control: 1.5 rounded downward is 1.
  const uint16_t h = 0x3E00;
  int16_t r;
  // Under round to nearest the same input gives 2, as in the table above, so a kernel that forced
  // its own rounding would fail here.
  _mm_setcsr((csr_.saved() & ~0x6000u) | 0x2000);
  b.halfToShort(&h, &r, 1, 1, 0);
  _mm_setcsr(csr_.saved());
  EXPECT_EQ(r, 1);
}

// The half members never write the register, and nothing in them raises more than the
// precision flag, so a host that unmasks the other exceptions never traps in them, signalling
// NaNs included.
TEST_P(HalfConvertTest, NoExceptionButPrecisionAndTheRegisterUntouched) {
  const ConvertBlock& b = GetParam();
  const std::vector<uint16_t> halves = EveryHalf();
  std::vector<float> floats(0x10000);
  for (uint32_t k = 0; k < 0x10000; ++k) floats[k] = FloatOfBits(k << 16 | k);  // every exponent, NaNs of both kinds
  std::vector<int16_t> shorts(0x10000);
  std::vector<uint16_t> halfOut(0x10000);
  std::vector<float> floatOut(0x10000);
  const unsigned caller = 0x1000;  // every exception unmasked but precision, round to nearest
  for (int32_t roundMode : {0, 1}) {
    // The kernels run back to back with the exceptions unmasked; a trap would end the process
    // before the register is read. The saved register returns before the expectation runs.
    _mm_setcsr(caller);
    b.halfToFloat(halves.data(), floatOut.data(), 0x10000);
    b.floatToHalf(floats.data(), halfOut.data(), 0x10000, roundMode);
    b.shortToHalf(reinterpret_cast<const int16_t*>(halves.data()), halfOut.data(), 0x10000, roundMode);
    for (int32_t sf : kScaleFactors) b.halfToShort(halves.data(), shorts.data(), 0x10000, roundMode, sf);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(csr_.saved());
    // Flags are sticky, so one comparison covers all the calls. Only the precision flag, 0x20, is
    // ignored; another raised flag or a changed control bit breaks the equality.
    EXPECT_EQ(after & ~0x20u, caller) << "roundMode " << roundMode;
  }
}

// The block's name becomes the test's suffix, so names must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Builds, HalfConvertTest, ::testing::ValuesIn(ConvertBlocks()),
                         [](const ::testing::TestParamInfo<ConvertBlock>& i) { return std::string(i.param.name); });

}  // namespace
