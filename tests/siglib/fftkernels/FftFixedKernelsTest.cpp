// The fixed-size kernels of every build through their table: every row, direction and order against
// a long-double DFT, the exact vectors, the bit-level promises (in place, buffers 8 bytes off the
// 16-byte grid, scale 1, scaled against unscaled, conjugate symmetry), the builds against each
// other and their recorded bits, the table's cells, the front ends of build 5 on its own rows, and
// the constant blocks. Builds 2 to 5 run only where the processor has their instruction sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "siglib/core/SigCore.h"
#include "siglib/fft/FftSimd.h"
#include "siglib/fftkernels/FftFixedKernels.h"
#include "siglib/fftkernels/FftFixedKernelsSse2.h"
#include "siglib/fftkernels/FftFixedKernelsSse3.h"
#include "siglib/fftkernels/FftFixedKernelsSsse3.h"
#include "tests/siglib/core/SigTestSupport.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

using Real = long double;
using sigtest::Bits;
using sigtest::PlacedBuffer;
constexpr double kPi = 3.14159265358979323846;
const Real kTau = 6.283185307179586476925286766559L;

// CPUID leaf 1, ECX: bit 0 SSE3, bit 9 SSSE3.
bool ProcessorHas(unsigned ecxBit) {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c >> ecxBit & 1);
#else
  return false;
#endif
}

struct Build {
  const char* name;
  int index;
  const char* instructionSet;  // null: runs on any SSE2 processor
  unsigned cpuidBit;
};

void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

const Build kBuilds[] = {
    {"Generic", SigBuildGeneric, nullptr, 0}, {"Sse2", SigBuildSse2, nullptr, 0},
    {"Sse3", SigBuildSse3, "SSE3", 0},        {"Ssse3A", SigBuildSsse3A, "SSSE3", 9},
    {"Ssse3B", SigBuildSsse3B, "SSSE3", 9},   {"Ssse3C", SigBuildSsse3C, "SSSE3", 9},
};

bool Runs(const Build& b) { return !b.instructionSet || ProcessorHas(b.cpuidBit); }

#define SKIP_UNLESS_RUNS(b)                                                                             \
  if (!Runs(b))                                                                                         \
  GTEST_SKIP() << "the processor lacks " << (b).instructionSet << ", which build " << (b).index << " (" \
               << (b).name << ") needs; its kernels are not run here"

bool IsScaled(int row) { return row == FftFixedRowRealScaled || row == FftFixedRowComplexScaled; }
bool IsComplex(int row) { return row >= FftFixedRowComplex; }
int Count(int row, int order) { return (IsComplex(row) ? 2 : 1) << order; }

std::vector<double> Random(int count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  std::vector<double> v(count);
  for (auto& x : v) x = d(gen);
  return v;
}

// Runs slot (build, direction, row, order); scaled rows get `scale`.
void RunSlot(int build, int direction, int row, int order, const double* src, double* dst,
             double scale) {
  if (IsScaled(row))
    FftFixedScaledKernelAt(build, direction, row, order)(src, dst, scale);
  else
    FftFixedPlainKernelAt(build, direction, row, order)(src, dst);
}

std::vector<double> RunOut(int build, int direction, int row, int order, const std::vector<double>& in,
                           double scale) {
  std::vector<double> out(in.size());
  RunSlot(build, direction, row, order, in.data(), out.data(), scale);
  return out;
}

