// Real-transform steps of the generic build: the post-processing that turns the half-length complex
// spectrum into the packed real spectrum, the pre-processing of the inverse, and the scaling routine.
#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftPair.h"

namespace sig_generic {

using namespace fft_pair;

void FftRealForwardPost(double* data, int n, int direction, const double* twiddles) {
  if (n == 1) return;
  if (direction > 0) {
    // The forward road, one pair per bin: D = (ar - br, ai + bi), (g, h) = t1 D + t0 (Di, -Dr).
    for (int k = 1; k < n / 2; ++k) {
      double* pa = data + 2 * k;
      double* pb = data + 2 * (n - k);
      // The twiddles are spread straight from the table: taking the lanes of a loaded pair goes
      // through the stack.
      const double* t = twiddles + 2 * k;
      const Pair a = Load(pa), b = Load(pb);
      const Pair D = a + NegateRe(b);
      const Pair gh = D * Splat(t[1]) + TimesMinusI(D) * Splat(t[0]);
      Store(pa, gh + NegateIm(b));
      Store(pb, NegateRe(gh) + NegateIm(a));
    }
    data[n + 1] = -data[n + 1];
    return;
  }
  for (int k = 1; k < n / 2; ++k) {
    double* A = data + 2 * k;
    double* B = data + 2 * (n - k);
    const double t0 = twiddles[2 * k], t1 = twiddles[2 * k + 1];
    const double ar = A[0], ai = A[1], br = B[0], bi = B[1];
    const double Dr = ar - br, Di = ai + bi;
    const double u = t0 * Di - t1 * Dr;
    const double v = Dr * t0 + Di * t1;
    A[0] = ar + u;
    A[1] = ai - v;
    B[0] = br - u;
    B[1] = bi - v;
  }
}

void FftRealForwardPostMultiply(double* data, int n, const double* twiddles, const double* spectrum) {
  // The DC and Nyquist terms are real numbers; every other element a complex one.
  data[0] = data[0] * spectrum[0];
  data[1] = data[1] * spectrum[1];
  if (n == 1) return;
  for (int k = 1; k < n / 2; ++k) {
    double* pa = data + 2 * k;
    double* pb = data + 2 * (n - k);
    const double* t = twiddles + 2 * k;
    const Pair a = Load(pa), b = Load(pb);
    const Pair D = a + NegateRe(b);
    const Pair gh = D * Splat(t[1]) + TimesMinusI(D) * Splat(t[0]);
    const Pair xa = gh + NegateIm(b), xb = NegateRe(gh) + NegateIm(a);
    // Elements k and n - k by the spectrum's (s, u): (s c - u d, u c + s d), real parts in one
    // vector and imaginary parts in another, as FftSpectrumMultiply forms them.
    const Pair ha = Load(spectrum + 2 * k), hb = Load(spectrum + 2 * (n - k));
    const Pair c = Lows(xa, xb), d = Highs(xa, xb), s = Lows(ha, hb), u = Highs(ha, hb);
    const Pair re = s * c - u * d, im = u * c + s * d;
    Store(pa, Lows(re, im));
    Store(pb, Highs(re, im));
  }
  data[n + 1] = -data[n + 1];
  // The middle element n / 2.
  const Pair x = Load(data + n);
  Store(data + n, Splat(spectrum[n]) * x + NegateRe(Splat(spectrum[n + 1]) * Swap(x)));
}

void FftRealInversePre(const double* src, double* dst, int n, int direction, const double* twiddles) {
  if (n == 1) return;
  if (direction < 0) {
    // The inverse road, one pair per bin: S = a + b, D = a - b, (p, q) = c1 (Dr, Si) + c0 (-Si, Dr).
    for (int k = 1; k < n / 2; ++k) {
      const double* c = twiddles + 2 * k;
      const Pair a = Load(src + 2 * k), b = Load(src + 2 * (n - k));
      const Pair S = a + b, D = a - b;
      const Pair m = LowHigh(D, S), r = LowHigh(S, D);
      const Pair pq = m * Splat(c[1]) + NegateRe(Swap(m) * Splat(c[0]));
      Store(dst + 2 * k, r + pq);
      Store(dst + 2 * (n - k), NegateIm(r) + NegateRe(pq));
    }
    dst[n] = 2.0 * src[n];
    dst[n + 1] = -2.0 * src[n + 1];
    return;
  }
  for (int k = 1; k < n / 2; ++k) {
    const double* A = src + 2 * k;
    const double* B = src + 2 * (n - k);
    const double c0 = twiddles[2 * k], c1 = twiddles[2 * k + 1];
    const double ar = A[0], ai = A[1], br = B[0], bi = B[1];
    const double Sr = ar + br, Dr = ar - br, Si = ai + bi, Di = ai - bi;
    double* dk = dst + 2 * k;
    double* dnk = dst + 2 * (n - k);
    const double p = c0 * Si + c1 * Dr;
    const double q = Dr * c0 - Si * c1;
    dk[0] = Sr - p;
    dk[1] = Di + q;
    dnk[0] = Sr + p;
    dnk[1] = q - Di;
  }
  dst[n] = src[n] * 2.0;
  dst[n + 1] = src[n + 1] * 2.0;
}

SigStatus VecScaleDoubles(double k, double* data, int n) {
  if (!data) return SigNullPointer;
  if (n <= 0) return SigBadLength;
  if (k == 1.0) return SigOk;
  // Zero fill rather than multiply, so infinities and NaNs become +0.0 too.
  if (k == 0.0) return VecZeroDoubles(data, n);
  int i = 0;
  for (; i + 1 < n; i += 2) Store(data + i, Splat(k) * Load(data + i));
  if (i < n) data[i] = k * data[i];
  return SigOk;
}

}  // namespace sig_generic
