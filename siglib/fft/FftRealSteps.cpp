// Real-transform steps of the generic build: the post-processing that turns the half-length complex
// spectrum into the packed real spectrum, the pre-processing of the inverse, and the scaling routine.
#include "siglib/fft/FftGeneric.h"

namespace sig_generic {

void FftRealForwardPost(double* data, int n, int direction, const double* twiddles) {
  if (n == 1) return;
  for (int k = 1; k < n / 2; ++k) {
    double* A = data + 2 * k;
    double* B = data + 2 * (n - k);
    const double t0 = twiddles[2 * k], t1 = twiddles[2 * k + 1];
    const double ar = A[0], ai = A[1], br = B[0], bi = B[1];
    const double Dr = ar - br, Di = ai + bi;
    if (direction > 0) {
      const double g = t1 * Dr + t0 * Di;
      const double h = Di * t1 - Dr * t0;
      A[0] = br + g;
      A[1] = h - bi;
      B[0] = ar - g;
      B[1] = h - ai;
    } else {
      const double u = t0 * Di - t1 * Dr;
      const double v = Dr * t0 + Di * t1;
      A[0] = ar + u;
      A[1] = ai - v;
      B[0] = br - u;
      B[1] = bi - v;
    }
  }
  if (direction > 0) data[n + 1] = -data[n + 1];
}

void FftRealInversePre(const double* src, double* dst, int n, int direction, const double* twiddles) {
  if (n == 1) return;
  for (int k = 1; k < n / 2; ++k) {
    const double* A = src + 2 * k;
    const double* B = src + 2 * (n - k);
    const double c0 = twiddles[2 * k], c1 = twiddles[2 * k + 1];
    const double ar = A[0], ai = A[1], br = B[0], bi = B[1];
    const double Sr = ar + br, Dr = ar - br, Si = ai + bi, Di = ai - bi;
    double* dk = dst + 2 * k;
    double* dnk = dst + 2 * (n - k);
    if (direction > 0) {
      const double p = c0 * Si + c1 * Dr;
      const double q = Dr * c0 - Si * c1;
      dk[0] = Sr - p;
      dk[1] = Di + q;
      dnk[0] = Sr + p;
      dnk[1] = q - Di;
    } else {
      const double p = c1 * Dr - c0 * Si;
      const double q = Dr * c0 + Si * c1;
      dk[0] = Sr + p;
      dk[1] = Di + q;
      dnk[0] = Sr - p;
      dnk[1] = q - Di;
    }
  }
  if (direction > 0) {
    dst[n] = src[n] * 2.0;
    dst[n + 1] = src[n + 1] * 2.0;
  } else {
    dst[n] = 2.0 * src[n];
    dst[n + 1] = -2.0 * src[n + 1];
  }
}

SigStatus VecScaleDoubles(double k, double* data, int n) {
  if (!data) return SigNullPointer;
  if (n <= 0) return SigBadLength;
  if (k == 1.0) return SigOk;
  // Zero fill rather than multiply, so infinities and NaNs become +0.0 too.
  if (k == 0.0) return VecZeroDoubles(data, n);
  for (int i = 0; i < n; ++i) data[i] = k * data[i];
  return SigOk;
}

}  // namespace sig_generic
