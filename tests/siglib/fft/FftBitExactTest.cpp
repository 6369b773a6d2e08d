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
#include "siglib/fft/FftSimd.h"

using namespace sig_generic;

namespace {

// Inputs of 31-bit integers over 2^31: exact doubles in [-1, 1) from a mixer, independent of any
// library's random distributions.
std::vector<double> GuardInput(int N, uint32_t seed) {
  std::vector<double> x(N);
  // The added 1 keeps seed 0 from starting at zero. Element i depends only on seed + i, so the
  // sequence for seed 78 is that for seed 77 moved along by one element. The recorded digests
  // depend on these constants and on the seeds passed in.
  uint64_t s = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (int i = 0; i < N; ++i) {
    s += 0x9E3779B97F4A7C15ull;
    // The mixing works on a copy, so s itself advances by a fixed step. Unsigned 64-bit arithmetic
    // wraps by definition, which gives the same values on every platform.
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 32 bits are read as a signed integer and divided by 2^31, a power of two, so nothing
    // is rounded: 0x40000000 gives 0.5 and 0x80000000 gives -1.0. The largest value stays just
    // below 1.
    x[i] = static_cast<double>(static_cast<int32_t>(z >> 32)) / 2147483648.0;
  }
  return x;
}

// FNV-1a over the bit patterns, in order.
uint64_t Digest(const double* x, int N) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int i = 0; i < N; ++i) {
    uint64_t b;
    // Hashing the bits rather than the value tells +0.0 from -0.0, which compare equal as doubles.
    std::memcpy(&b, &x[i], sizeof b);
    for (int k = 0; k < 8; ++k) {
      // Bytes are taken from the low end by shifting, not by walking memory, so the digest does
      // not depend on the byte order of the machine.
      h ^= (b >> (8 * k)) & 0xFF;
      h *= 0x100000001B3ull;
    }
  }
  return h;
}

// Per order: with FftScaleInverse, forward out of place then inverse in place; with FftScaleForward
// (or the flag given), forward in place then inverse out of place. That covers both placements and
// both scaled directions.
struct Digests {
  // The A pair comes from the first run and the B pair from the second. Each inverse digest is
  // taken after transforming that run's own forward output, so a changed bit in the forward
  // transform will usually move both digests of its pair. RunInPlace fills the A pair and leaves B
  // at zero.
  uint64_t forwardA, inverseA, forwardB, inverseB;
};

// The state routines and transforms of one build.
struct Code {
  // All builds share the FftRealState type, so the compiler would not notice a state created by
  // one build being handed to the transforms of another. Keeping the three pointers together ties
  // each state to its own build.
  SigStatus (*create)(FftRealState**, int, int, int);
  SigStatus (*forward)(const double*, double*, const FftRealState*, void*);
  SigStatus (*inverse)(const double*, double*, const FftRealState*, void*);
};
// Takes all three routines from one namespace, which is what keeps the members of a Code matched.
#define FFT_GUARD_CODE(ns) Code{&ns::FftRealCreate, &ns::FftRealForward, &ns::FftRealInverse}
const Code kGeneric = FFT_GUARD_CODE(sig_generic);

