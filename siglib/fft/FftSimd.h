// The FFT engine of builds 1 to 5: their state routines, real front ends and inner routines.
//
// A state made by one build's FftRealGetSize/FftRealInit is read only by that build's transforms:
// its bit-reversal list, radix-4 twiddles and real twiddles are laid out for the pair arithmetic
// below and differ from the generic build's tables. Builds 3 to 5 share one code (sig_ssse3); the
// SSE2 (sig_sse2) and SSE3 (sig_sse3) builds differ from it in their limits and schedules only.
// Builds 4 and 5 split their large orders apart from build 3 (at complex orders 19 to 21), so their
// state routines, front ends and large-order transforms are their own (sig_ssse3bc), and their
// states record a maker of their own, so build 3's transforms refuse them and theirs refuse build
// 3's (FftRealState::maker); all the rest is build 3's.
// Every routine here uses SSE2 and nothing beyond it, apart from the SSE3 complex products of
// FftSpectrumMultiply in builds 2 to 5. The bit reversals (single values through the group offsets,
// or 32 x 32 tiles above the in-core orders) move XMM registers only: no MMX register is touched,
// so x87 code after them always finds an empty register stack and no EMMS is owed.
#pragma once
#include <cstdint>

#include "siglib/fft/FftPermute.h"
#include "siglib/fft/FftReal.h"

#define FFT_SIMD_BUILD_ROUTINES                                                                    \
  SigStatus FftSpectrumMultiply(const double* src, double* srcDst, int n);                         \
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
  /* Real steps around the half-length complex transform (n a multiple of 4, tables in record  */ \
  /* layout), and the scaling of the front ends.                                               */ \
  void FftRealForwardPost(double* data, int n, int direction, const double* twiddles);             \
  void FftRealForwardPostMultiply(double* data, int n, const double* twiddles,                     \
                                  const double* spectrum);                                         \
  void FftRealInversePre(const double* src, double* dst, int n, int direction,                     \
                         const double* twiddles);                                                  \
  SigStatus VecScaleDoubles(double factor, double* data, int n);                                   \
  void VecScaleDoublesKernel(double factor, double* data, int n);                                  \
  FFT_SIMD_LARGE_HELPERS

// The pieces of the large-order transforms that every build runs alike. Data in blocks are pairs of
// complex values (re k, re k+1, im k, im k+1); a column twiddle entry holds the same lanes, cos then
// -sin, for two columns. Nothing here checks its arguments but VecCopyBytesChecked.
#define FFT_SIMD_LARGE_HELPERS                                                                     \
  /* One radix-4 (radix-2) decimation-in-time pass over g groups of 4b (2b) values in blocks,   */ \
  /* b even; within a group the quarters are in bit-reversed order. Every group reads the b/2   */ \
  /* entries from `twiddles` on (96 bytes each, for w, w^2, w^3; 32 bytes for radix 2).         */ \
  /* src == dst allowed; 16-byte aligned. The inverse passes take the conjugate twiddles.       */ \
  void FftColumnRadix4Forward(const void* src, void* dst, int b, int g, const double* twiddles);    \
  void FftColumnRadix4Inverse(const void* src, void* dst, int b, int g, const double* twiddles);    \
  void FftColumnRadix2Forward(const void* src, void* dst, int b, int g, const double* twiddles);    \
  void FftColumnRadix2Inverse(const void* src, void* dst, int b, int g, const double* twiddles);    \
  /* rows runs of cols complex values (a multiple of 4), stride values apart in the array, to   */ \
  /* and from a tile held row after row (16-byte aligned); the array needs a double's alignment. */ \
  /* toInterleaved 1 turns each block of the tile into two interleaved values on the way out.   */ \
  void FftTileGather(const double* src, void* dst, int stride, int rows, int cols);                \
  void FftTileScatter(double* dst, const void* src, int stride, int rows, int cols,                \
                      int toInterleaved);                                                          \
  /* The same for values held as separate real and imaginary arrays (stride in doubles).        */ \
  void FftTileGatherSplit(const double* re, const double* im, void* dst, int stride, int rows,     \
                          int cols);                                                               \
  void FftTileScatterSplit(double* re, double* im, const void* src, int stride, int rows,          \
                           int cols);                                                              \
  /* The build's VecCopyBytes behind the checks: -8 for a null pointer, -6 for n <= 0.          */ \
  SigStatus VecCopyBytesChecked(const void* src, void* dst, int n);                                \
  /* The tiled bit reversal's tables: 2^(f - 2b) words, word i = 2^b times i with its f - 2b    */ \
  /* bits reversed (the first point of tile i's partner), then the swap pairs of order 2b that  */ \
  /* permute one tile. Each returns the next 32-byte boundary after what it wrote.              */ \
  void* FftBuildTileIndexList(int f, int b, int32_t* dst);                                         \
  void* FftBuildTileSwapTable(int order, int32_t* dst);

