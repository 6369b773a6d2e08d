// The one- and two-point kernels that builds 1 to 5 share, in both directions. Plain SSE2 scalar
// code, so every SIMD build can hold them. Each first store goes to an element that is not read
// again, which keeps them correct in place.
#include "siglib/fftkernels/FftFixedKernelsSimd.h"

namespace sig_simd {

void FftFixedRealForward0(const double* src, double* dst) { dst[0] = src[0]; }

void FftFixedRealScaledForward0(const double* src, double* dst, double scale) {
  dst[0] = src[0] * scale;
}

void FftFixedComplexForward0(const double* src, double* dst) {
  dst[0] = src[0];
  dst[1] = src[1];
}

void FftFixedComplexScaledForward0(const double* src, double* dst, double scale) {
  dst[0] = src[0] * scale;
  dst[1] = src[1] * scale;
}

void FftFixedRealForward1(const double* src, double* dst) {
  const double b = src[1];
  dst[1] = src[0] - b;
  dst[0] = src[0] + b;
}

void FftFixedRealScaledForward1(const double* src, double* dst, double scale) {
  const double b = src[1];
  dst[1] = (src[0] - b) * scale;
  dst[0] = (src[0] + b) * scale;
}

void FftFixedComplexForward1(const double* src, double* dst) {
  const double re = src[2], im = src[3];
  dst[2] = src[0] - re;
  dst[3] = src[1] - im;
  dst[0] = src[0] + re;
  dst[1] = src[1] + im;
}

void FftFixedComplexScaledForward1(const double* src, double* dst, double scale) {
  const double re = src[2], im = src[3];
  dst[2] = (src[0] - re) * scale;
  dst[3] = (src[1] - im) * scale;
  dst[0] = (src[0] + re) * scale;
  dst[1] = (src[1] + im) * scale;
}

}  // namespace sig_simd
