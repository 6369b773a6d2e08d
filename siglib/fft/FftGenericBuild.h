// The generic build's policy for the shared front ends (FftRealFrontEnds.h).
#pragma once
#include "siglib/fft/FftGeneric.h"

namespace sig_generic {

// Binds the front-end templates to the generic routines at compile time, through static calls and
// no state of its own. A forward call runs the half-length complex transform and then a real post
// step; an inverse call runs the pre step first.
struct GenericBuild {
  static constexpr int kBuild = 0;
  static constexpr int32_t kMaker = FftMakerGeneric;

  static SigStatus GetSize(int order, int flag, int hint, int* s, int* i, int* w) {
    return FftRealGetSize(order, flag, hint, s, i, w);
  }
  static SigStatus Init(FftRealState** out, int order, int flag, int hint, void* mem, void* init) {
    return FftRealInit(out, order, flag, hint, mem, init);
  }

  // Half-length complex transforms of complex order f >= 6, scaled as the state asks.
  static void ComplexForward(const FftRealState* st, const double* src, double* dst, int f, void* work) {
    const int n = 1 << f;
    // f = 10 (1024 points) stays in core; f = 11 goes to the large path, which permutes and scales
    // by itself, so falling through would do both twice.
    if (f > FftInCoreMaxOrder) {
      FftLargeForward(st, src, dst, f, work);
      return;
    }
    if (src == dst) FftBitReverseInPlace(dst, n, st->swapPairs);
    else FftBitReverseCopy(src, dst, n, st->swapPairs);
    // The scale belongs to the real length N = 2n: with 1/N scaling, f = 10 multiplies by 1/2048.
    if (st->scaleForward) FftComplexForwardPassesScaled(dst, n, st->twiddles, st->scale);
    else FftComplexForwardPasses(dst, n, st->twiddles);
  }
  // One buffer suffices, since the pre step has already written its output to dst.
  static void ComplexInverse(const FftRealState* st, double* data, int f, void* work) {
    const int n = 1 << f;
    if (f > FftInCoreMaxOrder) {
      FftLargeInverse(st, data, data, f, work);
      return;
    }
    FftBitReverseInPlace(data, n, st->swapPairs);
    if (st->scaleInverse) FftComplexInversePassesScaled(data, n, st->twiddles, st->scale);
    else FftComplexInversePasses(data, n, st->twiddles);
  }
  static void RealForwardPost(double* data, int n, int direction, const double* tw) {
    FftRealForwardPost(data, n, direction, tw);
  }
  static void RealForwardPostMultiply(double* data, int n, const double* tw, const double* spectrum) {
    FftRealForwardPostMultiply(data, n, tw, spectrum);
  }
  // Follows the fixed-size kernels, which have no post step to fuse with; N counts doubles, not
  // complex values.
  static void SpectrumMultiply(const double* spectrum, double* data, int N) { FftSpectrumMultiply(spectrum, data, N); }
  static void RealInversePre(const double* src, double* dst, int n, int direction, const double* tw) {
    FftRealInversePre(src, dst, n, direction, tw);
  }
};

}  // namespace sig_generic
