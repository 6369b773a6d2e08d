// Bit-exactness guard of the real transforms: digests of the exact output bits of forward and inverse
// for fixed inputs at every order, recorded from a known-good engine. Any change to the transforms
// that moves a single bit (operation order, fused multiply-adds, a different twiddle) fails here, so
// speed work on the hot loops can be checked against it.
//
// Orders 11 and above build their sine tables with the C library's sin and cos, so the digests there
// are those of this tree's library; the 32-bit Windows runtime and glibc are recorded apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftReal.h"

using namespace sig_generic;

namespace {

// Inputs of 31-bit integers over 2^31: exact doubles in [-1, 1) from a mixer, independent of any
// library's random distributions.
std::vector<double> GuardInput(int N, uint32_t seed) {
  std::vector<double> x(N);
  uint64_t s = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (int i = 0; i < N; ++i) {
    s += 0x9E3779B97F4A7C15ull;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    x[i] = static_cast<double>(static_cast<int32_t>(z >> 32)) / 2147483648.0;
  }
  return x;
}

// FNV-1a over the bit patterns, in order.
uint64_t Digest(const double* x, int N) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int i = 0; i < N; ++i) {
    uint64_t b;
    std::memcpy(&b, &x[i], sizeof b);
    for (int k = 0; k < 8; ++k) {
      h ^= (b >> (8 * k)) & 0xFF;
      h *= 0x100000001B3ull;
    }
  }
  return h;
}

// Per order: with FftScaleInverse, forward out of place then inverse in place; with FftScaleForward,
// forward in place then inverse out of place. That covers both placements and both scaled directions.
struct Digests {
  uint64_t forwardA, inverseA, forwardB, inverseB;
};

Digests RunBoth(int order) {
  const int N = 1 << order;
  Digests d{};
  FftRealState* st = nullptr;
  EXPECT_EQ(FftRealCreate(&st, order, FftScaleInverse, 0), SigOk);
  if (!st) return d;
  std::vector<double> x = GuardInput(N, order), y(N);
  EXPECT_EQ(FftRealForward(x.data(), y.data(), st, nullptr), SigOk);
  d.forwardA = Digest(y.data(), N);
  EXPECT_EQ(FftRealInverse(y.data(), y.data(), st, nullptr), SigOk);
  d.inverseA = Digest(y.data(), N);
  FftRealDestroy(st);

  EXPECT_EQ(FftRealCreate(&st, order, FftScaleForward, 0), SigOk);
  if (!st) return d;
  x = GuardInput(N, 1000 + order);
  EXPECT_EQ(FftRealForward(x.data(), x.data(), st, nullptr), SigOk);
  d.forwardB = Digest(x.data(), N);
  EXPECT_EQ(FftRealInverse(x.data(), y.data(), st, nullptr), SigOk);
  d.inverseB = Digest(y.data(), N);
  FftRealDestroy(st);
  return d;
}

// The largest orders, cheaply: one in-place forward and inverse of a single buffer.
Digests RunInPlace(int order) {
  const int N = 1 << order;
  Digests d{};
  FftRealState* st = nullptr;
  EXPECT_EQ(FftRealCreate(&st, order, FftScaleInverse, 0), SigOk);
  if (!st) return d;
  std::vector<double> x = GuardInput(N, order);
  EXPECT_EQ(FftRealForward(x.data(), x.data(), st, nullptr), SigOk);
  d.forwardA = Digest(x.data(), N);
  EXPECT_EQ(FftRealInverse(x.data(), x.data(), st, nullptr), SigOk);
  d.inverseA = Digest(x.data(), N);
  FftRealDestroy(st);
  return d;
}

constexpr int kFullMaxOrder = 20;