// Runs two round trips over different inputs and digests the output after each of the four
// transforms. The flag for the second state is a parameter so that the SIMD pins can use another
// scaling; the golden tables rely on the default.
Digests RunBoth(int order, const Code& code = kGeneric, int flagB = FftScaleForward) {
  const int N = 1 << order;
  // Zeroed first, so if a state cannot be created the early return hands back defined values,
  // which then fail against the recorded ones.
  Digests d{};
  FftRealState* st = nullptr;
  // The EXPECT form is needed here because the ASSERT macros return without a value and cannot be
  // used in a function that returns Digests. The null test below does the stopping instead.
  EXPECT_EQ(code.create(&st, order, FftScaleInverse, 0), SigOk);
  if (!st) return d;
  // The seed is the order itself, and the second run uses 1000 + order. Changing either one
  // invalidates the recorded digests.
  std::vector<double> x = GuardInput(N, order), y(N);
  EXPECT_EQ(code.forward(x.data(), y.data(), st, nullptr), SigOk);
  d.forwardA = Digest(y.data(), N);
  // Works in place on the spectrum in y, so the digest of the forward output has to be taken
  // before this call overwrites it.
  EXPECT_EQ(code.inverse(y.data(), y.data(), st, nullptr), SigOk);
  d.inverseA = Digest(y.data(), N);
  // The state is released before st is reused, since the next create stores a new pointer in the
  // same variable.
  FftRealDestroy(st);

  EXPECT_EQ(code.create(&st, order, flagB, 0), SigOk);
  if (!st) return d;
  // The first run's input is replaced, and the forward call below then overwrites it in place with
  // its spectrum.
  x = GuardInput(N, 1000 + order);
  EXPECT_EQ(code.forward(x.data(), x.data(), st, nullptr), SigOk);
  d.forwardB = Digest(x.data(), N);
  // Reads the spectrum from x and writes to y, whose old contents from the first run must not
  // affect the result.
  EXPECT_EQ(code.inverse(x.data(), y.data(), st, nullptr), SigOk);
  d.inverseB = Digest(y.data(), N);
  FftRealDestroy(st);
  return d;
}

// The largest orders, cheaply: one in-place forward and inverse of a single buffer.
Digests RunInPlace(int order) {
  // Order 26 means 2^26 doubles, 512 MiB for one buffer. RunBoth holds two buffers and runs four
  // transforms, so this version halves both the memory and the work.
  const int N = 1 << order;
  Digests d{};
  FftRealState* st = nullptr;
  EXPECT_EQ(FftRealCreate(&st, order, FftScaleInverse, 0), SigOk);
  if (!st) return d;
  std::vector<double> x = GuardInput(N, order);
  // Input, spectrum and result all share x, so each digest must be taken before the next transform
  // runs.
  EXPECT_EQ(FftRealForward(x.data(), x.data(), st, nullptr), SigOk);
  d.forwardA = Digest(x.data(), N);
  EXPECT_EQ(FftRealInverse(x.data(), x.data(), st, nullptr), SigOk);
  d.inverseA = Digest(x.data(), N);
  FftRealDestroy(st);
  return d;
}

// Orders up to this one go through RunBoth and the higher ones through RunInPlace. The tables
// follow the same split: from order 21 on, the last two digests of each row are zero. Raising the
// limit therefore means recording those digests as well.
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
// Row 0 is order 11, and the rows run to order 26. If FftMaxRealOrder grew, the added rows would
// be filled with zeros and their comparisons would fail until digests were recorded; if it shrank,
// the surplus rows would not compile.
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
// The same orders and layout as the Windows table, of which only one is compiled. After a
// deliberate change to the transforms, each table has to be recorded on its own platform.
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
  // A line takes 93 characters: four numbers of 21, three separators of 2, and 3 for the braces
  // and final comma. With the terminator that fits well within 128.
  char buf[128];
  // The fixed width of 16 digits keeps leading zeros, so columns line up in the table. The casts
  // are there because uint64_t is not unsigned long long on every platform, while the format
  // demands exactly that type.
  std::snprintf(buf, sizeof buf, "{0x%016llXull, 0x%016llXull, 0x%016llXull, 0x%016llXull},",
                static_cast<unsigned long long>(d.forwardA), static_cast<unsigned long long>(d.inverseA),
                static_cast<unsigned long long>(d.forwardB), static_cast<unsigned long long>(d.inverseB));
  // The return type makes a std::string copy of the text before the local buffer goes away.
  return buf;
}

// Order 10 reads the last static row, order 11 reads row 0 of the built table and order 26 reads
// its row 15. The order must lie between 0 and FftMaxRealOrder, since nothing here checks the
// index.
void ExpectGolden(int order, const Digests& got) {
  const Digests& want = order <= 10 ? kGoldenStatic[order] : kGoldenBuilt[order - 11];
  // The four digests are judged together so that a mismatch gives one message with the complete
  // new row, ready to paste into the table, rather than up to four partial ones.
  const bool same = got.forwardA == want.forwardA && got.inverseA == want.inverseA &&
                    got.forwardB == want.forwardB && got.inverseB == want.inverseB;
  EXPECT_TRUE(same) << "order " << order << " digests now " << Line(got) << " recorded " << Line(want);
}

