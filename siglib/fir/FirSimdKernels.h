// The FIR kernels and block routines of builds 1 to 5 (sig_sse2, sig_sse3, sig_ssse3). The checked
// entries are in Fir.h; the generic build's block routines in FirFilterKernels.h.
#pragma once

#include "siglib/fir/FirStateLayout.h"

// One complex tap: a sample (re, im) times it is (re t0 + im t2, im t1 + re t3); c + jd is stored
// as (c, c, -d, d). Arrays of them are 16-byte aligned.
struct FirComplexTap {
  double t0, t1, t2, t3;
};

namespace sig_sse2 {
#include "siglib/fir/FirFilterKernelDeclarations.inc"
#include "siglib/fir/FirSimdKernelDeclarations.inc"

// Build 1 only: the tail sums of complex samples (float or double pairs) into 16-byte aligned
// complex doubles, dst[i] = sum over k of src[i + L - 1 - k] times complexTaps[k].
void FirTailComplexKernel(const FirComplexTap* complexTaps, const float* src, double* dst, int count,
                          int tapCount);
void FirTailComplexDoubleKernel(const FirComplexTap* complexTaps, const double* src, double* dst, int count,
                                int tapCount);
// One complex sample through a state laid out for complex data: 2L complex entries of delay line,
// the L records where a real state keeps pairedTaps. Both return 0.
int FirSampleComplexKernel(FirState* state, float re, float im, float* y);
int FirSampleComplexDoubleKernel(FirState* state, double re, double im, double* y);
}  // namespace sig_sse2
namespace sig_sse3 {
#include "siglib/fir/FirFilterKernelDeclarations.inc"
#include "siglib/fir/FirSimdKernelDeclarations.inc"
}  // namespace sig_sse3
namespace sig_ssse3 {
#include "siglib/fir/FirFilterKernelDeclarations.inc"
#include "siglib/fir/FirSimdKernelDeclarations.inc"
}  // namespace sig_ssse3
