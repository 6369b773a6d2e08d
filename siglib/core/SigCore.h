// Signal library core: status codes, builds, aligned memory, vector primitives, sample conversions
// and up-sampling.
//
// Every routine exists once per build, in a namespace of its own: sig_generic (scalar), sig_sse2,
// sig_sse3 and sig_ssse3 (the one code of the three SSSE3 builds). Each build calls its own
// routines directly; only the dispatching entries (siglib/dispatch/SigDispatch.h) go through
// SigDispatchIndex.
// Routines with one implementation for every build live in sig_common and are also visible by
// their plain names inside each build namespace.
#pragma once

#include <cstddef>
#include <cstdint>

// The status word of every checked routine.
typedef int32_t SigStatus;
enum : int32_t {
  SigOk = 0,
  SigBadLength = -6,          // a length, count or size not positive or out of its range
  SigNullPointer = -8,        // a required pointer is null
  SigOutOfMemory = -9,
  SigBadTransformOrder = -15,
  SigBadScaleFlag = -16,
  SigWrongObject = -17,       // a state record of another kind
  SigBadTapCount = -26,
  SigBadPhase = -30,          // up-sampling phase outside 0 .. factor - 1
  SigBadFactor = -31,         // up-sampling factor not positive
  SigBadTonePhase = -44,
  SigBadToneFrequency = -45,
  SigBadToneMagnitude = -46,
  SigUnknownProcessorType = 21,  // a warning: nothing was changed
};

// The six builds of a dispatched routine, in table order. Builds 3 to 5 share one code.
enum SigBuild : int32_t {
  SigBuildGeneric = 0,
  SigBuildSse2 = 1,
  SigBuildSse3 = 2,
  SigBuildSsse3A = 3,
  SigBuildSsse3B = 4,
  SigBuildSsse3C = 5,
};
constexpr int SigBuildCount = 6;

namespace sig_common {

// The allocation hooks, in slot order. Fixed from load: nothing in the system changes them (tests
// point them at counting fakes and put them back).
struct SigMemoryHookTable {
  void* (*allocate)(size_t bytes);
  void* (*allocateZeroed)(size_t count, size_t size);
  void* (*reallocate)(void* block, size_t bytes);
  void (*release)(void* block);
};
extern SigMemoryHookTable SigMemoryHooks;

// A 32-byte-aligned block of bytes; null for a count of 0 or less, for a count whose raw block
// (bytes + 36) would not fit in 31 bits, and when slot 0 fails. The raw address sits in the word
// just before the block.
void* SigAlignedAlloc(int32_t bytes);
// Releases a block of SigAlignedAlloc through slot 3; null is ignored.
void SigAlignedFree(void* block);

void* SigAlloc(int32_t bytes);
double* SigAllocDoubles(int32_t count);
float* SigAllocFloats(int32_t count);
// Releases a block of any of the three allocators; null is ignored.
void SigFree(void* block);

// The largest cache that the processor's leaf-2 descriptors report, in bytes, or -1 when it cannot
// be told (another maker, descriptors spread over several runs, none listed).
int32_t SigLookupCacheSize();
// The copy and zero kernels of builds 1 to 5 ask this for the cache size on every call that
// reaches their streaming test. It gives SigLookupCacheSize's answer, looked up on the first call
// and kept; only tests point it elsewhere.
extern int32_t (*SigCacheSizeProbe)();

}  // namespace sig_common

// Routines of every build. Inner kernels check nothing; the checked routines return SigStatus:
// null pointers first (-8), then counts (-6).
#define SIG_EVERY_BUILD_ROUTINES                                                                   \
  using sig_common::SigAlloc;                                                                      \
  using sig_common::SigAllocDoubles;                                                               \
  using sig_common::SigAllocFloats;                                                                \
  using sig_common::SigFree;                                                                       \
  /* Byte copy of ranges that do not overlap and byte zero fill; both return dst. The generic   */ \
  /* kernels do nothing for n <= 0, those of builds 1 to 5 need n >= 1.                          */ \
  void* VecCopyBytes(const void* src, void* dst, int32_t n);                                       \
  void* VecZeroBytes(void* dst, int32_t n);                                                        \
  SigStatus VecCopyFloats(const float* src, float* dst, int32_t n);                                \
  SigStatus VecCopyDoubles(const double* src, double* dst, int32_t n);                             \
  /* Moves are safe for any overlap. */                                                            \
  SigStatus VecMoveFloats(const float* src, float* dst, int32_t n);                                \
  SigStatus VecMoveDoubles(const double* src, double* dst, int32_t n);                             \
  SigStatus VecZeroDoubles(double* dst, int32_t n);                                                \
  /* Exact widening; narrowing clamps to the float range (see each build for NaN). */              \
  SigStatus ConvertFloatToDouble(const float* src, double* dst, int32_t n);                        \
  SigStatus ConvertDoubleToFloat(const double* src, float* dst, int32_t n);                        \
  SigStatus ConvertShortToFloat(const int16_t* src, float* dst, int32_t n);                        \
  /* dst[k] = src[k] * scale * 2^-scaleFactor rounded and saturated to 16 bits. */                 \
  SigStatus ConvertFloatToShortScaled(const float* src, float scale, int16_t* dst, int32_t n,      \
                                      int32_t scaleFactor);                                        \
  SigStatus VecCopyShorts(const int16_t* src, int16_t* dst, int32_t n);                            \
  /* Zero insertion: dst[phase + k * factor] = src[k], zeros elsewhere, *dstLen = n * factor.   */ \
  SigStatus UpsampleShort(const int16_t* src, int32_t n, int16_t* dst, int32_t* dstLen,            \
                          int32_t factor, const int32_t* phase);