TEST(FftRealBitExact, OrdersUpTo20MatchRecordedBits) {
  // A mismatch does not stop the loop, so one run lists the new row of every order that changed.
  for (int order = 0; order <= kFullMaxOrder; ++order) ExpectGolden(order, RunBoth(order));
}

TEST(FftRealBitExact, LargestOrdersMatchRecordedBits) {
  // Starts one above the RunBoth limit, so the two tests together visit each order once, without a
  // gap.
  for (int order = kFullMaxOrder + 1; order <= FftMaxRealOrder; ++order) ExpectGolden(order, RunInPlace(order));
}

// Builds 1 to 5 at the orders where their roads change: the order-5 complex kernel (6), the smallest
// in-core order (7), the first blocked order of builds 2 to 5, the last in-core order, the bit
// reversal plus passes of builds 3 to 5, the first large order, the tiled bit reversal, and the
// orders where builds 4 and 5 split apart from build 3. The second run scales both directions by
// 1/sqrt(N), which is inexact at odd orders, so a step whose scaling moves shows too. Orders 11 and
// above, as above, per runtime.
struct SimdPin {
  // Indexes kSimdCodes and kSimdNames and selects the processor check in CodeRuns, so a new code
  // has to be added in all three places.
  int code;  // 0 build 1, 1 build 2, 2 build 3, 3 builds 4 and 5
  int order;
  // Both runtimes are kept in one row. At orders 6 and 7 the two halves are equal, because the
  // twiddles come from the built-in table; from order 11 on they differ. The digests at orders 6
  // and 7 are also the same for all four codes, whereas the generic build has different ones.
  Digests glibc, windows;
};

// The position in this array is the code stored in each pin, so reordering the entries would
// compare one build's output with another's digests.
const Code kSimdCodes[] = {FFT_GUARD_CODE(sig_sse2), FFT_GUARD_CODE(sig_sse3), FFT_GUARD_CODE(sig_ssse3),
                           FFT_GUARD_CODE(sig_ssse3bc)};
const char* const kSimdNames[] = {"build 1", "build 2", "build 3", "builds 4 and 5"};

