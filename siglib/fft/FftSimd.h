// The FFT engine of builds 1 to 5: their state routines, real front ends and inner routines.
//
// A state made by one build's FftRealGetSize/FftRealInit is read only by that build's transforms:
// its bit-reversal list, radix-4 twiddles and real twiddles are laid out for the pair arithmetic
// below and differ from the generic build's tables. Builds 3 to 5 share one code (sig_ssse3); the
// SSE2 (sig_sse2) and SSE3 (sig_sse3) builds differ from it in their limits and schedules only.
// Every routine here uses SSE2 and nothing beyond it, apart from the SSE3 complex products of
// FftSpectrumMultiply in builds 2 to 5. The bit reversals (single values through the group offsets,
// or 32 x 32 tiles above the in-core orders) move XMM registers only: no MMX register is touched,
// so x87 code after them always finds an empty register stack and no EMMS is owed.
#pragma once
#include <cstdint>

#include "siglib/fft/FftPermute.h"
#include "siglib/fft/FftReal.h"

#define FFT_SIMD_BUILD_ROUTINES                                                                    \
  /* Public routines: the statuses and argument rules of the generic build's members.          */ \
  SigStatus FftRealGetSize(int order, int flag, int hint, int* stateBytes, int* initBytes,         \
                           int* workBytes);                                                        \
  SigStatus FftRealInit(FftRealState** out, int order, int flag, int hint, void* mem,              \
                        void* initBuf);                                                            \
  SigStatus FftRealCreate(FftRealState** out, int order, int flag, int hint);                      \
  SigStatus FftRealForward(const double* src, double* dst, const FftRealState* state, void* work); \
  SigStatus FftRealInverse(const double* src, double* dst, const FftRealState* state, void* work); \
  SigStatus FftSpectrumMultiply(const double* src, double* srcDst, int n);                         \
  /* The forward transform, then dst *= spectrum, bit for bit the two calls.                    */ \
  SigStatus FftRealForwardMultiply(const double* src, double* dst, const double* spectrum,         \
                                   const FftRealState* state, void* work);                         \
  /* Table builders; each returns the next 32-byte boundary after what it wrote.               */ \
  /* Group offsets: n/4 + 1 words, word k = 2 r(k) (k with its f-2 low bits reversed), then 0. */ \
  void* FftBuildBitReverseTable(int f, int32_t* list);                                             \
  /* Pair twiddles of every radix-4 stage of order f, 12 doubles per two butterflies.          */ \
  void* FftBuildRadix4Twiddles(int f, const double* sine, int sineOrder, double* out);             \
  /* Real twiddle records (a_k, a_k+1, b_k, b_k+1) for k = 1, 3, .. N/4 - 1.                   */ \
  void* FftBuildRealForwardTwiddles(int order, const double* sine, int sineOrder, double* out);    \
  void* FftBuildRealInverseTwiddles(int order, const double* sine, int sineOrder, double* out);    \
  /* In-core complex transforms of n >= 8 values in natural order (bit reversal folded into    */ \
  /* the first pass), src == dst allowed; work holds n values and is used when dst is src or   */ \
  /* not 16-byte aligned. Unscaled.                                                            */ \
  void FftComplexForward(const double* src, double* dst, int n, const double* twiddles,            \
                         const int32_t* offsets, double* work);                                    \
  void FftComplexInverse(const double* src, double* dst, int n, const double* twiddles,            \
                         const int32_t* offsets, double* work);                                    \
  /* The same from bit-reversed input in place (n >= 16); the result is interleaved when       */ \
  /* interleavedOutput is 1, in blocks (re k, re k+1, im k, im k+1) otherwise. work is used    */ \
  /* only when data is not 16-byte aligned.                                                    */ \
  void FftComplexForwardPasses(double* data, int n, const double* twiddles, double* work,          \
                               int interleavedOutput);                                             \
  void FftComplexInversePasses(double* data, int n, const double* twiddles, double* work,          \
                               int interleavedOutput);                                             \
  /* The same transforms on split data: real parts in one array, imaginary parts in another;   */ \
  /* work (n values, 16-byte aligned) is the pass area from n = 16 on. In place allowed.        */ \
  void FftSplitForward(const double* srcRe, const double* srcIm, double* dstRe, double* dstIm,     \
                       int n, const double* twiddles, const int32_t* offsets, double* work);       \
  void FftSplitInverse(const double* srcRe, const double* srcIm, double* dstRe, double* dstIm,     \
                       int n, const double* twiddles, const int32_t* offsets, double* work);       \
  void FftSplitForwardPasses(double* dataRe, double* dataIm, int n, const double* twiddles,        \
                             double* work);                                                        \
  void FftSplitInversePasses(double* dataRe, double* dataIm, int n, const double* twiddles,        \
                             double* work);                                                        \
  /* Complex orders above kLastOwnOrder: bit reversal, split into sub-transforms, column      */ \
  /* stages; scaled as the state asks; src == dst allowed, work of the state's work size.      */ \
  void FftLargeForward(const FftRealState* state, const double* src, double* dst, int f, void* work); \
  void FftLargeInverse(const FftRealState* state, const double* src, double* dst, int f, void* work); \
  /* Real steps around the half-length complex transform (n a multiple of 4, tables in record  */ \
  /* layout), and the scaling of the front ends.                                               */ \
  void FftRealForwardPost(double* data, int n, int direction, const double* twiddles);             \
  void FftRealForwardPostMultiply(double* data, int n, const double* twiddles,                     \
                                  const double* spectrum);                                         \
  void FftRealInversePre(const double* src, double* dst, int n, int direction,                     \
                         const double* twiddles);                                                  \
  SigStatus VecScaleDoubles(double factor, double* data, int n);                                   \
  void VecScaleDoublesKernel(double factor, double* data, int n);

