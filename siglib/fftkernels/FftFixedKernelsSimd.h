// Fixed-size FFT kernels of builds 1 to 5: the kernels that fill those builds' slots of
// FftFixedKernelTables, and the constant blocks they read.
//
// Memory access, which callers may rely on:
// - Real rows (both directions, scaled or not) and every order-0 and order-1 kernel move single
//   doubles: src and dst need only the alignment of a double.
// - Complex rows of orders 2 to 5 test src and dst on entry. When both are 16-byte aligned each
//   complex value moves with one aligned 16-byte access; otherwise with two 8-byte halves. The two
//   paths run the same arithmetic and give the same bits, so no alignment beyond a double's is
//   required; aligned buffers are only faster.
// - Every kernel of order 2 to 5 reads all of its input before its first store, so src == dst gives
//   the same bits as separate buffers. Orders 0 and 1 are safe in place because their first stores go
//   to elements that are not read again. Buffers that overlap in any other way are not supported.
//
// Results: for every input the kernels of builds 1 to 5 in one slot give the same bits (one body,
// compiled once per instruction set). The complex inverse kernel's result on z is, bit for bit, the
// conjugate of the complex forward result on the conjugate of z. A complex scaled kernel returns the
// unscaled results times the scale, rounded once; a real scaled kernel multiplies its first level of
// sums and differences. A scale of 1 gives the unscaled bits in every row.
//
// The code is SSE2 only (scalar doubles in the real rows, pairs of doubles in the complex rows), in
// every one of these builds: the kernels need nothing that SSE3 or SSSE3 add.
#pragma once

#include <cstdint>

#include "siglib/fftkernels/FftFixedKernels.h"

// Two doubles as the packed kernels read them: the low lane first.
struct alignas(16) FftFixedPair {
  double lo, hi;
};

// One build's constants: one run per kernel, read only by that kernel. Real runs hold single
// doubles; complex runs hold 16-byte aligned pairs, each a value in both lanes (a product applied to
// both parts of a complex value), a value and its negative (the exchanged-lane half of a general
// complex product), or the sign mask (-0.0, +0.0) that makes a product by i or -i exact. A scaled
// kernel's run and an inverse complex kernel's run hold the values of the forward unscaled run.
//
// With C_k = cos(k*pi/16), S_k = sin(k*pi/16), H = sqrt(1/2), R2 = sqrt(2):
//   real forward 3: H, -H
//   real forward 4: C2, -S2, H, S2, -C2, -H
//   real forward 5: C1, -S1, C2, -S2, H, C3, -S3, S2, -C2, S3, -C3, -H, S1, -C1
//   real inverse 3: R2, -R2
//   real inverse 4: C2, -S2, H, S2, -C2, R2, -R2
//   real inverse 5: C1, -S1, C2, -S2, C3, -S3, H, S2, -C2, R2, -R2
//   complex 2: mask
//   complex 3: (H, H), mask
//   complex 4: (C2, C2), (S2, S2), (H, H), mask
//   complex 5: (H, H), then (c, c) for c = C1, C2, C3, S3, S2, S1, -S1, -S2, -H, -C2, -C1, -S3, then
//              (s, -s) for s = S1, S2, S3, H, C3, C2, C1, -S2, -C3, then mask
// S1 is 0x3fc8f8b83c69a60a, one unit in the last place below the nearest double; every build uses it.
struct FftFixedConstantBlock {
  double realForward3[2], realForward4[6], realForward5[14];
  double realScaledForward3[2], realScaledForward4[6], realScaledForward5[14];
  FftFixedPair complexForward2[1], complexForward3[2], complexForward4[4], complexForward5[23];
  FftFixedPair complexScaledForward2[1], complexScaledForward3[2], complexScaledForward4[4],
      complexScaledForward5[23];
  double realInverse3[2], realInverse4[7], realInverse5[11];
  double realScaledInverse3[2], realScaledInverse4[7], realScaledInverse5[11];
  FftFixedPair complexInverse2[1], complexInverse3[2], complexInverse4[4], complexInverse5[23];
  FftFixedPair complexScaledInverse2[1], complexScaledInverse3[2], complexScaledInverse4[4],
      complexScaledInverse5[23];
};

// What one of builds 1 to 5 declares in its kernel header: the one- and two-point kernels that the
// five builds share, named in the build's namespace, and its own kernels of orders 2 to 5 with the
// constant block they read.
#define FFT_FIXED_SIMD_KERNELS(order)                                                               \
  void FftFixedRealForward##order(const double* src, double* dst);                                 \
  void FftFixedRealScaledForward##order(const double* src, double* dst, double scale);             \
  void FftFixedComplexForward##order(const double* src, double* dst);                              \
  void FftFixedComplexScaledForward##order(const double* src, double* dst, double scale);          \
  void FftFixedRealInverse##order(const double* src, double* dst);                                 \
  void FftFixedRealScaledInverse##order(const double* src, double* dst, double scale);             \
  void FftFixedComplexInverse##order(const double* src, double* dst);                              \
  void FftFixedComplexScaledInverse##order(const double* src, double* dst, double scale);
#define FFT_FIXED_SIMD_BUILD                                                                        \
  using sig_simd::FftFixedRealForward0;                                                            \
  using sig_simd::FftFixedRealScaledForward0;                                                      \
  using sig_simd::FftFixedComplexForward0;                                                         \
  using sig_simd::FftFixedComplexScaledForward0;                                                   \
  using sig_simd::FftFixedRealForward1;                                                            \
  using sig_simd::FftFixedRealScaledForward1;                                                      \
  using sig_simd::FftFixedComplexForward1;                                                         \
  using sig_simd::FftFixedComplexScaledForward1;                                                   \
  extern const FftFixedConstantBlock FftFixedConstants;                                            \
  FFT_FIXED_SIMD_KERNELS(2)                                                                        \
  FFT_FIXED_SIMD_KERNELS(3)                                                                        \
  FFT_FIXED_SIMD_KERNELS(4)                                                                        \
  FFT_FIXED_SIMD_KERNELS(5)

// One and two points, shared by builds 1 to 5 and used in both directions (one point is its own
// transform; two points are their own unscaled inverse).
namespace sig_simd {
// dst[0] = src[0]; dst[0] = src[0] * scale.
void FftFixedRealForward0(const double* src, double* dst);
void FftFixedRealScaledForward0(const double* src, double* dst, double scale);
// dst[0] = src[0], then dst[1] = src[1]; each times scale in the scaled kernel.
void FftFixedComplexForward0(const double* src, double* dst);
void FftFixedComplexScaledForward0(const double* src, double* dst, double scale);
// dst[1] = src[0] - src[1], then dst[0] = src[0] + src[1] (DC and Nyquist); each times scale.
void FftFixedRealForward1(const double* src, double* dst);
void FftFixedRealScaledForward1(const double* src, double* dst, double scale);
// Element 1 = e0 - e1, then element 0 = e0 + e1; each part times scale in the scaled kernel.
void FftFixedComplexForward1(const double* src, double* dst);
void FftFixedComplexScaledForward1(const double* src, double* dst, double scale);
}  // namespace sig_simd