// clang-format off
const SimdPin kSimdPins[] = {
    {0, 6,
     {0xF4D0F78D2FE63882ull, 0x639660CB861E2908ull, 0xA7053BA3102772FAull, 0xB2AF19B41894BD57ull},
     {0xF4D0F78D2FE63882ull, 0x639660CB861E2908ull, 0xA7053BA3102772FAull, 0xB2AF19B41894BD57ull}},
    {0, 7,
     {0xBA00D3AA7170AD6Cull, 0xDF4408EA9002AE4Full, 0x2F0B6FBBCFB7D455ull, 0x993F515C4BAA2046ull},
     {0xBA00D3AA7170AD6Cull, 0xDF4408EA9002AE4Full, 0x2F0B6FBBCFB7D455ull, 0x993F515C4BAA2046ull}},
    {0, 14,
     {0x18E54A2DE9A5B032ull, 0xD17B9799664CE02Cull, 0x84C16633B075BF07ull, 0xB746CB36911E93F9ull},
     {0x7AF13ED781A1AB79ull, 0x74CB41FCCBE95A1Full, 0x28600B9DCB4A4024ull, 0x59B0F4E542878D3Bull}},
    {0, 15,
     {0xA753BC6877A4C26Eull, 0x6D41FEC3B5F51196ull, 0x3C837729510C9653ull, 0xF81D5AF1AF538AE0ull},
     {0xF58BA7557D2CEBD9ull, 0x50DBB071D3AEE7E0ull, 0xFA4C5620269918F5ull, 0xA5EE592951B2669Eull}},
    {0, 17,
     {0x52C94F8069A58291ull, 0xFEBE0F379F970B38ull, 0x23F4BB55293A5DEDull, 0x6BBAAECF8D5EF756ull},
     {0x8DE8D74573A5C0EAull, 0xCBF8640EA3A81D14ull, 0xBCC95B75AAAF3D6Eull, 0x16CE0FB550A21CEAull}},
    {0, 19,
     {0x531CFA3398777C25ull, 0xE5F9DF8FFF13F49Aull, 0x66F387CA99C7E41Eull, 0xABA0C92ECCDEFDC0ull},
     {0x1D7ECFE060601E22ull, 0x6C92AEF1E9CA40BAull, 0xEBB32DE13840CE94ull, 0xD197AA96833A7FB5ull}},
    {1, 6,
     {0xF4D0F78D2FE63882ull, 0x639660CB861E2908ull, 0xA7053BA3102772FAull, 0xB2AF19B41894BD57ull},
     {0xF4D0F78D2FE63882ull, 0x639660CB861E2908ull, 0xA7053BA3102772FAull, 0xB2AF19B41894BD57ull}},
    {1, 7,
     {0xBA00D3AA7170AD6Cull, 0xDF4408EA9002AE4Full, 0x2F0B6FBBCFB7D455ull, 0x993F515C4BAA2046ull},
     {0xBA00D3AA7170AD6Cull, 0xDF4408EA9002AE4Full, 0x2F0B6FBBCFB7D455ull, 0x993F515C4BAA2046ull}},
    {1, 11,
     {0x59ABB8ED922187CCull, 0xF9755CD1CF727357ull, 0x6CF02A94F4A71F90ull, 0xACEB14276AB5D48Full},
     {0x38CBCA4C7EA2DB31ull, 0xA352DD03635F5933ull, 0x5EF1D43B97E296ABull, 0x75D54144EA84F36Cull}},
    {1, 15,
     {0xA753BC6877A4C26Eull, 0x6D41FEC3B5F51196ull, 0xEBE59ED485E05A9Bull, 0x7F22F96FFC4A1B47ull},
     {0xF58BA7557D2CEBD9ull, 0x50DBB071D3AEE7E0ull, 0x82B333DC7080F7DDull, 0x209CA382B7DA8ECAull}},
    {1, 16,
     {0x386ABC7FC79AD2ADull, 0x12E868B0B5C3BEE6ull, 0xF69484ED0F2665A6ull, 0xB08D18D14DAA8F4Cull},
     {0x1E45A35D9D974D11ull, 0xF413B191E7844FDCull, 0xC96312E63FD8EB03ull, 0xF08FBA99AC2D541Bull}},
    {1, 17,
     {0x52C94F8069A58291ull, 0xFEBE0F379F970B38ull, 0x23F4BB55293A5DEDull, 0x6BBAAECF8D5EF756ull},
     {0x8DE8D74573A5C0EAull, 0xCBF8640EA3A81D14ull, 0xBCC95B75AAAF3D6Eull, 0x16CE0FB550A21CEAull}},
    {1, 18,
     {0x8F4B2EB75F0EB87Eull, 0xD1DBDC426D41AB67ull, 0x0564CF97016363D3ull, 0xA96D7A6035B46901ull},
     {0x76C2DA7AC7C9E885ull, 0x27A1F46C600D53D5ull, 0xC9EB68802521E1B2ull, 0xB16C981CAC9DD16Aull}},
    {2, 6,
     {0xF4D0F78D2FE63882ull, 0x639660CB861E2908ull, 0xA7053BA3102772FAull, 0xB2AF19B41894BD57ull},
     {0xF4D0F78D2FE63882ull, 0x639660CB861E2908ull, 0xA7053BA3102772FAull, 0xB2AF19B41894BD57ull}},
    {2, 7,
     {0xBA00D3AA7170AD6Cull, 0xDF4408EA9002AE4Full, 0x2F0B6FBBCFB7D455ull, 0x993F515C4BAA2046ull},
     {0xBA00D3AA7170AD6Cull, 0xDF4408EA9002AE4Full, 0x2F0B6FBBCFB7D455ull, 0x993F515C4BAA2046ull}},
    {2, 12,
     {0x6625901F33947E7Aull, 0xD94F8519C099C6D0ull, 0x6B0F7571C41714E7ull, 0x8066695F57DC6149ull},
     {0x0730474695ACFF9Aull, 0x51BB96A687BA33E1ull, 0x98ED3A3EC925F1C1ull, 0x48ACDEEB869F32E8ull}},
    {2, 15,
     {0xA753BC6877A4C26Eull, 0x6D41FEC3B5F51196ull, 0xEBE59ED485E05A9Bull, 0x7F22F96FFC4A1B47ull},
     {0xF58BA7557D2CEBD9ull, 0x50DBB071D3AEE7E0ull, 0x82B333DC7080F7DDull, 0x209CA382B7DA8ECAull}},
    {2, 16,
     {0x386ABC7FC79AD2ADull, 0x12E868B0B5C3BEE6ull, 0xF69484ED0F2665A6ull, 0xB08D18D14DAA8F4Cull},
     {0x1E45A35D9D974D11ull, 0xF413B191E7844FDCull, 0xC96312E63FD8EB03ull, 0xF08FBA99AC2D541Bull}},
    {2, 17,
     {0x52C94F8069A58291ull, 0xFEBE0F379F970B38ull, 0x10C02E29CB6767E5ull, 0x9F2E853EE5EBEEABull},
     {0x8DE8D74573A5C0EAull, 0xCBF8640EA3A81D14ull, 0xBE87CF8E3FAA1402ull, 0xAFD3284051FCD5DEull}},
    {2, 18,
     {0x8F4B2EB75F0EB87Eull, 0xD1DBDC426D41AB67ull, 0x0564CF97016363D3ull, 0xA96D7A6035B46901ull},
     {0x76C2DA7AC7C9E885ull, 0x27A1F46C600D53D5ull, 0xC9EB68802521E1B2ull, 0xB16C981CAC9DD16Aull}},
    {2, 19,
     {0xD4F323514CB4855Bull, 0xE91DA06D20DD40E0ull, 0xC989FD11446A8DE9ull, 0xE5F0D8A45A4DF677ull},
     {0xB02E6260547B72A1ull, 0xDFC013735DA668A2ull, 0x61246B37BB3CA64Dull, 0x4E1CB3C0755331DEull}},
    {2, 20,
     {0xFC31E26ADFD11458ull, 0x1FAC6E085077794Dull, 0x70D37D533416DE83ull, 0xFC58AE12EA292088ull},
     {0x4D8FE4FA9EA38624ull, 0x185EDBE017AFF396ull, 0x114CD0494CB93FB8ull, 0xDCF15D288AE3B281ull}},
    {3, 6,
     {0xF4D0F78D2FE63882ull, 0x639660CB861E2908ull, 0xA7053BA3102772FAull, 0xB2AF19B41894BD57ull},
     {0xF4D0F78D2FE63882ull, 0x639660CB861E2908ull, 0xA7053BA3102772FAull, 0xB2AF19B41894BD57ull}},
    {3, 7,
     {0xBA00D3AA7170AD6Cull, 0xDF4408EA9002AE4Full, 0x2F0B6FBBCFB7D455ull, 0x993F515C4BAA2046ull},
     {0xBA00D3AA7170AD6Cull, 0xDF4408EA9002AE4Full, 0x2F0B6FBBCFB7D455ull, 0x993F515C4BAA2046ull}},
    {3, 12,
     {0x6625901F33947E7Aull, 0xD94F8519C099C6D0ull, 0x6B0F7571C41714E7ull, 0x8066695F57DC6149ull},
     {0x0730474695ACFF9Aull, 0x51BB96A687BA33E1ull, 0x98ED3A3EC925F1C1ull, 0x48ACDEEB869F32E8ull}},
    {3, 15,
     {0xA753BC6877A4C26Eull, 0x6D41FEC3B5F51196ull, 0xEBE59ED485E05A9Bull, 0x7F22F96FFC4A1B47ull},
     {0xF58BA7557D2CEBD9ull, 0x50DBB071D3AEE7E0ull, 0x82B333DC7080F7DDull, 0x209CA382B7DA8ECAull}},
    {3, 17,
     {0x52C94F8069A58291ull, 0xFEBE0F379F970B38ull, 0x10C02E29CB6767E5ull, 0x9F2E853EE5EBEEABull},
     {0x8DE8D74573A5C0EAull, 0xCBF8640EA3A81D14ull, 0xBE87CF8E3FAA1402ull, 0xAFD3284051FCD5DEull}},
    {3, 18,
     {0x8F4B2EB75F0EB87Eull, 0xD1DBDC426D41AB67ull, 0x0564CF97016363D3ull, 0xA96D7A6035B46901ull},
     {0x76C2DA7AC7C9E885ull, 0x27A1F46C600D53D5ull, 0xC9EB68802521E1B2ull, 0xB16C981CAC9DD16Aull}},
    {3, 19,
     {0xD4F323514CB4855Bull, 0xE91DA06D20DD40E0ull, 0xC989FD11446A8DE9ull, 0xE5F0D8A45A4DF677ull},
     {0xB02E6260547B72A1ull, 0xDFC013735DA668A2ull, 0x61246B37BB3CA64Dull, 0x4E1CB3C0755331DEull}},
    {3, 20,
     {0xFC31E26ADFD11458ull, 0x1FAC6E085077794Dull, 0x70D37D533416DE83ull, 0xFC58AE12EA292088ull},
     {0x4D8FE4FA9EA38624ull, 0x185EDBE017AFF396ull, 0x114CD0494CB93FB8ull, 0xDCF15D288AE3B281ull}},
    {3, 21,
     {0x63C9570E21438625ull, 0xB189FBC06D9086A7ull, 0x536660615F22E488ull, 0xD6E1983B93732D75ull},
     {0x3C7303A9AB3F2375ull, 0x1A781D9AF9A2517Eull, 0xB887B7DA649ACB6Aull, 0xE42F34036279AA7Aull}},
    {3, 22,
     {0xCEAF92F1ACA5FB2Full, 0xEFCAA3B04D86D86Aull, 0x811CCB6D624A7E03ull, 0xE322AF48727ED3CCull},
     {0x77B6BC8506D5DC66ull, 0x52B2A7781EECF7FDull, 0x420274EB2ABEB591ull, 0x5CE6E06F91C19582ull}},
};
// clang-format on