// Reference: complex DFT with sign, or real forward into the packed layout, or real inverse from it.
std::vector<Real> Reference(int direction, int row, int order, const std::vector<double>& in) {
  const int N = 1 << order;
  std::vector<Real> out(Count(row, order), 0);
  if (IsComplex(row)) {
    const Real sign = direction == FftFixedForward ? -1 : 1;
    for (int k = 0; k < N; ++k)
      for (int n = 0; n < N; ++n) {
        const Real a = kTau * ((int64_t(n) * k) % N) / N, c = std::cos(a), s = sign * std::sin(a);
        out[2 * k] += in[2 * n] * c - in[2 * n + 1] * s;
        out[2 * k + 1] += in[2 * n] * s + in[2 * n + 1] * c;
      }
  } else if (direction == FftFixedForward) {
    for (int k = 0; k <= N / 2; ++k) {
      Real re = 0, im = 0;
      for (int n = 0; n < N; ++n) {
        const Real a = kTau * ((int64_t(n) * k) % N) / N;
        re += in[n] * std::cos(a);
        im -= in[n] * std::sin(a);
      }
      if (k == 0)
        out[0] = re;
      else if (k == N / 2)
        out[1] = re;
      else {
        out[2 * k] = re;
        out[2 * k + 1] = im;
      }
    }
  } else {
    for (int n = 0; n < N; ++n) {
      Real v = in[0] + (N > 1 ? ((n & 1) ? -in[1] : in[1]) : 0);
      for (int k = 1; k < N / 2; ++k) {
        const Real a = kTau * ((int64_t(n) * k) % N) / N;
        v += 2 * (in[2 * k] * std::cos(a) - in[2 * k + 1] * std::sin(a));
      }
      out[n] = v;
    }
  }
  return out;
}

// Every slot of the table, for the loops below.
struct Slot {
  int direction, row, order;
};
std::vector<Slot> AllSlots() {
  std::vector<Slot> slots;
  for (int direction : {FftFixedForward, FftFixedInverse})
    for (int row = 0; row < 4; ++row)
      for (int order = 0; order <= FftFixedMaxOrder; ++order) slots.push_back({direction, row, order});
  return slots;
}
std::string Name(const Slot& s) {
  return std::string(s.direction == FftFixedForward ? "forward" : "inverse") + " row " +
         std::to_string(s.row) + " order " + std::to_string(s.order);
}

class FftFixedKernelBuild : public ::testing::TestWithParam<Build> {};

// Within a few units of rounding of the exact transform; a scaled row within rounding of its
// unscaled twin times the scale (the complex scaled rows of builds 1 to 5 round that product once).
TEST_P(FftFixedKernelBuild, EverySlotMatchesTheDft) {
  const Build& b = GetParam();
  SKIP_UNLESS_RUNS(b);
  for (const Slot& s : AllSlots()) {
    SCOPED_TRACE(Name(s));
    const int N = 1 << s.order, count = Count(s.row, s.order);
    const std::vector<double> in = Random(count, 97 * s.row + s.order + 13 * s.direction);
    const double scale = IsScaled(s.row) ? 0.375 : 1.0;
    const std::vector<double> out = RunOut(b.index, s.direction, s.row, s.order, in, scale);
    const std::vector<Real> ref = Reference(s.direction, s.row, s.order, in);
    const double bound = 8 * 2.2e-16 * (s.order + 1) * N;
    for (int i = 0; i < count; ++i) ASSERT_LE(std::fabs(out[i] - scale * ref[i]), bound) << i;
    if (!IsScaled(s.row)) continue;
    const std::vector<double> plain = RunOut(b.index, s.direction, s.row - 1, s.order, in, 1);
    for (int i = 0; i < count; ++i) {
      ASSERT_NEAR(out[i], plain[i] * scale, 4 * 2.2e-16 * (s.order + 1) * N) << i;
      if (IsComplex(s.row) && b.index != SigBuildGeneric) {
        ASSERT_EQ(Bits(out[i]), Bits(plain[i] * scale)) << i;
      }
    }
  }
}