// Routines of builds 1 to 5 only.
#define SIG_SIMD_BUILD_ROUTINES                                                                    \
  void VecMoveBytes(const void* src, void* dst, int32_t n);                                        \
  void ConvertFloatToDoubleKernel(const float* src, double* dst, int32_t n);                       \
  void ConvertDoubleToFloatKernel(const double* src, float* dst, int32_t n);                       \
  void ConvertShortToDoubleScaled(const int16_t* src, double* dst, int32_t n, const double* scale); \
  void ConvertShortToDouble(const int16_t* src, double* dst, int32_t n);                           \
  void ConvertShortToFloatScaled(const int16_t* src, float* dst, int32_t n, const float* scale);   \
  void ConvertShortToFloatUnscaled(const int16_t* src, float* dst, int32_t n);                     \
  void ConvertShortToFloatKernel(const int16_t* src, float* dst, int32_t n);                       \
  void ConvertFloatToShortScaledKernel(const float* src, float scale, int16_t* dst, int32_t n,     \
                                       int32_t scaleFactor);                                       \
  /* Up-sampling members: element sizes 2, 4, 8 and 16 bytes. The *By2 members take phase 0 or  */ \
  /* 1; the others clear the output and store the elements one stride (in bytes) apart.         */ \
  void UpsampleShortKernel(const int16_t* src, int32_t count, int16_t* dst, int32_t zeroCount,     \
                           int32_t strideBytes, int32_t phase);                                    \
  void UpsampleShortBy2(const int16_t* src, int32_t count, int16_t* dst, int32_t phase);           \
  void Upsample4Byte(const void* src, int32_t count, void* dst, int32_t zeroCount,                 \
                     int32_t strideBytes, int32_t phase);                                          \
  void Upsample4ByteBy2(const void* src, int32_t count, void* dst, int32_t phase);                 \
  void Upsample8Byte(const void* src, int32_t count, void* dst, int32_t strideBytes,               \
                     int32_t phaseBytes);                                                          \
  void Upsample8ByteBy2(const void* src, int32_t count, void* dst, int32_t phase);                 \
  void Upsample16ByteBy2(const void* src, int32_t count, void* dst, int32_t phase);

// Element-wise complex products of interleaved (re, im) arrays; n <= 0 does nothing.
#define SIG_COMPLEX_MUL_ROUTINES                                                                   \
  void VecMulComplexDoublesInPlace(const double* src, double* srcDst, int32_t n);                  \
  void VecMulComplexDoubles(const double* srcA, const double* srcB, double* dst, int32_t n);       \
  void VecMulComplexFloatsInPlace(const float* src, float* srcDst, int32_t n);                     \
  void VecMulComplexFloats(const float* srcA, const float* srcB, float* dst, int32_t n);

namespace sig_generic {
SIG_EVERY_BUILD_ROUTINES
// Rounds toward zero, whatever the caller's rounding mode.
int32_t SigTruncateToInt(double value);
}  // namespace sig_generic

namespace sig_sse2 {
SIG_EVERY_BUILD_ROUTINES
SIG_SIMD_BUILD_ROUTINES
}  // namespace sig_sse2

namespace sig_sse3 {
SIG_EVERY_BUILD_ROUTINES
SIG_SIMD_BUILD_ROUTINES
SIG_COMPLEX_MUL_ROUTINES
}  // namespace sig_sse3

namespace sig_ssse3 {
SIG_EVERY_BUILD_ROUTINES
SIG_SIMD_BUILD_ROUTINES
SIG_COMPLEX_MUL_ROUTINES
}  // namespace sig_ssse3