bool CodeRuns(int code) {
  // Sets up the processor data that __builtin_cpu_supports reads. Repeated calls do no harm.
  __builtin_cpu_init();
  // Code 0 runs without a test, code 1 needs SSE3, and codes 2 and 3 need SSSE3. Without this
  // check a processor lacking the instructions would end the whole test program with an illegal
  // instruction.
  return code == 0 || (code == 1 ? __builtin_cpu_supports("sse3") : __builtin_cpu_supports("ssse3"));
}

TEST(FftRealBitExact, SimdBuildsAtTheirRoadsMatchRecordedBits) {
  for (const SimdPin& pin : kSimdPins) {
    // Pins that the processor cannot run are passed over without a message, so a pass on a machine
    // without SSSE3 says nothing about codes 2 and 3.
    if (!CodeRuns(pin.code)) continue;
#ifdef _WIN32
    // Either branch declares the same name, so the comparison below is written once for both
    // runtimes.
    const Digests& want = pin.windows;
#else
    const Digests& want = pin.glibc;
#endif
    // The flag affects the second run alone; the first still scales the inverse only. At order 6
    // the factor 1/sqrt(64) is exactly 0.125, but at order 7 1/sqrt(128) has to be rounded, so
    // scaling at a different step can change the low bits.
    const Digests got = RunBoth(pin.order, kSimdCodes[pin.code], FftScaleSqrt);
    const bool same = got.forwardA == want.forwardA && got.inverseA == want.inverseA &&
                      got.forwardB == want.forwardB && got.inverseB == want.inverseB;
    EXPECT_TRUE(same) << kSimdNames[pin.code] << " order " << pin.order << " digests now " << Line(got)
                      << " recorded " << Line(want);
  }
}