TEST_P(FftFixedKernelBuild, ExactVectors) {
  const Build& b = GetParam();
  SKIP_UNLESS_RUNS(b);
  const double c = 0x1.6a09e667f3bcdp-1;   // the stored sqrt(1/2)
  const double r2 = 0x1.6a09e667f3bcdp+0;  // the stored sqrt(2)
  struct Case {
    int direction, row, order;
    std::vector<double> in, want;
  } cases[] = {
      {FftFixedForward, FftFixedRowReal, 0, {5}, {5}},
      {FftFixedForward, FftFixedRowReal, 1, {3, 1}, {4, 2}},
      {FftFixedInverse, FftFixedRowReal, 1, {3, 1}, {4, 2}},
      {FftFixedForward, FftFixedRowComplex, 1, {1, 2, 3, 5}, {4, 7, -2, -3}},
      {FftFixedForward, FftFixedRowReal, 2, {1, 2, 3, 4}, {10, -2, -2, 2}},
      {FftFixedInverse, FftFixedRowReal, 2, {10, -2, -2, 2}, {4, 8, 12, 16}},
      {FftFixedForward, FftFixedRowReal, 3, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 1, 0, 1, 0}},
      {FftFixedForward, FftFixedRowReal, 3, {0, 1, 0, 0, 0, 0, 0, 0}, {1, -1, c, -c, 0, -1, -c, -c}},
      {FftFixedInverse, FftFixedRowReal, 3, {0, 0, 1, 0, 0, 0, 0, 0}, {2, r2, 0, -r2, -2, -r2, 0, r2}},
      {FftFixedInverse, FftFixedRowReal, 3, {0, 1, 0, 0, 0, 0, 0, 0}, {1, -1, 1, -1, 1, -1, 1, -1}},
      // 4 complex points: e_1 = 1 gives 1, -i, -1, i forward and 1, i, -1, -i inverse.
      {FftFixedForward, FftFixedRowComplex, 2, {0, 0, 1, 0, 0, 0, 0, 0}, {1, 0, 0, -1, -1, 0, 0, 1}},
      {FftFixedInverse, FftFixedRowComplex, 2, {0, 0, 1, 0, 0, 0, 0, 0}, {1, 0, 0, 1, -1, 0, 0, -1}},
  };
  for (const Case& k : cases) {
    const std::vector<double> out = RunOut(b.index, k.direction, k.row, k.order, k.in, 1);
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(out[i], k.want[i]) << k.direction << " " << k.row << " " << k.order << " " << i;
  }
  // 8 points of cos and sin of one turn: Re X1 = 4 and Im X1 = -4 (the forward sign is negative).
  std::vector<double> cs(8), sn(8);
  for (int n = 0; n < 8; ++n) cs[n] = std::cos(2 * kPi * n / 8), sn[n] = std::sin(2 * kPi * n / 8);
  std::vector<double> X = RunOut(b.index, FftFixedForward, FftFixedRowReal, 3, cs, 1);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(X[i], i == 2 ? 4 : 0, 1e-15) << i;
  X = RunOut(b.index, FftFixedForward, FftFixedRowReal, 3, sn, 1);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(X[i], i == 3 ? -4 : 0, 1e-15) << i;
  // The stored sin(pi/16), one unit below the nearest double, shows in the last bit of the 32-point
  // transforms of an impulse at element 1.
  std::vector<double> x(32, 0.0), z(64, 0.0);
  x[1] = 1;
  z[2] = 1;
  X = RunOut(b.index, FftFixedForward, FftFixedRowReal, 5, x, 1);
  EXPECT_EQ(Bits(X[2]), 0x3fef6297cff75cb0u);
  EXPECT_EQ(Bits(X[3]), 0xbfc8f8b83c69a60au);
  const std::vector<double> Z = RunOut(b.index, FftFixedForward, FftFixedRowComplex, 5, z, 1);
  EXPECT_EQ(Bits(Z[2]), 0x3fef6297cff75cb0u);
  EXPECT_EQ(Bits(Z[3]), 0xbfc8f8b83c69a60au);
  // Inverse of Im X1 = 1 at 32 points: x_1 is exactly -2 times the stored sin(pi/16).
  x.assign(32, 0.0);
  x[3] = 1;
  X = RunOut(b.index, FftFixedInverse, FftFixedRowReal, 5, x, 1);
  EXPECT_EQ(X[1], -2 * 0x1.8f8b83c69a60ap-3);
}

