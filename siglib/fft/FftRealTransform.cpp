// Real forward and inverse transforms and packed spectrum multiplication of the generic build.
#include "siglib/fft/FftGenericBuild.h"
#include "siglib/fft/FftPair.h"
#include "siglib/fft/FftRealFrontEnds.h"

namespace sig_generic {

SigStatus FftRealForward(const double* src, double* dst, const FftRealState* state, void* work) {
  return fft_front_end::Forward<GenericBuild>(src, dst, state, work);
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
  // One bin per pair: (a c - b d, b c + a d) for src (a, b) and srcDst (c, d).
  using namespace fft_pair;
  for (int i = first; i + 1 < n; i += 2) {
    const Pair x = Load(srcDst + i);
    Store(srcDst + i, Splat(src[i]) * x + NegateRe(Splat(src[i + 1]) * Swap(x)));
  }
  return SigOk;
}

}  // namespace sig_generic