// The filter's multiply against the plain scalar products, bit for bit, for odd and even lengths.
TEST(FftRealBitExact, SpectrumMultiplyMatchesScalarProducts) {
  // Length 1 has no pairs, 2 has just the two real products, 3 and 33 are odd with pairs starting
  // at index 1, and 8 and 2048 are even with pairs starting at index 2.
  for (int n : {1, 2, 3, 8, 33, 2048}) {
    const std::vector<double> a = GuardInput(n, 77), c = GuardInput(n, 78);
    // The multiply overwrites its second argument, so got begins as a copy of c. The reference
    // reads from c itself, which stays unchanged.
    std::vector<double> want = c, got = c;
    want[0] = c[0] * a[0];
    int first = 1;
    // In an even length, elements 0 and 1 are two separate real values and are multiplied on their
    // own. At n = 8 the complex pairs are then (2,3), (4,5) and (6,7); at n = 33 element 0 stands
    // alone and the pairs run from (1,2) to (31,32).
    if (n % 2 == 0) {
      want[1] = c[1] * a[1];
      first = 2;
    }
    for (int i = first; i + 1 < n; i += 2) {
      // The complex product, real part at i and imaginary part at i + 1. Because the results are
      // compared by their bits, an algebraically equal form that rounds differently would not do
      // as a reference.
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
  // Orders 0 and 1 give lengths 1 and 2, where the spectrum holds no complex pairs at all. The
  // remaining orders sit on both sides of the points where the transform changes its method.
  for (int order : {0, 1, 5, 6, 7, 10, 11, 12, 13}) {
    const int N = 1 << order;
    FftRealState* st = nullptr;
    ASSERT_EQ(FftRealCreate(&st, order, FftScaleInverse, 0), SigOk);
    // The input and the spectrum h use seeds 100 apart, and both vary with the order. Here h is
    // simply a set of numbers in the spectrum layout, not the transform of anything.
    const std::vector<double> x = GuardInput(N, 90 + order), h = GuardInput(N, 190 + order);
    // Each path starts from its own copy of x, since two of them work in place. The original x
    // must stay intact for the out-of-place call and for the copy made further down.
    std::vector<double> want = x, inPlace = x, outOfPlace(N);
    // The reference is built by the two separate calls, so this test needs no recorded digests and
    // gives the same verdict whichever runtime supplied the sine values.
    ASSERT_EQ(FftRealForward(want.data(), want.data(), st, nullptr), SigOk);
    ASSERT_EQ(FftSpectrumMultiply(h.data(), want.data(), N), SigOk);
    // The same pointer is both source and destination here, so each input has to be read before
    // the fused routine writes over it.
    ASSERT_EQ(FftRealForwardMultiply(inPlace.data(), inPlace.data(), h.data(), st, nullptr), SigOk);
    ASSERT_EQ(FftRealForwardMultiply(x.data(), outOfPlace.data(), h.data(), st, nullptr), SigOk);
    EXPECT_EQ(Digest(inPlace.data(), N), Digest(want.data(), N)) << "order " << order;
    // The separate output is checked as well because an in-place run could hide a step that reads
    // the destination where it should read the source.
    EXPECT_EQ(Digest(outOfPlace.data(), N), Digest(want.data(), N)) << "order " << order;
    // A missing spectrum is reported after the state's own checks, before anything is written.
    std::vector<double> untouched = x;
    EXPECT_EQ(FftRealForwardMultiply(untouched.data(), untouched.data(), nullptr, st, nullptr), SigNullPointer);
    EXPECT_EQ(untouched, x);
    // A null state gives the same status as a null spectrum, so this call shows that the missing
    // state is reported but not which of the two was noticed first.
    EXPECT_EQ(FftRealForwardMultiply(untouched.data(), untouched.data(), nullptr, nullptr, nullptr), SigNullPointer);
    // The state is released only after the refused calls, since the first of them still passes it
    // in.
    FftRealDestroy(st);
  }
}