// In place, and src or dst or both at 8 mod 16, give the bits of aligned separate buffers; scale 1
// gives the unscaled bits; the complex inverse is the conjugate of the forward of the conjugate.
TEST_P(FftFixedKernelBuild, BitLevelPromises) {
  const Build& b = GetParam();
  SKIP_UNLESS_RUNS(b);
  for (const Slot& s : AllSlots()) {
    SCOPED_TRACE(Name(s));
    const int count = Count(s.row, s.order);
    const std::vector<double> in = Random(count, 5 + s.row + 7 * s.order);
    PlacedBuffer src(0, 8 * count), dst(0, 8 * count);
    std::memcpy(src.data(), in.data(), 8 * count);
    RunSlot(b.index, s.direction, s.row, s.order, src.as<double>(), dst.as<double>(), 0.25);
    const double* want = dst.as<double>();
    const std::pair<size_t, size_t> offsets[] = {{8, 0}, {0, 8}, {8, 8}};
    for (const auto& [srcOffset, dstOffset] : offsets) {
      PlacedBuffer from(srcOffset, 8 * count), to(dstOffset, 8 * count);
      std::memcpy(from.data(), in.data(), 8 * count);
      RunSlot(b.index, s.direction, s.row, s.order, from.as<double>(), to.as<double>(), 0.25);
      for (int i = 0; i < count; ++i)
        ASSERT_EQ(Bits(to.as<double>()[i]), Bits(want[i])) << srcOffset << dstOffset << i;
    }
    for (size_t offset : {0, 8}) {
      PlacedBuffer both(offset, 8 * count);
      std::memcpy(both.data(), in.data(), 8 * count);
      RunSlot(b.index, s.direction, s.row, s.order, both.as<double>(), both.as<double>(), 0.25);
      for (int i = 0; i < count; ++i)
        ASSERT_EQ(Bits(both.as<double>()[i]), Bits(want[i])) << "in place " << offset << " " << i;
    }
    if (IsScaled(s.row)) {
      const std::vector<double> one = RunOut(b.index, s.direction, s.row, s.order, in, 1.0);
      const std::vector<double> plain = RunOut(b.index, s.direction, s.row - 1, s.order, in, 1.0);
      for (int i = 0; i < count; ++i) ASSERT_EQ(Bits(one[i]), Bits(plain[i])) << i;
    }
    if (IsComplex(s.row) && s.direction == FftFixedInverse) {
      std::vector<double> conj = in;
      for (int i = 1; i < count; i += 2) conj[i] = -conj[i];
      const std::vector<double> fwd = RunOut(b.index, FftFixedForward, s.row, s.order, conj, 0.25);
      for (int i = 0; i < count; ++i) ASSERT_EQ(Bits(want[i]), Bits(i & 1 ? -fwd[i] : fwd[i])) << i;
    }
  }
}

TEST_P(FftFixedKernelBuild, RoundTripsReturnTheInput) {
  const Build& b = GetParam();
  SKIP_UNLESS_RUNS(b);
  for (int row : {FftFixedRowReal, FftFixedRowComplex})
    for (int order = 0; order <= FftFixedMaxOrder; ++order) {
      SCOPED_TRACE(::testing::Message() << "row " << row << " order " << order);
      const int N = 1 << order;
      const std::vector<double> in = Random(Count(row, order), 3 * order + row);
      // Unscaled forward then scaled inverse, and scaled forward then unscaled inverse.
      std::vector<double> back = RunOut(b.index, FftFixedInverse, row + 1, order,
                                        RunOut(b.index, FftFixedForward, row, order, in, 1), 1.0 / N);
      for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(back[i], in[i], 1e-15 * (order + 1)) << i;
      back = RunOut(b.index, FftFixedInverse, row, order,
                    RunOut(b.index, FftFixedForward, row + 1, order, in, 1.0 / N), 1);
      for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(back[i], in[i], 1e-15 * (order + 1)) << i;
    }
}

// Non-finite inputs spread through the arithmetic; nothing replaces them.
TEST_P(FftFixedKernelBuild, NonFiniteInputsPropagate) {
  const Build& b = GetParam();
  SKIP_UNLESS_RUNS(b);
  for (const Slot& s : AllSlots()) {
    SCOPED_TRACE(Name(s));
    std::vector<double> in(Count(s.row, s.order), 0.0);
    in[0] = std::nan("");
    const std::vector<double> out = RunOut(b.index, s.direction, s.row, s.order, in, 0.5);
    EXPECT_TRUE(std::isnan(out[0]));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, FftFixedKernelBuild, ::testing::ValuesIn(kBuilds),
                         [](const ::testing::TestParamInfo<Build>& i) {
                           return std::string(i.param.name);
                         });

// Only +-0, or +-0 among +-1 and +-0.5: many sums cancel exactly, and the sign of each zero they
// leave depends on how every operation is formed (a - b against -(b - a), a conjugate taken and
// taken back, a doubling before or after a product).
std::vector<double> SignedZeros(int count, uint32_t seed) {
  static const double kValues[] = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5};
  std::mt19937 gen(seed);
  const uint32_t kinds = seed % 2 ? 6 : 2;
  std::vector<double> v(count);
  for (auto& x : v) x = kValues[gen() % kinds];
  return v;
}