namespace sig_sse2 {
FFT_SIMD_BUILD_ROUTINES
FFT_REVERSE_BLOCK(1)
constexpr int FftInCoreMaxOrder = 13;
}  // namespace sig_sse2

namespace sig_sse3 {
FFT_SIMD_BUILD_ROUTINES
FFT_REVERSE_BLOCK(2)
constexpr int FftInCoreMaxOrder = 14;
}  // namespace sig_sse3

namespace sig_ssse3 {
FFT_SIMD_BUILD_ROUTINES
FFT_SWAP_PERMUTE_BLOCK
// One 4n-point transform from four n-point ones: the strided drivers transform x[4j] and x[4j + 1]
// (n >= 64) into 2n slots in blocks (U, then V); a second call on x advanced by two elements
// fills the next 2n; the combine runs the last radix-4 stage over the 4n slots (L = n, k < count,
// count even), interleaved or split out. work holds 2n values when dst is src or unaligned.
void FftStridedForward(const double* src, double* dst, int n, const double* twiddles, const int32_t* offsets,
                       double* work);
void FftStridedInverse(const double* src, double* dst, int n, const double* twiddles, const int32_t* offsets,
                       double* work);
void FftStridedSplitForward(const double* srcRe, const double* srcIm, double* dst, int n, const double* twiddles,
                            const int32_t* offsets);
void FftStridedSplitInverse(const double* srcRe, const double* srcIm, double* dst, int n, const double* twiddles,
                            const int32_t* offsets);
void FftRadix4CombineForward(const double* src, double* dst, int L, int count, const double* twiddles);
void FftRadix4CombineInverse(const double* src, double* dst, int L, int count, const double* twiddles);
void FftRadix4CombineSplitForward(const double* src, double* dstRe, double* dstIm, int L, int count,
                                  const double* twiddles);
void FftRadix4CombineSplitInverse(const double* src, double* dstRe, double* dstIm, int L, int count,
                                  const double* twiddles);
// In core up to 14; orders 15 and 16 run a separate bit reversal and the passes.
constexpr int FftInCoreMaxOrder = 14;
constexpr int FftBitReverseMaxOrder = 16;
}  // namespace sig_ssse3