// clang-format off
// Orders 0 to 10 take their twiddles from the built-in sine table: the same bits on every runtime.
const Digests kGoldenStatic[11] = {
    {0x1ABAEC0E3A13EB64ull, 0x1ABAEC0E3A13EB64ull, 0x1EC8D15F1D9BA9DBull, 0x1EC8D15F1D9BA9DBull},  // 0
    {0x06F63A7F98425A0Cull, 0x2088480A7D1B86EEull, 0x51F4DAD8C2C8B912ull, 0x12EFB6B64D711105ull},  // 1
    {0x64C19FC18495FC55ull, 0x79109C06CA01443Cull, 0xAFF22A6212E2A75Full, 0xA59D0B0B5992D514ull},  // 2
    {0x3590F2A0853E03A3ull, 0x51D732155B0E23B2ull, 0xB63CB6EEA911492Full, 0x47EE098A730790BAull},  // 3
    {0x64B7F97186E276F2ull, 0x82A32C066F1D3922ull, 0x70DBDEBDDB148234ull, 0x78DAD309C812B645ull},  // 4
    {0x9715EFAC9319AC2Full, 0x1925FA46EEDF3385ull, 0xB796F0DBE99E55B7ull, 0xCEAA107752311C6Aull},  // 5
    {0x234A21E14928BE87ull, 0xF2CE64DE47E81CD0ull, 0x181F89E34339C8E5ull, 0x99D94EC3A330609Eull},  // 6
    {0xF7730641FC767988ull, 0xCD004A36F142ED63ull, 0xD9218DA08F0F32C9ull, 0x98956F7D0F90F613ull},  // 7
    {0xC2A24BFCB072219Full, 0xB951913D544AA757ull, 0x88CB51BADCA29227ull, 0xE1E3F07F6597472Aull},  // 8
    {0x6F79F731D8D64C9Bull, 0x94413530B332D763ull, 0x0A4C74BBEBED4F54ull, 0x263E547426455BD0ull},  // 9
    {0xBEE2403C8AB612B4ull, 0xB20F7905858FE948ull, 0x5975D4E8846FFBF2ull, 0xFD076E4D026625D6ull},  // 10
};
#ifdef _WIN32
const Digests kGoldenBuilt[FftMaxRealOrder - 10] = {
    {0x7BC66369DE7B561Eull, 0x0259A419FBC791A0ull, 0xDC7C0505B4539757ull, 0xE652BE225582D831ull},  // 11
    {0x70D2A89EC188F496ull, 0x9A26495FBADC5955ull, 0xC5FE55B69AD80D9Full, 0x46ECD904D3459105ull},  // 12
    {0xC5DA7AEF63335AC3ull, 0xE9FE8FA0F36CB66Dull, 0xBB235AB2A5BAC7E3ull, 0x52A00B70D88678D0ull},  // 13
    {0x81C56CD03B5DFBC7ull, 0x2A03255094BA6EA1ull, 0x868641221EFD7AD9ull, 0x1581832BD69F901Dull},  // 14
    {0x538EE24E9138F544ull, 0x4E0940FD150ADC88ull, 0x0F8DCCF590D72418ull, 0xC97A31122F73C6E5ull},  // 15
    {0xD1D7A0D57D6DFA88ull, 0x31ED6FA1BE05A49Cull, 0x52F4BE772925C76Eull, 0x42A69AF658A2D4C9ull},  // 16
    {0x506EA854EDE46EF4ull, 0x2BFC294BF121C55Full, 0xE0F8CC8A89DC14E1ull, 0xC30038DBE3E1FBF0ull},  // 17
    {0x9E7493679185EA5Full, 0xB36B869FCFB6660Full, 0xC09AAEC23CBCF4B0ull, 0x4F11DC0A020E6DBCull},  // 18
    {0x3ABD486A637006ECull, 0x81A8076308B69E7Aull, 0x420490705C43204Full, 0xA6BF70E51FBD12EEull},  // 19
    {0x05039DF3F990DE5Full, 0x7EEE1D59A2580CACull, 0x63037017DB8BF6A5ull, 0x66E0E59EF49F05F4ull},  // 20
    {0x246A0E3F803F00A6ull, 0x88691A40BD6C6D76ull, 0x0000000000000000ull, 0x0000000000000000ull},  // 21
    {0x47127E3ED770F614ull, 0x0D9B67CEC02E3D0Eull, 0x0000000000000000ull, 0x0000000000000000ull},  // 22
    {0x978FF6501E21ED75ull, 0xD86B3E57E8260129ull, 0x0000000000000000ull, 0x0000000000000000ull},  // 23
    {0x3EC44D8F1267F459ull, 0xC37F2A257D1DAA0Dull, 0x0000000000000000ull, 0x0000000000000000ull},  // 24
    {0x85D2B4F580D043BFull, 0x217D0CE7A4720598ull, 0x0000000000000000ull, 0x0000000000000000ull},  // 25
    {0xFC3023537707BCB2ull, 0xF5E2D5D68083FC9Cull, 0x0000000000000000ull, 0x0000000000000000ull},  // 26
};
#else
const Digests kGoldenBuilt[FftMaxRealOrder - 10] = {
    {0x1B428E317363EF67ull, 0x9AED310A222ED984ull, 0xED86ABAE520DC4ADull, 0x608E07DADEBF6F69ull},  // 11
    {0x84B5A2BC029F58EDull, 0x1289FD896DDD6084ull, 0x1391481161110D55ull, 0xA9F7054CE59F9A30ull},  // 12
    {0xF733AC8F08616B2Full, 0x999F65F1A57C76CBull, 0xFB0A09627E548784ull, 0x7606985D691B3F67ull},  // 13
    {0xAF583A9641B5B3E5ull, 0x8A75AE3EFC6252E4ull, 0x1ACBD1AB7359F89Dull, 0x6B59CB52C9E80028ull},  // 14
    {0x372BB6B00B78409Eull, 0xAD2663FC549325B2ull, 0x15DE5DA2590400ECull, 0xBEA4488A8AC64F87ull},  // 15
    {0x26613456339B5018ull, 0x2528F50AB3FE742Full, 0x6A42A0E035F76FEDull, 0xA1B7AB597504A5ECull},  // 16
    {0x061F78B2DA5B789Bull, 0xF470967E73B97949ull, 0x3EB6358163D03B35ull, 0x4395368669AFB24Dull},  // 17
    {0xDF9BD1880DA289D3ull, 0x12BF09DC751ECF2Eull, 0x5FCBDDF52CBC9C27ull, 0xBAE3E785D5F85171ull},  // 18
    {0xCD3DBFAC80C21A0Eull, 0xDDC6E5ECD15119ABull, 0x62104CEAE338E913ull, 0x250DE4E71BEB0CB4ull},  // 19
    {0xBAB15386F3F07D1Bull, 0x22662563916A60ACull, 0xEDD9A0D9782F8E29ull, 0x4D7CAB6289938A3Aull},  // 20
    {0x0E7FE4BDC595B7ABull, 0xC87E5D502CCFC4A7ull, 0x0000000000000000ull, 0x0000000000000000ull},  // 21
    {0x304AFE6BF429A334ull, 0x43A58D2496723C24ull, 0x0000000000000000ull, 0x0000000000000000ull},  // 22
    {0xC4738EBAF9944F96ull, 0xC39C677637AB34B3ull, 0x0000000000000000ull, 0x0000000000000000ull},  // 23
    {0x5B31FC45FB3F4967ull, 0xF666B8D79DDC52D0ull, 0x0000000000000000ull, 0x0000000000000000ull},  // 24
    {0x969BE61466312AC6ull, 0x445F96C535B66D77ull, 0x0000000000000000ull, 0x0000000000000000ull},  // 25
    {0x76A2E3F0B9079803ull, 0x680E06A13751898Aull, 0x0000000000000000ull, 0x0000000000000000ull},  // 26
};
#endif
// clang-format on