// The generic build promises builds 1 to 5's bits in the real slots, and in the complex slots only
// where both form the same sums: orders 0 to 2 unscaled, 0 and 1 scaled.
bool GenericGivesSimdBits(const Slot& s) {
  return !IsComplex(s.row) || s.order <= (IsScaled(s.row) ? 1 : 2);
}

// Every build against build 1 where they promise the same bits, on random inputs and on signed
// zeros. Builds 1 to 5 run one body, so among themselves this holds by construction; their recorded
// bits below are what pins that body.
TEST(FftFixedKernelBuilds, BuildsAgreeBitForBit) {
  for (const Build& b : kBuilds) {
    if (b.index == SigBuildSse2) continue;
    if (!Runs(b)) {
      std::printf("[  SKIPPED ] build %d (%s): the processor lacks %s\n", b.index, b.name,
                  b.instructionSet);
      continue;
    }
    for (const Slot& s : AllSlots()) {
      if (b.index == SigBuildGeneric && !GenericGivesSimdBits(s)) continue;
      SCOPED_TRACE(std::string(b.name) + " " + Name(s));
      const int count = Count(s.row, s.order);
      for (uint32_t trial = 0; trial < 300; ++trial) {
        const uint32_t seed = 1000 * (31 * s.order + 5 * s.row + s.direction) + trial;
        const std::vector<double> in = trial < 4 ? Random(count, seed) : SignedZeros(count, seed);
        const std::vector<double> want = RunOut(SigBuildSse2, s.direction, s.row, s.order, in, 0.5);
        const std::vector<double> got = RunOut(b.index, s.direction, s.row, s.order, in, 0.5);
        for (int i = 0; i < count; ++i)
          ASSERT_EQ(Bits(got[i]), Bits(want[i])) << "trial " << trial << " " << i;
      }
    }
  }
}

// FNV-1a over the bit patterns, in order.
uint64_t Digest(const std::vector<double>& x) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (double v : x) {
    const uint64_t b = Bits(v);
    for (int k = 0; k < 8; ++k) {
      h ^= (b >> (8 * k)) & 0xFF;
      h *= 0x100000001B3ull;
    }
  }
  return h;
}