// What the split tables decide: the state routines, the real front ends and the large-order
// transforms, for complex orders above kLastOwnOrder split into 2^A rows and tiles of 2^B values;
// and the state's helpers, so that builds 4 and 5 have their own as well.
#define FFT_SIMD_SPLIT_ROUTINES                                                                    \
  /* The state's own helpers, those of the generic build written again for this build: the     */ \
  /* checked zero fill through the build's VecZeroBytes and the quarter-wave sine table.        */ \
  SigStatus VecZeroBytesChecked(void* dst, int n);                                                 \
  double* FftBuildSineTable(int order, double* dst);                                               \
  /* Public routines: the statuses and argument rules of the generic build's members.          */ \
  SigStatus FftRealGetSize(int order, int flag, int hint, int* stateBytes, int* initBytes,         \
                           int* workBytes);                                                        \
  SigStatus FftRealInit(FftRealState** out, int order, int flag, int hint, void* mem,              \
                        void* initBuf);                                                            \
  SigStatus FftRealCreate(FftRealState** out, int order, int flag, int hint);                      \
  SigStatus FftRealForward(const double* src, double* dst, const FftRealState* state, void* work); \
  SigStatus FftRealInverse(const double* src, double* dst, const FftRealState* state, void* work); \
  /* The forward transform, then dst *= spectrum, bit for bit the two calls.                    */ \
  SigStatus FftRealForwardMultiply(const double* src, double* dst, const double* spectrum,         \
                                   const FftRealState* state, void* work);                         \
  /* The room of the large-order tables in the state (S), the init buffer (I, always 0) and the */ \
  /* work buffer (W) for complex order f (up to 25); Step sizes a level below the top.          */ \
  void FftLargeGetSizes(int f, int* stateBytes, int* initBytes, int* workBytes);                   \
  void FftLargeGetSizesStep(int f, int* stateBytes, int* initBytes, int* workBytes);               \
  /* Fills the state's bit-reversal area, twiddles, column twiddles and work size from `tables`; */ \
  /* returns the next 32-byte boundary after them. scratch is not used.                         */ \
  void* FftBuildLargeTables(FftRealState* state, int f, const double* sine, int sineOrder,         \
                            void* tables, void* scratch);                                          \
  void* FftBuildLargeTablesStep(FftRealState* state, int f, const double* sine, int sineOrder,     \
                                int depth, void* tables, void* scratch);                           \
  /* 2^f values, natural order in and out, interleaved, scaled as the state asks; src == dst    */ \
  /* allowed, else src is left unchanged; work of the state's work size, 16-byte aligned.       */ \
  void FftLargeForward(const FftRealState* state, const double* src, double* dst, int f,           \
                       void* work);                                                                \
  void FftLargeInverse(const FftRealState* state, const double* src, double* dst, int f,           \
                       void* work);                                                                \
  /* One level at `depth` on bit-reversed data in place; below depth 0 the result stays in       */ \
  /* blocks for the level above.                                                                 */ \
  void FftLargeForwardStep(const FftRealState* state, double* data, int f, int depth, void* work); \
  void FftLargeInverseStep(const FftRealState* state, double* data, int f, int depth, void* work);