// Prints a line in the form of the golden tables, for recording after a deliberate change.
std::string Line(const Digests& d) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "{0x%016llXull, 0x%016llXull, 0x%016llXull, 0x%016llXull},",
                static_cast<unsigned long long>(d.forwardA), static_cast<unsigned long long>(d.inverseA),
                static_cast<unsigned long long>(d.forwardB), static_cast<unsigned long long>(d.inverseB));
  return buf;
}

void ExpectGolden(int order, const Digests& got) {
  const Digests& want = order <= 10 ? kGoldenStatic[order] : kGoldenBuilt[order - 11];
  const bool same = got.forwardA == want.forwardA && got.inverseA == want.inverseA &&
                    got.forwardB == want.forwardB && got.inverseB == want.inverseB;
  EXPECT_TRUE(same) << "order " << order << " digests now " << Line(got) << " recorded " << Line(want);
}

TEST(FftRealBitExact, OrdersUpTo20MatchRecordedBits) {
  for (int order = 0; order <= kFullMaxOrder; ++order) ExpectGolden(order, RunBoth(order));
}

TEST(FftRealBitExact, LargestOrdersMatchRecordedBits) {
  for (int order = kFullMaxOrder + 1; order <= FftMaxRealOrder; ++order) ExpectGolden(order, RunInPlace(order));
}