// Every build's bits in every slot: the generic build's recorded from its scalar form (its packed form
// must do the same double operations on every part); builds 1 to 5 give those in the real rows and
// their own recorded ones in the complex rows, so a change of association in their one body fails
// here. The front ends' recorded transforms reach only some of these slots.
TEST(FftFixedKernelBuilds, EveryBuildKeepsItsRecordedBits) {
  // clang-format off
  const uint64_t kRecorded[2][4][6] = {
      {  // forward
          {0x44712AABA1CAC857ull, 0x6EF2643DF29BC9A1ull, 0x26D9BE4A0BF3FA33ull, 0xCA141547D17FAA56ull, 0x5EB054417A09BA34ull, 0xADD12678212DC8C3ull},
          {0x0842ACB5CC8E2C89ull, 0xAD76A81D1EAEA8C0ull, 0x18516AE274CFAAB1ull, 0x36E72EBEBC89A6B1ull, 0x8F41CB3084A0D6F1ull, 0xD8D8A696E18D1443ull},
          {0xFEB92763079DE60Bull, 0x259FC9F568179DF9ull, 0x4DD26F9F33DD2617ull, 0xDCC1EDA5A5301B70ull, 0x607D48E55ADC0EDBull, 0x933513A0A8374D85ull},
          {0xB0C99D7E43469435ull, 0x81FB541D93D6D61Aull, 0xF8737FE446DBD993ull, 0xB1239A101E232992ull, 0x85C61BA9FAFB8F12ull, 0xCE9A3393353DB429ull},
      },
      {  // inverse
          {0x26481FC47C972DC8ull, 0xA7ECF41C8D691559ull, 0xF730FC27C9583CD0ull, 0x9AA498CA41CCC1A7ull, 0x922EB7E0468DB546ull, 0xEC765694853109C6ull},
          {0x46713D15B536470Dull, 0x14EB06C217CE813Cull, 0x201F1946B4893456ull, 0x2E857F410E4C331Cull, 0x87816A31F716302Cull, 0xBBECD49CC1CF927Dull},
          {0x061B58551BC52099ull, 0x8BC29CBC939D441Full, 0x7CE8826A82FB34EBull, 0x3379BAB48A305A71ull, 0x7AB380D1BD494BB7ull, 0xCEE4E93174451796ull},
          {0x305974C26AC9EDF1ull, 0x97B40A8A542B9A99ull, 0x195105F8C9B1ED58ull, 0xAE2319F07F0133C8ull, 0x89AA912F0ED041EEull, 0x72C0EDACEBCB4ACCull},
      },
  };
  // The complex rows (2 and 3) of builds 1 to 5.
  const uint64_t kSimdComplexRecorded[2][2][6] = {
      {  // forward
          {0xFEB92763079DE60Bull, 0x259FC9F568179DF9ull, 0x4DD26F9F33DD2617ull, 0x5403EABA70CDBBFEull, 0x4CB674E401BD566Cull, 0x1D1049621C6CC2FBull},
          {0xB0C99D7E43469435ull, 0x81FB541D93D6D61Aull, 0xF16ED5C1D5F00AEEull, 0xED705364BEFE1C23ull, 0x4030835F83B53763ull, 0xC0ADECF258367B5Cull},
      },
      {  // inverse
          {0x061B58551BC52099ull, 0x8BC29CBC939D441Full, 0x7CE8826A82FB34EBull, 0x5D7B156F711E639Aull, 0x92074E4894F36DC6ull, 0xD2AA6EA071A7C727ull},
          {0x305974C26AC9EDF1ull, 0x97B40A8A542B9A99ull, 0xBB5406233A9425DEull, 0xD9211C100E88FBCCull, 0x076FF7CA6E4E718Eull, 0xB4B67006011B5E28ull},
      },
  };
  // clang-format on
  for (const Build& b : kBuilds) {
    if (!Runs(b)) continue;  // reported by BuildsAgreeBitForBit
    for (const Slot& s : AllSlots()) {
      // Eight inputs, so that a change of the last bit in any one output shows.
      std::vector<double> out;
      for (uint32_t v = 0; v < 8; ++v) {
        const uint32_t seed = 53 * s.order + 7 * s.row + s.direction + 1000 * v;
        const std::vector<double> in = Random(Count(s.row, s.order), seed);
        const std::vector<double> one = RunOut(b.index, s.direction, s.row, s.order, in, 0.3);
        out.insert(out.end(), one.begin(), one.end());
      }
      const uint64_t got = Digest(out);
      const uint64_t want = b.index != SigBuildGeneric && IsComplex(s.row)
                                ? kSimdComplexRecorded[s.direction][s.row - FftFixedRowComplex][s.order]
                                : kRecorded[s.direction][s.row][s.order];
      EXPECT_EQ(got, want) << b.name << " " << Name(s) << std::hex << ": digest now 0x" << got << "ull";
    }
  }
}

TEST(FftFixedKernelTables, Layout) {
  // 288 cells of one 4-byte code pointer each; generic, inverse, complex scaled, order 5 is the last.
  EXPECT_EQ(sizeof(FftFixedKernelTables), 288u * 4);
  EXPECT_EQ(FftFixedKernelIndex(0, FftFixedInverse, FftFixedRowComplexScaled, 5), 287);
  EXPECT_EQ(FftFixedKernelIndex(5, FftFixedForward, FftFixedRowReal, 0), 0);
  EXPECT_EQ(FftFixedKernelIndex(3, FftFixedInverse, FftFixedRowReal, 0), 24 * 5);
}

