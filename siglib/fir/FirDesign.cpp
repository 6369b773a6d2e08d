// Windowed-sinc low-pass design.
//
// The sinc numerators sin(2 pi f m) all come from one call of the tone generator, as a cosine whose
// start phase is shifted by a quarter turn; the lower half is written from the centre outward, then
// windowed, optionally scaled to unit sum, and mirrored so that the taps are exactly symmetric.
#include "siglib/fir/Fir.h"

#include <cmath>

namespace sig_generic {
namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
}  // namespace

SigStatus FirDesignLowpass(double relFreq, double* taps, int tapCount, int window, int normalize) {
  if (taps == nullptr) return SigNullPointer;
  if (tapCount < 5) return SigBadLength;
  // Written so that a NaN cut-off fails too: it would give NaN taps.
  if (!(relFreq > 0.0)) return SigBadLength;
  if (!(relFreq < 0.5)) return SigBadLength;

  const int n = tapCount;
  const int h = n / 2;
  double* work = SigAllocDoubles(h + 1);
  if (work == nullptr) return SigNullPointer;

  double phase;
  double divisor;
  const bool odd = (n & 1) != 0;
  if (odd) {
    phase = relFreq < 0.25 ? (relFreq + 0.75) * kTwoPi : (relFreq - 0.25) * kTwoPi;
    divisor = kPi;
  } else {
    phase = (relFreq + 1.5) * kPi;
    divisor = kHalfPi;
  }
  // A cut-off a rounding step below 0.25 (odd n) or 0.5 (even n) rounds the start phase up to 2 pi,
  // which the generator refuses; it is the same angle as 0.
  if (phase >= kTwoPi) phase = 0.0;
  ToneGenerate(work, h + 1, 1.0, relFreq, &phase, 2);

  if (odd) taps[h] = 2.0 * relFreq;
  for (int k = 0; k < h; ++k) {
    taps[h - 1 - k] = work[k] / divisor;
    divisor += kPi;
  }
  VecZeroDoubles(taps + (n + 1) / 2, h);

  switch (window) {
    case FirWindowBartlett: WindowBartlett(taps, n); break;
    case FirWindowBlackman: WindowBlackman(taps, n); break;
    case FirWindowHamming: WindowHamming(taps, n); break;
    case FirWindowHann: WindowHann(taps, n); break;
    default: break;  // rectangular: the truncated sinc
  }

  if (normalize != 0) {
    double s = 0.0;
    for (int k = 0; k < h; ++k) s += taps[k];
    const double total = odd ? (taps[h] + s) + s : s + s;
    const double g = 1.0 / std::fabs(total);
    if (odd) taps[h] *= g;
    for (int k = 0; k < h; ++k) {
      taps[k] *= g;
      taps[n - 1 - k] = taps[k];
    }
  } else {
    for (int k = 0; k < h; ++k) taps[n - 1 - k] = taps[k];
  }
  SigFree(work);
  return SigOk;
}

}  // namespace sig_generic
