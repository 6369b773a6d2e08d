// Processor helpers of the signal library: identification (CPUID), the time-stamp counter, the
// x87 control and status words and the SSE control and status register (MXCSR), the x87 words
// in the abstract encoding of the runtime's floating-point control interface, NaN and finiteness
// tests, and a cache-size lookup through a caller's table. One build for all: nothing dispatches
// to them, and the build selection does not consult them.
//
// The control-word helpers act on the calling thread's floating-point state only.
#pragma once

#include <cstdint>

namespace sig_common {

// The output of one CPUID run.
struct SigCpuidRegisters {
  uint32_t eax, ebx, ecx, edx;
};

// The processor description; leaf 1 means CPUID with EAX = 1, flags are 0 or 1.
struct SigProcessorInfo {
  uint32_t family;             // leaf 1 EAX bits 8 to 11
  uint32_t stepping;           // leaf 1 EAX bits 0 to 3
  uint32_t model;              // leaf 1 EAX bits 4 to 7
  uint32_t processorType;      // leaf 1 EAX bits 12 and 13
  uint32_t featureFlags;       // leaf 1 EDX
  uint32_t cacheDescriptorsA;  // leaf 2 EAX
  uint32_t cacheDescriptorsD;  // leaf 2 EDX
  uint32_t mmx;
  uint32_t reserved;           // never written
  uint32_t sse;
  uint32_t sse2;
  uint32_t hyperThreading;     // as SigHasHyperThreading
  uint32_t sse3;
  uint32_t longMode;           // as SigHasLongMode
  uint32_t ssse3;
  uint32_t coresPerPackage;    // as SigCoresPerPackage
  uint32_t sse41;
  uint32_t sse42;
  uint32_t extendedFamily;     // leaf 1 EAX bits 20 to 27
  uint32_t extendedModel;      // leaf 1 EAX bits 16 to 19
  uint32_t movbe;
  uint32_t avx;                // leaf 1 ECX bit 28, without the operating-system test
  uint32_t osxsave;
};

// One entry of a caller's cache table; the low byte of the descriptor word is compared, and an
// entry whose descriptor word is 0 ends the table.
struct SigCacheTableEntry {
  uint32_t descriptor;
  int32_t value;
};

uint32_t SigCpuidAvailable();  // 1 when the ID bit of the flags register can be toggled
uint32_t SigCpuidMaxLeaf();
uint32_t SigHasTsc();
uint32_t SigHasMmx();
uint32_t SigHasSse();
uint32_t SigHasSse2();
uint32_t SigHasHyperThreading();  // the flag set and more than one logical processor
uint32_t SigHasSse3();
uint32_t SigHasSsse3();
uint32_t SigHasSse41();
uint32_t SigHasSse42();
uint32_t SigHasMovbe();
// AVX present and its register state enabled by the operating system. The extended control
// register is read only when the processor reports OSXSAVE: without it the instruction faults.
uint32_t SigHasAvx();
uint32_t SigCoresPerPackage();  // 1 when leaf 4 does not exist
uint32_t SigHasLongMode();      // 0 when leaf 0x80000001 does not exist
// The same two queries over the CPUID runs that `read` gives (leaf, sub-leaf), so that the answers
// of processors without the leaves can be tried on any processor.
using SigCpuidReader = SigCpuidRegisters (*)(uint32_t leaf, uint32_t subLeaf);
uint32_t SigCoresPerPackageFrom(SigCpuidReader read);
uint32_t SigHasLongModeFrom(SigCpuidReader read);
uint32_t SigGetProcessorInfo(SigProcessorInfo* info);  // returns leaf 2 EAX
uint64_t SigReadTimeStamp();
uint32_t SigIsDescriptorVendor();  // the maker whose leaf-2 descriptor codes the library knows
uint32_t SigCpuid(SigCpuidRegisters* regs, uint32_t leaf, uint32_t subLeaf);  // returns EAX

// The value of the first entry whose descriptor byte is one of the processor's leaf-2 descriptor
// bytes; -1 when leaf 2 takes more than one run, holds no descriptors, or nothing matches.
int32_t SigCacheSizeFromTable(const SigCacheTableEntry* table);
// The same walk over given leaf-2 registers.
int32_t SigCacheSizeFromLeaf2(const SigCpuidRegisters& leaf2, const SigCacheTableEntry* table);
// The descriptor bytes of one leaf-2 run (the three upper bytes of EAX, then EBX, ECX and EDX;
// a register with bit 31 set, and byte 0, read as 0); false when the run count is not 1 or no
// register holds descriptors.
bool SigLeaf2DescriptorBytes(const SigCpuidRegisters& leaf2, uint8_t bytes[16]);

uint32_t SigGetX87Control();
uint32_t SigSetX87ControlMasked(uint32_t value, uint32_t mask);  // returns the old word
uint32_t SigUpdateX87Control(uint32_t value, uint32_t mask);     // writes only on a change
void SigLoadX87Control(uint32_t word);
uint32_t SigGetX87Status();
uint32_t SigClearX87Status();  // returns the status before the exception flags are cleared
// The three loads of MXCSR clear the bits that the processor reserves (its FXSAVE mask) first, so a
// reserved bit in an argument is dropped rather than faulting.
uint32_t SigGetMxcsr();
uint32_t SigSetMxcsrMasked(uint32_t value, uint32_t mask);  // returns the old register
uint32_t SigSetMxcsrRounding(uint32_t roundingBits);        // bits 13 and 14; returns the old register
void SigLoadMxcsr(uint32_t word);
uint32_t SigResetMxcsr();  // 0x1F80; returns the old register
uint32_t SigHasDenormalsAreZero();

// The abstract encoding: masks 0x10 invalid, 0x80000 denormal, 0x08 zero-divide, 0x04 overflow,
// 0x02 underflow, 0x01 precision; rounding 0, 0x100, 0x200, 0x300; precision 0x20000 (24 bits),
// 0x10000 (53 bits), 0 (64 bits); 0x40000 infinity control.
uint32_t SigControlWordAbstract(uint32_t value, uint32_t mask);  // returns the new word
uint32_t SigStatusWordAbstract();
uint32_t SigClearStatusWordAbstract();

uint32_t SigIsNan(double x);
uint32_t SigIsFinite(double x);

}  // namespace sig_common
