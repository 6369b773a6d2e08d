// The processor helpers: the description record and the feature queries against CPUID read
// here directly, the cache lookup over a caller's table, the control-word round trips (x87 and
// SSE registers put back after every test), the abstract encoding, and the NaN tests.
#include "siglib/core/SigProcessor.h"

#include <gtest/gtest.h>

#include <cpuid.h>
#include <xmmintrin.h>

#include <cstring>

namespace {

using namespace sig_common;

SigCpuidRegisters Cpuid(uint32_t leaf, uint32_t subLeaf = 0) {
  SigCpuidRegisters r;
  __cpuid_count(leaf, subLeaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

uint32_t Bit(uint32_t w, int b) { return (w >> b) & 1; }

TEST(ProcessorTest, DescriptionRecordAndQueriesMatchCpuid) {
  const SigCpuidRegisters l0 = Cpuid(0), l1 = Cpuid(1), l2 = Cpuid(2), x0 = Cpuid(0x80000000u);
  const uint32_t ht = Bit(l1.edx, 28) && ((l1.ebx >> 16) & 0xFF) > 1;
  const uint32_t cores = l0.eax >= 4 ? (Cpuid(4).eax >> 26) + 1 : 1;
  const uint32_t longMode = x0.eax >= 0x80000001u ? Bit(Cpuid(0x80000001u).edx, 29) : 0;
  uint32_t avx = 0;
  if (Bit(l1.ecx, 27) && Bit(l1.ecx, 28)) {
    uint32_t lo, hi;
    __asm__ __volatile__(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
    avx = (lo & 6) == 6;
  }

  SigProcessorInfo info;
  std::memset(&info, 0xA5, sizeof info);
  EXPECT_EQ(SigGetProcessorInfo(&info), l2.eax);
  const uint32_t want[23] = {
      (l1.eax >> 8) & 0xF, l1.eax & 0xF,         (l1.eax >> 4) & 0xF,  (l1.eax >> 12) & 3, l1.edx,
      l2.eax,              l2.edx,               Bit(l1.edx, 23),      0xA5A5A5A5u,        Bit(l1.edx, 25),
      Bit(l1.edx, 26),     ht,                   Bit(l1.ecx, 0),       longMode,           Bit(l1.ecx, 9),
      cores,               Bit(l1.ecx, 19),      Bit(l1.ecx, 20),      (l1.eax >> 20) & 0xFF,
      (l1.eax >> 16) & 0xF, Bit(l1.ecx, 22),     Bit(l1.ecx, 28),      Bit(l1.ecx, 27),
  };
  static_assert(sizeof info == sizeof want, "23 fields");
  uint32_t got[23];
  std::memcpy(got, &info, sizeof got);
  for (int i = 0; i < 23; ++i) EXPECT_EQ(got[i], want[i]) << "field " << i + 1;

  const struct {
    const char* name;
    uint32_t got, want;
  } queries[] = {
      {"CpuidAvailable", SigCpuidAvailable(), 1},    {"MaxLeaf", SigCpuidMaxLeaf(), l0.eax},
      {"Tsc", SigHasTsc(), Bit(l1.edx, 4)},          {"Mmx", SigHasMmx(), Bit(l1.edx, 23)},
      {"Sse", SigHasSse(), Bit(l1.edx, 25)},         {"Sse2", SigHasSse2(), Bit(l1.edx, 26)},
      {"HyperThreading", SigHasHyperThreading(), ht}, {"Sse3", SigHasSse3(), Bit(l1.ecx, 0)},
      {"Ssse3", SigHasSsse3(), Bit(l1.ecx, 9)},      {"Sse41", SigHasSse41(), Bit(l1.ecx, 19)},
      {"Sse42", SigHasSse42(), Bit(l1.ecx, 20)},     {"Movbe", SigHasMovbe(), Bit(l1.ecx, 22)},
      {"Avx", SigHasAvx(), avx},                     {"CoresPerPackage", SigCoresPerPackage(), cores},
      {"LongMode", SigHasLongMode(), longMode},
  };
  for (const auto& q : queries) EXPECT_EQ(q.got, q.want) << q.name;

  char vendor[12];
  std::memcpy(vendor, &l0.ebx, 4);
  std::memcpy(vendor + 4, &l0.edx, 4);
  std::memcpy(vendor + 8, &l0.ecx, 4);
  EXPECT_EQ(SigIsDescriptorVendor(), std::memcmp(vendor, "GenuineIntel", 12) == 0 ? 1u : 0u);

  SigCpuidRegisters regs;
  const SigCpuidRegisters sub = Cpuid(l0.eax >= 4 ? 4 : 0, 1);
  EXPECT_EQ(SigCpuid(&regs, l0.eax >= 4 ? 4 : 0, 1), sub.eax);
  EXPECT_EQ(std::memcmp(&regs, &sub, sizeof regs), 0);

  const uint64_t t0 = SigReadTimeStamp(), t1 = SigReadTimeStamp();
  EXPECT_GE(t1, t0);
}

TEST(ProcessorTest, CacheSizeFromTheCallersTable) {
  const SigCacheTableEntry table[] = {{0x2C, 32}, {0x1234, 77}, {0x49, 4096}, {0x7D, 2048}, {0, 0}};
  const SigCacheTableEntry onlyEnd[] = {{0, 5}};
  const struct {
    const char* what;
    SigCpuidRegisters leaf2;
    const SigCacheTableEntry* table;
    int32_t want;
  } cases[] = {
      {"table order, not register order", {0x00007D01, 0, 0x00490000, 0}, table, 4096},
      {"descriptor bytes of EBX to EDX", {0x00000001, 0, 0, 0x2C000000}, table, 32},
      {"only the low byte of the entry", {0x00000001, 0x34000000, 0, 0}, table, 77},
      {"a register with bit 31 holds none", {0x00000001, 0x80000049, 0, 0}, table, -1},
      {"all registers empty", {0x80000001, 0x80000000, 0, 0}, table, -1},
      {"more than one run", {0x00497D02, 0, 0, 0}, table, -1},
      {"nothing matches", {0x00FFFE01, 0x01020304, 0, 0}, table, -1},
      {"a table of its ending entry alone", {0x00497D01, 0, 0, 0}, onlyEnd, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(SigCacheSizeFromLeaf2(c.leaf2, c.table), c.want) << c.what;
  // The processor's own descriptors: every byte value in a table, the first match wins.
  SigCacheTableEntry every[256];
  for (int k = 1; k < 256; ++k) every[k - 1] = {static_cast<uint32_t>(k), 1000 + k};
  every[255] = {0, 0};
  EXPECT_EQ(SigCacheSizeFromTable(every), SigCacheSizeFromLeaf2(Cpuid(2), every));
  EXPECT_EQ(SigCacheSizeFromTable(onlyEnd), -1);
}

// Puts the x87 control word, its exception flags and the SSE register back.
// A processor described by the leaves it answers; a leaf beyond them must not be read.
struct FakeProcessor {
  uint32_t maxLeaf, maxExtendedLeaf, leaf4Eax, extendedEdx;
  uint32_t beyond;  // reads of a leaf the processor does not have
};
FakeProcessor fake;

SigCpuidRegisters FakeCpuid(uint32_t leaf, uint32_t) {
  SigCpuidRegisters r{};
  const bool extended = leaf >= 0x80000000u;
  // Leaves 0 and 0x80000000 always answer: they tell the highest leaf of their range.
  if (extended ? leaf > 0x80000000u && leaf > fake.maxExtendedLeaf : leaf > fake.maxLeaf) {
    ++fake.beyond;
    r = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};  // what such a read may find
  } else if (leaf == 0) {
    r.eax = fake.maxLeaf;
  } else if (leaf == 4) {
    r.eax = fake.leaf4Eax;
  } else if (leaf == 0x80000000u) {
    r.eax = fake.maxExtendedLeaf;
  } else if (leaf == 0x80000001u) {
    r.edx = fake.extendedEdx;
  }
  return r;
}

// The fallbacks: no leaf 4 gives one core, no leaf 0x80000001 no long mode, without reading them.
TEST(ProcessorTest, QueriesOfLeavesTheProcessorLacks) {
  const struct {
    FakeProcessor cpu;
    uint32_t cores, longMode;
  } cases[] = {
      {{3, 0x80000000u, 0, 0}, 1, 0},
      {{1, 0x7FFFFFFFu, 0, 0}, 1, 0},             // the extended range answers nothing sensible
      {{4, 0x80000001u, 7u << 26, 1u << 29}, 8, 1},
      {{0xB, 0x80000008u, 0, ~(1u << 29)}, 1, 0},
  };
  for (const auto& c : cases) {
    fake = c.cpu;
    SCOPED_TRACE(::testing::Message() << "max leaf " << c.cpu.maxLeaf << ", extended " << std::hex
                                      << c.cpu.maxExtendedLeaf);
    EXPECT_EQ(SigCoresPerPackageFrom(FakeCpuid), c.cores);
    EXPECT_EQ(SigHasLongModeFrom(FakeCpuid), c.longMode);
    EXPECT_EQ(fake.beyond, 0u);
  }
}

class ControlWordTest : public ::testing::Test {
 protected:
  ControlWordTest() : x87_(SigGetX87Control()), csr_(_mm_getcsr()) { SigClearX87Status(); }
  ~ControlWordTest() override {
    SigClearX87Status();
    SigLoadX87Control(x87_);
    _mm_setcsr(csr_);
  }
  // Writes the x87 status word through the environment image (offset 4).
  static void SetX87Status(uint16_t sw) {
    uint8_t env[28];
    __asm__ __volatile__("fnstenv %0" : "=m"(env));
    std::memcpy(env + 4, &sw, 2);
    __asm__ __volatile__("fldenv %0" : : "m"(env));
  }
  uint32_t x87_, csr_;
};

constexpr uint32_t kAllMasked = 0x037F;  // every exception masked, 64-bit precision, nearest
constexpr uint32_t kUsedBits = 0x1F3F;   // the bits the encoding maps

TEST_F(ControlWordTest, X87RoundTrips) {
  SigLoadX87Control(kAllMasked);
  EXPECT_EQ(SigGetX87Control() & kUsedBits, kAllMasked & kUsedBits);
  const uint32_t before = SigGetX87Control();
  EXPECT_EQ(SigSetX87ControlMasked(0xFFFF, 0), before);
  EXPECT_EQ(SigGetX87Control(), before);
  EXPECT_EQ(SigSetX87ControlMasked(0x0C00 | 0x0200, 0x0C00), before);  // only the masked field
  EXPECT_EQ(SigGetX87Control(), before | 0x0C00);
  EXPECT_EQ(SigUpdateX87Control(0x0C00, 0x0C00), before | 0x0C00);  // already so: nothing written
  EXPECT_EQ(SigGetX87Control(), before | 0x0C00);
  EXPECT_EQ(SigUpdateX87Control(0x0400, 0x0C00), before | 0x0C00);
  EXPECT_EQ(SigGetX87Control(), before | 0x0400);

  // A division by zero on the x87 unit raises its flag; the clearing reads return it first.
  double one = 1.0, zero = 0.0, q;
  __asm__ __volatile__("fldl %1\n\tfdivl %2\n\tfstpl %0" : "=m"(q) : "m"(one), "m"(zero));
  EXPECT_EQ(SigGetX87Status() & 0x3F, 0x04u);
  EXPECT_EQ(SigClearX87Status() & 0x3F, 0x04u);
  EXPECT_EQ(SigGetX87Status() & 0x3F, 0u);
}

TEST_F(ControlWordTest, MxcsrRoundTrips) {
  const uint32_t base = 0x1F80;
  _mm_setcsr(base);
  EXPECT_EQ(SigGetMxcsr(), base);
  EXPECT_EQ(SigSetMxcsrMasked(0xFFFF, 0x6000), base);
  EXPECT_EQ(SigGetMxcsr(), base | 0x6000);
  EXPECT_EQ(SigSetMxcsrRounding(0x2000), base | 0x6000);
  EXPECT_EQ(SigGetMxcsr(), base | 0x2000);
  SigLoadMxcsr(0x1F81);
  EXPECT_EQ(SigResetMxcsr(), 0x1F81u);
  EXPECT_EQ(SigGetMxcsr(), 0x1F80u);
  // Where the processor reports denormals-are-zero, the register takes the bit.
  if (SigHasDenormalsAreZero()) {
    SigLoadMxcsr(0x1FC0);
    EXPECT_EQ(SigGetMxcsr(), 0x1FC0u);
  }
}

// A reserved bit in an argument would fault the load and end the process: each load keeps only the
// bits of the processor's MXCSR mask (its FXSAVE image; 0xFFBF where that field reads 0). Bit 16 is
// reserved everywhere; which of the upper bits a processor allows differs.
TEST_F(ControlWordTest, MxcsrLoadsDropReservedBits) {
  alignas(16) uint8_t image[512] = {};
  __asm__ __volatile__("fxsave %0" : "=m"(image));
  uint32_t allowed;
  std::memcpy(&allowed, image + 28, 4);
  if (allowed == 0) allowed = 0xFFBF;
  ASSERT_EQ(allowed & 0x10000, 0u);
  const struct {
    const char* what;
    void (*call)();
    uint32_t want;  // before the processor's mask
  } cases[] = {
      {"load", [] { SigLoadMxcsr(0x10000 | 0x1F81); }, 0x1F81},
      {"load, every upper bit", [] { SigLoadMxcsr(0xFFFF0000u | 0x1FC0); }, 0xFFFF0000u | 0x1FC0},
      {"masked", [] { SigSetMxcsrMasked(0x10000 | 0x3F80, 0x10000 | 0x6000); }, 0x13F80},
      {"rounding", [] { SigSetMxcsrRounding(0x10000 | 0x4000); }, 0x15F80},
  };
  for (const auto& c : cases) {
    _mm_setcsr(0x1F80);
    c.call();
    EXPECT_EQ(SigGetMxcsr(), c.want & allowed) << c.what;
  }
}

// The encoding, field by field, from an all-masked word: each row changes one field.
TEST_F(ControlWordTest, AbstractEncodingBothWays) {
  const uint32_t kBaseAbstract = 0x8001F;  // all six masks, 64-bit precision, nearest
  const struct {
    uint32_t x87, abstract, backToX87;
  } rows[] = {
      {kAllMasked, kBaseAbstract, kAllMasked},
      {kAllMasked & ~0x01u, kBaseAbstract & ~0x10u, kAllMasked & ~0x01u},
      {kAllMasked & ~0x02u, kBaseAbstract & ~0x80000u, kAllMasked & ~0x02u},
      {kAllMasked & ~0x04u, kBaseAbstract & ~0x08u, kAllMasked & ~0x04u},
      {kAllMasked & ~0x08u, kBaseAbstract & ~0x04u, kAllMasked & ~0x08u},
      {kAllMasked & ~0x10u, kBaseAbstract & ~0x02u, kAllMasked & ~0x10u},
      {kAllMasked & ~0x20u, kBaseAbstract & ~0x01u, kAllMasked & ~0x20u},
      {kAllMasked | 0x400, kBaseAbstract | 0x100, kAllMasked | 0x400},
      {kAllMasked | 0x800, kBaseAbstract | 0x200, kAllMasked | 0x800},
      {kAllMasked | 0xC00, kBaseAbstract | 0x300, kAllMasked | 0xC00},
      {(kAllMasked & ~0x300u), kBaseAbstract | 0x20000, (kAllMasked & ~0x300u)},
      {(kAllMasked & ~0x300u) | 0x200, kBaseAbstract | 0x10000, (kAllMasked & ~0x300u) | 0x200},
      {(kAllMasked & ~0x300u) | 0x100, kBaseAbstract, kAllMasked},  // the reserved field value
      {kAllMasked | 0x1000, kBaseAbstract | 0x40000, kAllMasked | 0x1000},
  };
  for (const auto& r : rows) {
    SigLoadX87Control(r.x87);
    EXPECT_EQ(SigControlWordAbstract(0, 0), r.abstract) << std::hex << r.x87;
    EXPECT_EQ(SigGetX87Control() & kUsedBits, r.backToX87 & kUsedBits) << "mask 0 writes the mapped word back";
    SigLoadX87Control(kAllMasked);
    EXPECT_EQ(SigControlWordAbstract(r.abstract, 0xFFFFFFFF), r.abstract) << std::hex << r.abstract;
    EXPECT_EQ(SigGetX87Control() & kUsedBits, r.backToX87 & kUsedBits) << std::hex << r.abstract;
    SigLoadX87Control(kAllMasked);
  }
  // 0x30000 in the abstract precision field gives 24 bits, as 0x20000 does.
  SigControlWordAbstract(0x30000, 0x30000);
  EXPECT_EQ(SigGetX87Control() & 0x300, 0u);
  SigLoadX87Control(kAllMasked);
  EXPECT_EQ(SigControlWordAbstract(0x300, 0x300), kBaseAbstract | 0x300);
  EXPECT_EQ(SigGetX87Control() & 0xC00, 0xC00u);

  const struct {
    uint16_t sw;
    uint32_t abstract;
  } flags[] = {{0x01, 0x10}, {0x02, 0x80000}, {0x04, 0x08}, {0x08, 0x04}, {0x10, 0x02}, {0x20, 0x01}, {0x3F, 0x8001F}};
  SigLoadX87Control(kAllMasked);
  for (const auto& f : flags) {
    SetX87Status(f.sw);
    EXPECT_EQ(SigStatusWordAbstract(), f.abstract) << std::hex << f.sw;
    EXPECT_EQ(SigClearStatusWordAbstract(), f.abstract) << std::hex << f.sw;
    EXPECT_EQ(SigStatusWordAbstract(), 0u);
  }
}

TEST(ProcessorTest, NanAndFinitenessOfTheSpecialValues) {
  const struct {
    uint64_t bits;
    uint32_t nan, finite;
  } cases[] = {
      {0x0000000000000000ull, 0, 1}, {0x8000000000000000ull, 0, 1}, {0x3FF0000000000000ull, 0, 1},
      {0x7FEFFFFFFFFFFFFFull, 0, 1}, {0x0000000000000001ull, 0, 1}, {0x7FF0000000000000ull, 0, 0},
      {0xFFF0000000000000ull, 0, 0}, {0x7FF8000000000000ull, 1, 0}, {0xFFF8000000000000ull, 1, 0},
      {0x7FF0000000000001ull, 1, 0}, {0xFFF0000000000001ull, 1, 0}, {0x7FF4000000000000ull, 1, 0},
      {0x7FFFFFFFFFFFFFFFull, 1, 0},
  };
  for (const auto& c : cases) {
    // Built in place: a double returned by a function comes back through the x87 unit on this
    // ABI, which would quiet a signalling NaN.
    double x;
    std::memcpy(&x, &c.bits, 8);
    EXPECT_EQ(SigIsNan(x), c.nan) << std::hex << c.bits;
    EXPECT_EQ(SigIsFinite(x), c.finite) << std::hex << c.bits;
  }
}

}  // namespace