const void* Cell(int build, int direction, int row, int order) {
  return IsScaled(row) ? reinterpret_cast<const void*>(FftFixedScaledKernelAt(build, direction, row, order))
                       : reinterpret_cast<const void*>(FftFixedPlainKernelAt(build, direction, row, order));
}

// Every cell holds a kernel (of its row's kind: the table's definition takes no other). Orders 0
// and 1 are one kernel for both directions (in builds 1 to 5 the same one); builds 3 to 5 share one
// code; from order 2 on, builds 0, 1, 2 and 3 hold kernels of their own and each direction has its
// own.
TEST(FftFixedKernelTables, EveryCellAsTheBuildsShareThem) {
  const void* shared[2][4] = {
      {reinterpret_cast<const void*>(&sig_simd::FftFixedRealForward0),
       reinterpret_cast<const void*>(&sig_simd::FftFixedRealScaledForward0),
       reinterpret_cast<const void*>(&sig_simd::FftFixedComplexForward0),
       reinterpret_cast<const void*>(&sig_simd::FftFixedComplexScaledForward0)},
      {reinterpret_cast<const void*>(&sig_simd::FftFixedRealForward1),
       reinterpret_cast<const void*>(&sig_simd::FftFixedRealScaledForward1),
       reinterpret_cast<const void*>(&sig_simd::FftFixedComplexForward1),
       reinterpret_cast<const void*>(&sig_simd::FftFixedComplexScaledForward1)},
  };
  for (int build = 0; build < SigBuildCount; ++build)
    for (const Slot& s : AllSlots()) {
      SCOPED_TRACE(::testing::Message() << "build " << build << " " << Name(s));
      const void* k = Cell(build, s.direction, s.row, s.order);
      EXPECT_NE(k, nullptr);
      const bool sameBothWays = k == Cell(build, 1 - s.direction, s.row, s.order);
      EXPECT_EQ(sameBothWays, s.order <= 1);
      if (build >= SigBuildSse2 && s.order <= 1) {
        EXPECT_EQ(k, shared[s.order][s.row]);
      }
      if (build >= SigBuildSsse3B) {
        EXPECT_EQ(k, Cell(SigBuildSsse3A, s.direction, s.row, s.order));
      }
      for (int other = 0; s.order >= 2 && other < std::min(build, int(SigBuildSsse3A)); ++other)
        EXPECT_NE(k, Cell(other, s.direction, s.row, s.order)) << "build " << other;
    }
}

// Build 5's front ends take a state of builds 4 and 5's one code and run it through build 5's rows;
// those hold build 4's kernels, so the two give the same bits on every road that the kernels serve
// (real orders 0 to 6), in place and out of place, with every scaling.
TEST(FftFixedKernelTables, Build5FrontEndsRunItsRows) {
  if (!Runs(kBuilds[SigBuildSsse3C])) GTEST_SKIP() << "the processor lacks SSSE3";
  for (int flag : {FftScaleNone, FftScaleForward, FftScaleInverse, FftScaleSqrt})
    for (int order = 0; order <= FftFixedMaxOrder + 1; ++order) {
      SCOPED_TRACE(::testing::Message() << "flag " << flag << " order " << order);
      FftRealState* state = nullptr;
      ASSERT_EQ(sig_ssse3bc::FftRealCreate(&state, order, flag, 0), SigOk);
      const int N = 1 << order;
      const std::vector<double> x = Random(N, 400 + 10 * order + flag);
      std::vector<double> want(N), got(N), back(N), wantBack(N);
      ASSERT_EQ(sig_ssse3bc::FftRealForward(x.data(), want.data(), state, nullptr), SigOk);
      ASSERT_EQ(sig_ssse3c::FftRealForward(x.data(), got.data(), state, nullptr), SigOk);
      ASSERT_EQ(sig_ssse3bc::FftRealInverse(want.data(), wantBack.data(), state, nullptr), SigOk);
      back = got;
      ASSERT_EQ(sig_ssse3c::FftRealInverse(back.data(), back.data(), state, nullptr), SigOk);
      for (int i = 0; i < N; ++i) {
        ASSERT_EQ(Bits(got[i]), Bits(want[i])) << "forward " << i;
        ASSERT_EQ(Bits(back[i]), Bits(wantBack[i])) << "inverse " << i;
      }
      EXPECT_EQ(FftRealDestroy(state), SigOk);
    }
}

