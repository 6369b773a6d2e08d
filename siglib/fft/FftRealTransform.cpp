// Real forward and inverse transforms and packed spectrum multiplication of the generic build.
#include "siglib/fft/FftGenericBuild.h"
#include "siglib/fft/FftPair.h"
#include "siglib/fft/FftRealFrontEnds.h"

namespace sig_generic {

SigStatus FftRealForward(const double* src, double* dst, const FftRealState* state, void* work) {
  return fft_front_end::Forward<GenericBuild>(src, dst, state, work);
}

SigStatus FftRealForwardMultiply(const double* src, double* dst, const double* spectrum,
                                 const FftRealState* state, void* work) {
  return fft_front_end::ForwardMultiply<GenericBuild>(src, dst, spectrum, state, work);
}

SigStatus FftRealInverse(const double* src, double* dst, const FftRealState* state, void* work) {
  return fft_front_end::Inverse<GenericBuild>(src, dst, state, work);
}

SigStatus FftSpectrumMultiply(const double* src, double* srcDst, int n) {
  if (!src || !srcDst) return SigNullPointer;
  if (n <= 0) return SigBadLength;
  srcDst[0] = srcDst[0] * src[0];
  int first = 1;
  if ((n & 1) == 0) {
    srcDst[1] = srcDst[1] * src[1];
    first = 2;
  }
  // (a c - b d, b c + a d) for src (a, b) and srcDst (c, d). Two bins at a time with the real parts
  // in one vector and the imaginary parts in another, so that no product needs a shuffle; then
  // one bin by the pair form. The operations per bin are the same either way.
  using namespace fft_pair;
  int i = first;
  for (; i + 3 < n; i += 4) {
    const Pair x0 = Load(srcDst + i), x1 = Load(srcDst + i + 2);
    const Pair h0 = Load(src + i), h1 = Load(src + i + 2);
    const Pair c = Lows(x0, x1), d = Highs(x0, x1), a = Lows(h0, h1), b = Highs(h0, h1);
    const Pair re = a * c - b * d, im = b * c + a * d;
    Store(srcDst + i, Lows(re, im));
    Store(srcDst + i + 2, Highs(re, im));
  }
  for (; i + 1 < n; i += 2) {
    const Pair x = Load(srcDst + i);
    Store(srcDst + i, Splat(src[i]) * x + NegateRe(Splat(src[i + 1]) * Swap(x)));
  }
  return SigOk;
}

}  // namespace sig_generic