namespace sig_sse2 {
FFT_SIMD_BUILD_ROUTINES
FFT_REVERSE_BLOCK(1)
FFT_SIMD_SPLIT_ROUTINES
constexpr int FftInCoreMaxOrder = 13;
}  // namespace sig_sse2

namespace sig_sse3 {
FFT_SIMD_BUILD_ROUTINES
FFT_REVERSE_BLOCK(2)
FFT_SIMD_SPLIT_ROUTINES
constexpr int FftInCoreMaxOrder = 14;
}  // namespace sig_sse3

namespace sig_ssse3 {
FFT_SIMD_BUILD_ROUTINES
FFT_SWAP_PERMUTE_BLOCK
FFT_SIMD_SPLIT_ROUTINES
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

namespace sig_ssse3bc {
FFT_SIMD_SPLIT_ROUTINES
using sig_ssse3::FftSpectrumMultiply;
using sig_ssse3::FftBuildBitReverseTable;
using sig_ssse3::FftBuildRadix4Twiddles;
using sig_ssse3::FftBuildRealForwardTwiddles;
using sig_ssse3::FftBuildRealInverseTwiddles;
using sig_ssse3::FftComplexForward;
using sig_ssse3::FftComplexInverse;
using sig_ssse3::FftComplexForwardPasses;
using sig_ssse3::FftComplexInversePasses;
using sig_ssse3::FftSplitForward;
using sig_ssse3::FftSplitInverse;
using sig_ssse3::FftSplitForwardPasses;
using sig_ssse3::FftSplitInversePasses;
using sig_ssse3::FftRealForwardPost;
using sig_ssse3::FftRealForwardPostMultiply;
using sig_ssse3::FftRealInversePre;
using sig_ssse3::VecScaleDoubles;
using sig_ssse3::VecScaleDoublesKernel;
using sig_ssse3::FftColumnRadix4Forward;
using sig_ssse3::FftColumnRadix4Inverse;
using sig_ssse3::FftColumnRadix2Forward;
using sig_ssse3::FftColumnRadix2Inverse;
using sig_ssse3::FftTileGather;
using sig_ssse3::FftTileScatter;
using sig_ssse3::FftTileGatherSplit;
using sig_ssse3::FftTileScatterSplit;
using sig_ssse3::VecCopyBytesChecked;
using sig_ssse3::FftBuildTileIndexList;
using sig_ssse3::FftBuildTileSwapTable;
using sig_ssse3::FftStridedForward;
using sig_ssse3::FftStridedInverse;
using sig_ssse3::FftStridedSplitForward;
using sig_ssse3::FftStridedSplitInverse;
using sig_ssse3::FftRadix4CombineForward;
using sig_ssse3::FftRadix4CombineInverse;
using sig_ssse3::FftRadix4CombineSplitForward;
using sig_ssse3::FftRadix4CombineSplitInverse;
#define FFT_SIMD_USE_BUILD3_MEMBER(place, first, second, bytes, kind, body) using sig_ssse3::second;
FFT_PERMUTE_MEMBERS(FFT_SIMD_USE_BUILD3_MEMBER)
#undef FFT_SIMD_USE_BUILD3_MEMBER
using sig_ssse3::FftPermuteGatherAbove4;
using sig_ssse3::FftPermuteGatherAbove;
using sig_ssse3::FftInCoreMaxOrder;
using sig_ssse3::FftBitReverseMaxOrder;
}  // namespace sig_ssse3bc

// Build 5: the state routines and transforms of builds 4 and 5 (a state of sig_ssse3bc serves it),
// with real front ends of its own that read build 5's rows of the fixed-size kernel table.
namespace sig_ssse3c {
using namespace sig_ssse3bc;
SigStatus FftRealForward(const double* src, double* dst, const FftRealState* state, void* work);
SigStatus FftRealInverse(const double* src, double* dst, const FftRealState* state, void* work);
SigStatus FftRealForwardMultiply(const double* src, double* dst, const double* spectrum,
                                 const FftRealState* state, void* work);
}  // namespace sig_ssse3c
