// Tone generator: a sampled cosine from three cosine evaluations and a recurrence.
#include "siglib/fir/Fir.h"

#include <cmath>

namespace sig_generic {
namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kInvTwoPi = 0.15915494309189535;
}  // namespace

SigStatus ToneGenerate(double* dst, int n, double magnitude, double relFreq, double* phase,
                       int /*hint*/) {
  if (phase == nullptr) return SigNullPointer;
  if (magnitude <= 0.0) return SigBadToneMagnitude;
  if (relFreq < 0.0 || relFreq >= 0.5) return SigBadToneFrequency;
  const double phi = *phase;
  if (phi < 0.0 || phi >= kTwoPi) return SigBadTonePhase;
  if (dst == nullptr) return SigNullPointer;
  if (n <= 0) return SigBadLength;

  const double w = kTwoPi * relFreq;
  // The phase after n samples, reduced into [0, 2 pi); rounding can land just outside, which is 0.
  const double p = phi + w * static_cast<double>(n);
  const double q = std::floor(p * kInvTwoPi);
  const double next = p - q * kTwoPi;
  *phase = (next < 0.0 || next >= kTwoPi) ? 0.0 : next;

  dst[0] = magnitude * std::cos(phi);
  if (n == 1) return SigOk;
  dst[1] = magnitude * std::cos(phi + w);
  if (n == 2) return SigOk;
  const double c = 2.0 * std::cos(w);
  dst[2] = c * dst[1] - dst[0];
  if (n == 3) return SigOk;
  dst[3] = c * dst[2] - dst[1];
  // Two interleaved recurrences of step 2w: cos(x + 2w) = 2 cos(2w) cos(x) - cos(x - 2w).
  const double c2 = c * c - 2.0;
  const int even = n & ~1;
  for (int k = 4; k < even; k += 2) {
    dst[k] = c2 * dst[k - 2] - dst[k - 4];
    dst[k + 1] = c2 * dst[k - 1] - dst[k - 3];
  }
  if ((n & 1) != 0 && n >= 5) dst[n - 1] = c2 * dst[n - 3] - dst[n - 5];
  return SigOk;
}

}  // namespace sig_generic
