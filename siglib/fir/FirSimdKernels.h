// The FIR kernels and block routines of builds 1 to 5 (sig_sse2, sig_sse3, sig_ssse3). The checked
// entries are in Fir.h; the generic build's block routines in FirFilterKernels.h.
#pragma once

#include "siglib/fir/FirStateLayout.h"

// The Hamming and Hann kernels (A - B cos(k theta), A, B = 0.54, 0.46 and 0.5, 0.5): two weights
// a pass in builds 1 and 3 to 5, one in build 2, whose argument lists differ.
#define FIR_RAISED_COSINE_LANE_KERNELS(Name)                                                       \
  void Window##Name##Kernel(double* front, double* back, int p, double twoCos2, double scaledCos,   \
                            double twoCos);                                                        \
  void Window##Name##CopyKernel(const double* srcFront, const double* srcBack, double* dstFront,    \
                                double* dstBack, int n, double twoCos2, double scaledCos, double twoCos); \
  void Window##Name##ComplexKernel(double* front, double* back, int p, double twoCos, double scaledCos); \
  void Window##Name##ComplexCopyKernel(const double* srcFront, const double* srcBack, double* dstFront, \
                                       double* dstBack, int n, double scaledCos, double twoCos);
#define FIR_RAISED_COSINE_SCALAR_KERNELS(Name)                                                     \
  void Window##Name##Kernel(double* front, double* back, int p, double twoCos, double scaledCos);   \
  void Window##Name##CopyKernel(const double* srcFront, const double* srcBack, double* dstFront,    \
                                double* dstBack, int n, double twoCos, double scaledCos);          \
  void Window##Name##ComplexKernel(double* front, double* back, int p, double twoCos, double scaledCos); \
  void Window##Name##ComplexCopyKernel(const double* srcFront, const double* srcBack, double* dstFront, \
                                       double* dstBack, int n, double twoCos, double scaledCos);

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
FIR_RAISED_COSINE_LANE_KERNELS(Hamming)
FIR_RAISED_COSINE_LANE_KERNELS(Hann)
}  // namespace sig_sse2
namespace sig_sse3 {
#include "siglib/fir/FirFilterKernelDeclarations.inc"
#include "siglib/fir/FirSimdKernelDeclarations.inc"
FIR_RAISED_COSINE_SCALAR_KERNELS(Hamming)
FIR_RAISED_COSINE_SCALAR_KERNELS(Hann)
}  // namespace sig_sse3
namespace sig_ssse3 {
#include "siglib/fir/FirFilterKernelDeclarations.inc"
#include "siglib/fir/FirSimdKernelDeclarations.inc"
FIR_RAISED_COSINE_LANE_KERNELS(Hamming)
FIR_RAISED_COSINE_LANE_KERNELS(Hann)
}  // namespace sig_ssse3
