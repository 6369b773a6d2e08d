// Inner routines of the generic build: table builders, bit reversal, complex passes, real steps,
// scaling and the large-order transforms. They check nothing unless they return a SigStatus.
#pragma once
#include <cstdint>

#include "siglib/fft/FftReal.h"

namespace sig_generic {

// Quarter-wave sine table of order 10: entry i = sin(2*pi*i/1024), i = 0..256.
extern const double FftSineTable1024[257];
// Split of each complex order f = 7..30 into 2^s rows; 0 selects the block method.
extern const int32_t FftSplitTables[24];
inline int FftSplitOf(int f) { return FftSplitTables[f - 7]; }

SigStatus VecZeroBytesChecked(void* dst, int n);
SigStatus VecScaleDoubles(double k, double* data, int n);

// Table builders: each returns the next 32-byte boundary after what it wrote.
double* FftBuildSineTable(int order, double* dst);
void* FftBuildRealForwardTwiddles(int order, const double* sine, int sineOrder, double* dst);
void* FftBuildRealInverseTwiddles(int order, const double* sine, int sineOrder, double* dst);
void* FftBuildBitReverseTable(int f, int32_t* dst);
void* FftBuildRadix4Twiddles(int f, const double* sine, int sineOrder, void* dst);

// In-core complex transform: bit reversal, then forward or inverse passes (unscaled).
void FftBitReverseInPlace(double* data, int n, const int32_t* swapPairs);
void FftBitReverseCopy(const double* src, double* dst, int n, const int32_t* swapPairs);
void FftComplexForwardPasses(double* data, int n, const double* twiddles);
void FftComplexInversePasses(double* data, int n, const double* twiddles);
// The same passes with every output then multiplied by k, bit for bit as VecScaleDoubles(k) after
// them; the product is taken inside the last stage, so the data are not walked once more.
void FftComplexForwardPassesScaled(double* data, int n, const double* twiddles, double k);
void FftComplexInversePassesScaled(double* data, int n, const double* twiddles, double k);

// Real steps between the half-length complex transform and the packed spectrum.
void FftRealForwardPost(double* data, int n, int direction, const double* twiddles);
// FftRealForwardPost with direction 1, then the elements 0 to n - 1 (the whole packed spectrum of
// 2n doubles) multiplied as FftSpectrumMultiply (spectrum, data, 2n) does, each pair as soon as the
// step has formed it.
void FftRealForwardPostMultiply(double* data, int n, const double* twiddles, const double* spectrum);
void FftRealInversePre(const double* src, double* dst, int n, int direction, const double* twiddles);

// Large orders (complex order f >= 11).
void FftLargeGetSizes(int f, int* stateBytes, int* initBytes, int* workBytes);
void FftLargeGetSizesStep(int f, int* stateBytes, int* initBytes, int* workBytes);
void* FftBuildLargeTables(FftRealState* state, int f, const double* sine, int sineOrder, void* tables,
                          void* scratch);
void* FftBuildLargeTablesStep(FftRealState* state, int f, const double* sine, int sineOrder, int depth,
                              void* tables, void* scratch);
void FftLargeForward(const FftRealState* state, const double* src, double* dst, int f, void* work);
void FftLargeInverse(const FftRealState* state, const double* src, double* dst, int f, void* work);
void FftLargeForwardStep(const FftRealState* state, double* data, int f, int depth, void* work);
void FftLargeInverseStep(const FftRealState* state, double* data, int f, int depth, void* work);

// The in-core limit of this build's complex passes and the block size of its block method.
constexpr int FftInCoreMaxOrder = 10;

}  // namespace sig_generic
