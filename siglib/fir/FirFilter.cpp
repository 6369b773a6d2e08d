// In-place FIR filtering, generic build: scalar dot products in doubles; the block loops are
// FirFilterBody.inc.
#include "siglib/fir/FirFilterKernels.h"

namespace sig_generic {
namespace {

// Four outputs starting at x (double or float samples): out[j] = sum taps[k] * x[j + k].
template <typename Sample>
inline void Dot4(const double* taps, int taps_n, const Sample* x, double* out) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int k = 0; k < taps_n; ++k) {
    const double t = taps[k];
    s0 += t * x[k];
    s1 += t * x[k + 1];
    s2 += t * x[k + 2];
    s3 += t * x[k + 3];
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

template <typename Sample>
inline double Dot1(const double* taps, int taps_n, const Sample* x) {
  double s = 0.0;
  for (int k = 0; k < taps_n; ++k) s += taps[k] * x[k];
  return s;
}

// count outputs from the samples at x, four at a time while a group fits, then one at a time.
template <typename Sample>
void DotRunOf(const double* taps, int taps_n, const Sample* x, double* sums, int count) {
  int t = 0;
  for (; t + 4 <= count; t += 4) Dot4(taps, taps_n, x + t, sums + t);
  for (; t < count; ++t) sums[t] = Dot1(taps, taps_n, x + t);
}

}  // namespace

void FirDotRun(const FirState* s, const double* x, double* sums, int count) {
  DotRunOf(s->taps, s->tapCount, x, sums, count);
}

void FirDotRun(const FirState* s, const float* x, double* sums, int count) {
  DotRunOf(s->taps, s->tapCount, x, sums, count);
}

#include "siglib/fir/FirFilterBody.inc"

}  // namespace sig_generic