// The constant blocks of builds 1, 2 and 3 to 5 hold these bits, run by run.
TEST(FftFixedConstantBlocks, HoldTheExactBits) {
  constexpr uint64_t C1 = 0x3fef6297cff75cb0, C2 = 0x3fed906bcf328d46, C3 = 0x3fea9b66290ea1a3,
                     H = 0x3fe6a09e667f3bcd, S3 = 0x3fe1c73b39ae68c8, S2 = 0x3fd87de2a6aea963,
                     S1 = 0x3fc8f8b83c69a60a, R2 = 0x3ff6a09e667f3bcd, M = 0x8000000000000000;
  using Bitses = std::vector<uint64_t>;
  const Bitses real3 = {H, H | M}, real4 = {C2, S2 | M, H, S2, C2 | M, H | M},
               real5 = {C1, S1 | M, C2, S2 | M, H,     C3, S3 | M,
                        S2, C2 | M, S3, C3 | M, H | M, S1, C1 | M},
               inv3 = {R2, R2 | M}, inv4 = {C2, S2 | M, H, S2, C2 | M, R2, R2 | M},
               inv5 = {C1, S1 | M, C2, S2 | M, C3, S3 | M, H, S2, C2 | M, R2, R2 | M};
  // Complex runs as lane pairs, low lane first.
  const Bitses cx2 = {M, 0}, cx3 = {H, H, M, 0}, cx4 = {C2, C2, S2, S2, H, H, M, 0};
  Bitses cx5 = {H, H};
  for (uint64_t c : {C1, C2, C3, S3, S2, S1, S1 | M, S2 | M, H | M, C2 | M, C1 | M, S3 | M})
    cx5.insert(cx5.end(), {c, c});
  for (uint64_t s : {S1, S2, S3, H, C3, C2, C1, S2 | M, C3 | M}) cx5.insert(cx5.end(), {s, s ^ M});
  cx5.insert(cx5.end(), {M, 0});

  auto check = [](const char* what, const double* run, const Bitses& want) {
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Bits(run[i]), want[i]) << what << " " << i;
  };
  auto pairs = [](const FftFixedPair* p) { return &p->lo; };
  const FftFixedConstantBlock* blocks[] = {&sig_sse2::FftFixedConstants, &sig_sse3::FftFixedConstants,
                                           &sig_ssse3::FftFixedConstants};
  for (const FftFixedConstantBlock* k : blocks) {
    // Per order 3 to 5: forward, scaled forward, inverse, scaled inverse.
    const double* const realRuns[3][4] = {
        {k->realForward3, k->realScaledForward3, k->realInverse3, k->realScaledInverse3},
        {k->realForward4, k->realScaledForward4, k->realInverse4, k->realScaledInverse4},
        {k->realForward5, k->realScaledForward5, k->realInverse5, k->realScaledInverse5}};
    const Bitses* realWant[3][2] = {{&real3, &inv3}, {&real4, &inv4}, {&real5, &inv5}};
    for (int order = 3; order <= 5; ++order)
      for (int i = 0; i < 4; ++i)
        check(("real " + std::to_string(order) + " run " + std::to_string(i)).c_str(), realRuns[order - 3][i],
              *realWant[order - 3][i / 2]);
    const FftFixedPair* const complexRuns[4][4] = {
        {k->complexForward2, k->complexScaledForward2, k->complexInverse2, k->complexScaledInverse2},
        {k->complexForward3, k->complexScaledForward3, k->complexInverse3, k->complexScaledInverse3},
        {k->complexForward4, k->complexScaledForward4, k->complexInverse4, k->complexScaledInverse4},
        {k->complexForward5, k->complexScaledForward5, k->complexInverse5, k->complexScaledInverse5}};
    const Bitses* complexWant[4] = {&cx2, &cx3, &cx4, &cx5};
    for (int order = 2; order <= 5; ++order)
      for (const FftFixedPair* run : complexRuns[order - 2]) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(run) % 16, 0u) << order;
        check(("complex " + std::to_string(order)).c_str(), pairs(run), *complexWant[order - 2]);
      }
  }
}

}  // namespace
