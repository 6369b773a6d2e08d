// Processor identification and control-word helpers.
#include "siglib/core/SigProcessor.h"

#include <cpuid.h>
#include <xmmintrin.h>

#include <cstring>

namespace sig_common {

namespace {

// The CPUID queries below run the instruction again through this function on each call, with the
// sub-leaf in ECX. Its parameters match SigCpuidReader, so it can also be passed as the live
// reader to the two queries that take one.
SigCpuidRegisters Leaf(uint32_t leaf, uint32_t subLeaf = 0) {
  SigCpuidRegisters r;
  __cpuid_count(leaf, subLeaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

inline uint32_t Bit(uint32_t word, int bit) { return (word >> bit) & 1u; }

// The extended control register 0 (XGETBV, spelled out for assemblers without the mnemonic).
uint64_t ReadXcr0() {
  // ECX = 0 selects the register, and the 64-bit result comes back split over EDX and EAX.
  uint32_t lo, hi;
  __asm__ __volatile__(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

// The x87 control word bits and their abstract values, mask by mask.
struct FlagPair {
  uint32_t x87, abstract;
};
// Read in both directions by the two conversions, so a pair changed here changes both
// consistently.
constexpr FlagPair kExceptionFlags[] = {
    {0x01, 0x10}, {0x02, 0x80000}, {0x04, 0x08}, {0x08, 0x04}, {0x10, 0x02}, {0x20, 0x01},
};

// Serves the control word and the status word alike, because the six exception masks of the one
// and the six flags of the other occupy the same bits 0 to 5. A word with all six set, 0x3F, gives
// 0x8001F.
uint32_t ExceptionsToAbstract(uint32_t word) {
  uint32_t a = 0;
  for (const FlagPair& f : kExceptionFlags)
    if (word & f.x87) a |= f.abstract;
  return a;
}

// For example 0x027F gives 0x8001F for the masks, 0 for the rounding and 0x10000 for 53 bits,
// together 0x9001F.
uint32_t ControlToAbstract(uint32_t cw) {
  uint32_t a = ExceptionsToAbstract(cw);
  a |= (cw & 0xC00) >> 2;  // rounding: 0x400, 0x800, 0xC00 to 0x100, 0x200, 0x300
  switch (cw & 0x300) {
    case 0x000: a |= 0x20000; break;  // 24 bits
    case 0x200: a |= 0x10000; break;  // 53 bits
    default: break;                   // 64 bits, and the reserved 0x100
  }
  if (cw & 0x1000) a |= 0x40000;
  return a;
}

// Bits without an x87 counterpart are dropped. 0x9001F gives 0x3F for the masks plus 0x200 for the
// precision, so 0x23F.
uint32_t AbstractToControl(uint32_t a) {
  uint32_t cw = 0;
  for (const FlagPair& f : kExceptionFlags)
    if (a & f.abstract) cw |= f.x87;
  cw |= (a & 0x300) << 2;
  // The two encodings number the precisions in opposite order: abstract 0 means 64 bits, which the
  // x87 word spells with both bits set, so this field needs a case for zero.
  switch (a & 0x30000) {
    case 0x00000: cw |= 0x300; break;
    case 0x10000: cw |= 0x200; break;
    default: break;  // 0x20000 and 0x30000: 24 bits
  }
  if (a & 0x40000) cw |= 0x1000;
  return cw;
}

uint16_t StoreControl() {
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}

uint16_t StoreStatus() {
  uint16_t sw;
  __asm__ __volatile__("fnstsw %0" : "=m"(sw));
  return sw;
}

// If the new word unmasks an exception whose status flag is already set, the next waiting x87
// instruction raises it.
void LoadControl(uint16_t cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }

void ClearExceptions() { __asm__ __volatile__("fnclex"); }

// The MXCSR mask field (bytes 28 to 31) of an FXSAVE image taken into a zero-filled area: 0 on
// processors that predate the field.
uint32_t MxcsrMaskField() {
  // FXSAVE stores 512 bytes and faults when the address is not 16-byte aligned.
  alignas(16) uint8_t area[512];
  std::memset(area, 0, sizeof area);
  __asm__ __volatile__("fxsave %0" : "=m"(area));
  uint32_t mask;
  std::memcpy(&mask, area + 28, 4);
  return mask;
}

// Loading a bit that the processor reserves in MXCSR raises a general-protection fault, which ends
// the process: every load keeps only the bits of the mask field, or of the fixed mask 0xFFBF that
// applies where the field reads 0. The mask is a property of the processor, read once.
void LoadMxcsrAllowed(uint32_t word) {
  static const uint32_t allowed = [] {
    const uint32_t field = MxcsrMaskField();
    return field != 0 ? field : 0xFFBFu;
  }();
  _mm_setcsr(word & allowed);
}

}  // namespace

uint32_t SigCpuidAvailable() {
#if defined(__i386__)
  // Flips bit 21 of the flags, reads the flags back to see whether the change held, then restores
  // the original value. The pushes and pops balance, so the stack pointer ends where it began.
  uint32_t before, after;
  __asm__ __volatile__(
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x200000, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "pushl %0\n\t"
      "popfl"
      : "=&r"(before), "=&r"(after)
      :
      : "cc");
  return ((before ^ after) & 0x200000) != 0 ? 1 : 0;
#else
  return 1;  // every x86-64 processor has it
#endif
}

uint32_t SigCpuidMaxLeaf() { return Leaf(0).eax; }
uint32_t SigHasTsc() { return Bit(Leaf(1).edx, 4); }
uint32_t SigHasMmx() { return Bit(Leaf(1).edx, 23); }
uint32_t SigHasSse() { return Bit(Leaf(1).edx, 25); }
uint32_t SigHasSse2() { return Bit(Leaf(1).edx, 26); }

// The flag alone does not prove several logical processors, so the count in EBX bits 16 to 23 must
// also exceed 1.
uint32_t SigHasHyperThreading() {
  const SigCpuidRegisters r = Leaf(1);
  return Bit(r.edx, 28) && ((r.ebx >> 16) & 0xFF) > 1 ? 1 : 0;
}

uint32_t SigHasSse3() { return Bit(Leaf(1).ecx, 0); }
uint32_t SigHasSsse3() { return Bit(Leaf(1).ecx, 9); }
uint32_t SigHasSse41() { return Bit(Leaf(1).ecx, 19); }
uint32_t SigHasSse42() { return Bit(Leaf(1).ecx, 20); }
uint32_t SigHasMovbe() { return Bit(Leaf(1).ecx, 22); }

uint32_t SigHasAvx() {
  const uint32_t ecx = Leaf(1).ecx;
  if (!Bit(ecx, 27) || !Bit(ecx, 28)) return 0;
  // Bits 1 and 2 stand for the XMM and YMM state, and AVX needs both: 7 passes, 3 does not.
  return (ReadXcr0() & 6) == 6 ? 1 : 0;
}

// Leaf 4 stores the core count less one in EAX bits 26 to 31, so 0x1C000000 gives 7 + 1 = 8. The
// highest leaf is checked first because a leaf beyond it gives no meaningful count.
uint32_t SigCoresPerPackageFrom(SigCpuidReader read) {
  return read(0, 0).eax >= 4 ? (read(4, 0).eax >> 26) + 1 : 1;
}

uint32_t SigHasLongModeFrom(SigCpuidReader read) {
  return read(0x80000000u, 0).eax >= 0x80000001u ? Bit(read(0x80000001u, 0).edx, 29) : 0;
}

uint32_t SigCoresPerPackage() { return SigCoresPerPackageFrom(Leaf); }
uint32_t SigHasLongMode() { return SigHasLongModeFrom(Leaf); }

// Family and model stay in raw pieces for the caller to combine: leaf 1 EAX = 0x000906EA gives
// family 6, model 0xE, extended model 9 and stepping 0xA.
uint32_t SigGetProcessorInfo(SigProcessorInfo* info) {
  const SigCpuidRegisters r1 = Leaf(1), r2 = Leaf(2);
  info->family = (r1.eax >> 8) & 0xF;
  info->stepping = r1.eax & 0xF;
  info->model = (r1.eax >> 4) & 0xF;
  info->processorType = (r1.eax >> 12) & 3;
  info->featureFlags = r1.edx;
  info->cacheDescriptorsA = r2.eax;
  info->cacheDescriptorsD = r2.edx;
  info->mmx = Bit(r1.edx, 23);
  info->sse = Bit(r1.edx, 25);
  info->sse2 = Bit(r1.edx, 26);
  info->hyperThreading = SigHasHyperThreading();
  info->sse3 = Bit(r1.ecx, 0);
  info->longMode = SigHasLongMode();
  info->ssse3 = Bit(r1.ecx, 9);
  info->coresPerPackage = SigCoresPerPackage();
  info->sse41 = Bit(r1.ecx, 19);
  info->sse42 = Bit(r1.ecx, 20);
  info->extendedFamily = (r1.eax >> 20) & 0xFF;
  info->extendedModel = (r1.eax >> 16) & 0xF;
  info->movbe = Bit(r1.ecx, 22);
  info->avx = Bit(r1.ecx, 28);
  info->osxsave = Bit(r1.ecx, 27);
  return r2.eax;
}

// RDTSC does not wait for earlier instructions to finish, so very short intervals need a
// serializing instruction around the reads.
uint64_t SigReadTimeStamp() {
  uint32_t lo, hi;
  __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

uint32_t SigIsDescriptorVendor() {
  // The vendor text is spread over EBX, EDX and ECX in that order, and has no terminator, hence
  // the fixed-length compare.
  const SigCpuidRegisters r = Leaf(0);
  char vendor[12];
  std::memcpy(vendor, &r.ebx, 4);
  std::memcpy(vendor + 4, &r.edx, 4);
  std::memcpy(vendor + 8, &r.ecx, 4);
  return std::memcmp(vendor, "GenuineIntel", 12) == 0 ? 1 : 0;
}

uint32_t SigCpuid(SigCpuidRegisters* regs, uint32_t leaf, uint32_t subLeaf) {
  *regs = Leaf(leaf, subLeaf);
  return regs->eax;
}

bool SigLeaf2DescriptorBytes(const SigCpuidRegisters& leaf2, uint8_t bytes[16]) {
  if ((leaf2.eax & 0xFF) != 1) return false;  // the descriptors take more than one run
  // The low byte of EAX is the run count, so it is cleared to keep it from matching as a
  // descriptor.
  uint32_t regs[4] = {leaf2.eax & 0xFFFFFF00u, leaf2.ebx, leaf2.ecx, leaf2.edx};
  bool any = false;
  for (uint32_t& r : regs) {
    if (r & 0x80000000u) r = 0;  // bit 31 set: the register holds no descriptors
    any = any || r != 0;
  }
  std::memcpy(bytes, regs, 16);
  return any;
}

// Table order decides, not the order of the processor's bytes: when two entries match, the earlier
// one wins.
int32_t SigCacheSizeFromLeaf2(const SigCpuidRegisters& leaf2, const SigCacheTableEntry* table) {
  uint8_t bytes[16];
  if (!SigLeaf2DescriptorBytes(leaf2, bytes)) return -1;
  for (; table->descriptor != 0; ++table) {
    const uint8_t wanted = static_cast<uint8_t>(table->descriptor);
    // A word such as 0x100 is not the end mark, yet its low byte is 0 and would match the cleared
    // byte 0.
    if (wanted == 0) continue;  // the null descriptor fills unused bytes
    for (uint8_t byte : bytes)
      if (byte == wanted) return table->value;
  }
  return -1;
}

int32_t SigCacheSizeFromTable(const SigCacheTableEntry* table) { return SigCacheSizeFromLeaf2(Leaf(2), table); }

uint32_t SigGetX87Control() { return StoreControl(); }

// Old word 0x037F with value 0x0200 and mask 0x0300 loads 0x027F.
uint32_t SigSetX87ControlMasked(uint32_t value, uint32_t mask) {
  const uint16_t old = StoreControl();
  LoadControl(static_cast<uint16_t>((old & ~mask) | (value & mask)));
  return old;
}

// The value is not masked here, so it must lie within the mask; a bit outside it would be set in
// the word and defeat the comparison.
uint32_t SigUpdateX87Control(uint32_t value, uint32_t mask) {
  const uint16_t old = StoreControl();
  if ((old & mask) != value) LoadControl(static_cast<uint16_t>((old & ~mask) | value));
  return old;
}

void SigLoadX87Control(uint32_t word) { LoadControl(static_cast<uint16_t>(word)); }

uint32_t SigGetX87Status() { return StoreStatus(); }

uint32_t SigClearX87Status() {
  const uint16_t sw = StoreStatus();
  ClearExceptions();
  return sw;
}

uint32_t SigGetMxcsr() { return _mm_getcsr(); }

// With the fixed mask 0xFFBF, setting 0x8040 in 0x1F80 forms 0x9FC0 but loads 0x9F80.
uint32_t SigSetMxcsrMasked(uint32_t value, uint32_t mask) {
  const uint32_t old = _mm_getcsr();
  LoadMxcsrAllowed((old & ~mask) | (value & mask));
  return old;
}

uint32_t SigSetMxcsrRounding(uint32_t roundingBits) {
  const uint32_t old = _mm_getcsr();
  if ((old & 0x6000) != roundingBits) LoadMxcsrAllowed((old & ~0x6000u) | roundingBits);
  return old;
}

void SigLoadMxcsr(uint32_t word) { LoadMxcsrAllowed(word); }

uint32_t SigResetMxcsr() {
  const uint32_t old = _mm_getcsr();
  // All exceptions masked, flags clear, round to nearest. No reserved bit is set, so the filter is
  // not needed.
  _mm_setcsr(0x1F80);
  return old;
}

uint32_t SigHasDenormalsAreZero() {
  const uint32_t mask = MxcsrMaskField();
  return mask != 0 && (mask & 0x40) != 0 ? 1 : 0;
}

// The merge happens in the abstract encoding, and the result is read back from the register, so it
// shows what took effect: a requested precision of 0x30000 returns as 0x20000.
uint32_t SigControlWordAbstract(uint32_t value, uint32_t mask) {
  const uint32_t current = ControlToAbstract(StoreControl());
  LoadControl(static_cast<uint16_t>(AbstractToControl((value & mask) | (current & ~mask))));
  return ControlToAbstract(StoreControl());
}

uint32_t SigStatusWordAbstract() { return ExceptionsToAbstract(StoreStatus()); }

uint32_t SigClearStatusWordAbstract() {
  // Taken before the clear, which would erase the flags to be returned.
  const uint32_t a = ExceptionsToAbstract(StoreStatus());
  ClearExceptions();
  return a;
}

// The upper 16 bits decide, and for a signalling NaN the lower 51 mantissa bits.
uint32_t SigIsNan(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  // Holds the sign, the 11 exponent bits and the top 4 mantissa bits; the masks below ignore the
  // sign.
  const uint32_t h = static_cast<uint32_t>(b >> 48);
  if ((h & 0x7FF8) == 0x7FF8) return 1;
  // An infinity has the same upper bits as a signalling NaN, but its remaining mantissa bits are
  // all 0, so it gives 0.
  return (h & 0x7FF8) == 0x7FF0 && (b & 0x0007FFFFFFFFFFFFull) != 0 ? 1 : 0;
}

// An exponent of all ones marks infinities and NaNs: 1.0 has upper bits 0x3FF0 and gives 1, minus
// infinity has 0xFFF0 and gives 0.
uint32_t SigIsFinite(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return (static_cast<uint32_t>(b >> 48) & 0x7FF0) == 0x7FF0 ? 0 : 1;
}

}  // namespace sig_common