// The filter's multiply against the plain scalar products, bit for bit, for odd and even lengths.
TEST(FftRealBitExact, SpectrumMultiplyMatchesScalarProducts) {
  for (int n : {1, 2, 3, 8, 33, 2048}) {
    const std::vector<double> a = GuardInput(n, 77), c = GuardInput(n, 78);
    std::vector<double> want = c, got = c;
    want[0] = c[0] * a[0];
    int first = 1;
    if (n % 2 == 0) {
      want[1] = c[1] * a[1];
      first = 2;
    }
    for (int i = first; i + 1 < n; i += 2) {
      want[i] = a[i] * c[i] - a[i + 1] * c[i + 1];
      want[i + 1] = a[i + 1] * c[i] + a[i] * c[i + 1];
    }
    ASSERT_EQ(FftSpectrumMultiply(a.data(), got.data(), n), SigOk);
    EXPECT_EQ(Digest(got.data(), n), Digest(want.data(), n)) << "n " << n;
  }
}

}  // namespace

// The filter's fused forward-and-multiply gives the bits of the two calls one after the other, on
// the fixed-kernel, in-core and large-order roads, in place and out of place.
TEST(FftRealBitExact, ForwardMultiplyMatchesForwardThenMultiply) {
  for (int order : {0, 1, 5, 6, 7, 10, 11, 12, 13}) {
    const int N = 1 << order;
    FftRealState* st = nullptr;
    ASSERT_EQ(FftRealCreate(&st, order, FftScaleInverse, 0), SigOk);
    const std::vector<double> x = GuardInput(N, 90 + order), h = GuardInput(N, 190 + order);
    std::vector<double> want = x, inPlace = x, outOfPlace(N);
    ASSERT_EQ(FftRealForward(want.data(), want.data(), st, nullptr), SigOk);
    ASSERT_EQ(FftSpectrumMultiply(h.data(), want.data(), N), SigOk);
    ASSERT_EQ(FftRealForwardMultiply(inPlace.data(), inPlace.data(), h.data(), st, nullptr), SigOk);
    ASSERT_EQ(FftRealForwardMultiply(x.data(), outOfPlace.data(), h.data(), st, nullptr), SigOk);
    EXPECT_EQ(Digest(inPlace.data(), N), Digest(want.data(), N)) << "order " << order;
    EXPECT_EQ(Digest(outOfPlace.data(), N), Digest(want.data(), N)) << "order " << order;
    // A missing spectrum is reported after the state's own checks, before anything is written.
    std::vector<double> untouched = x;
    EXPECT_EQ(FftRealForwardMultiply(untouched.data(), untouched.data(), nullptr, st, nullptr), SigNullPointer);
    EXPECT_EQ(untouched, x);
    EXPECT_EQ(FftRealForwardMultiply(untouched.data(), untouched.data(), nullptr, nullptr, nullptr), SigNullPointer);
    FftRealDestroy(st);
  }
}
