// Window functions of the low-pass design.
//
// Every window is symmetric with the denominator n - 1: one weight per mirrored pair, computed from
// both ends toward the middle; an odd length's middle (weight 1 in every formula) stays untouched.
// The cosines come from a rotation recurrence seeded by one cosine, so a call costs at most two
// cosine evaluations and one square root whatever its length.
#include "siglib/fir/Fir.h"

#include <cmath>

namespace sig_generic {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// w_k = a - b cos(k theta), theta = 2 pi / (n - 1); the caller has checked data and n >= 3.
void RaisedCosine(double* data, int n, double a, double b) {
  const double cw = std::cos(kTwoPi / (n - 1));
  // The step lies in (0, pi], so its sine is never negative.
  const double sw = std::sqrt(1.0 - cw * cw);
  const int pairs = (n - 1) / 2;
  double c = 1.0, s = 0.0;
  for (int k = 0; k < pairs; ++k) {
    const double w = a - b * c;
    data[k] *= w;
    data[n - 1 - k] *= w;
    const double nc = c * cw - s * sw;
    s = c * sw + s * cw;
    c = nc;
  }
  if ((n & 1) == 0) {
    const double w = a - b * c;
    data[pairs] *= w;
    data[pairs + 1] *= w;
  }
}

}  // namespace

SigStatus WindowHamming(double* data, int n) {
  if (data == nullptr) return SigNullPointer;
  if (n < 3) return SigBadLength;
  RaisedCosine(data, n, 0.54, 0.46);
  return SigOk;
}

SigStatus WindowHann(double* data, int n) {
  if (data == nullptr) return SigNullPointer;
  if (n < 3) return SigBadLength;
  RaisedCosine(data, n, 0.5, 0.5);
  return SigOk;
}

SigStatus WindowBlackmanAlpha(double* data, int n, double alpha) {
  if (data == nullptr) return SigNullPointer;
  if (n < 3) return SigBadLength;
  const double cw = std::cos(kTwoPi / (n - 1));
  if (n == 3) {
    // Both end weights are zero; set, not multiplied, so that infinite data there become 0 too.
    data[0] = 0.0;
    data[2] = 0.0;
    return SigOk;
  }
  const double a = (alpha + 1.0) * 0.5;
  const double b = alpha * 0.5;
  const double sw = std::sqrt(1.0 - cw * cw);
  const int pairs = (n - 1) / 2;
  double c = 1.0, s = 0.0, g = 1.0;  // g = cos(2 k theta)
  for (int k = 0; k < pairs; ++k) {
    const double w = (a - 0.5 * c) - b * g;
    data[k] *= w;
    data[n - 1 - k] *= w;
    const double nc = c * cw - s * sw;
    s = c * sw + s * cw;
    c = nc;
    g = (c + c) * c - 1.0;
  }
  if ((n & 1) == 0) {
    const double w = (a - 0.5 * c) - b * g;
    data[pairs] *= w;
    data[pairs + 1] *= w;
  }
  return SigOk;
}

SigStatus WindowBlackman(double* data, int n) {
  if (n < 4) return SigBadLength;
  // This alpha puts the second weight from each end at zero as well as the first.
  const double t = std::cos(kPi / (n - 1));
  const double y = 0.5 / t;
  return WindowBlackmanAlpha(data, n, (-y) * y);
}

SigStatus WindowBartlett(double* data, int n) {
  if (data == nullptr) return SigNullPointer;
  if (n < 3) return SigBadLength;
  const double step = 2.0 / (n - 1);
  if (n == 3) {
    data[0] = 0.0;
    data[2] = 0.0;
    return SigOk;
  }
  data[n - 1] = 0.0;
  data[0] = 0.0;
  const int pairs = (n - 1) / 2;
  double acc = 0.0;  // accumulated by addition, not k * step, to keep the weights' known rounding
  for (int k = 1; k < pairs; ++k) {
    acc += step;
    data[k] *= acc;
    data[n - 1 - k] *= acc;
  }
  if ((n & 1) == 0) {
    const double w = acc + step;
    data[pairs] *= w;
    data[pairs + 1] *= w;
  }
  return SigOk;
}

}  // namespace sig_generic
