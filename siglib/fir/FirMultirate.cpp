// Polyphase filtering, generic build: the four-at-a-time steps as plain loops over the taps
// interleaved by lane; the rest is FirMultirateBody.inc.
#include "siglib/fir/FirFilterKernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace sig_generic {
namespace {

constexpr int32_t kMultirateTapOrder = fir_detail::FirTapsByLane;

// Mode 1: one window per group, four sums over the lanes' taps.
int GroupsInterpolate(const double* H, const float* x, float* dst, int count, const int* table,
                      const int* tableEnd, int base, int tapCount) {
  const int* t = table;
  const double* h = H;
  for (int o = 0; o < count; o += 4) {
    base += *t++;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    const float* w = x + base;
    for (int i = 0; i < tapCount; ++i, h += 4) {
      const double v = w[i];
      s0 += v * h[0];
      s1 += v * h[1];
      s2 += v * h[2];
      s3 += v * h[3];
    }
    dst[o] = static_cast<float>(s0);
    dst[o + 1] = static_cast<float>(s1);
    dst[o + 2] = static_cast<float>(s2);
    dst[o + 3] = static_cast<float>(s3);
    if (t == tableEnd) {
      base += *tableEnd;
      t = table;
      h = H;
    }
  }
  return base;
}

// Mode 2: four windows step apart, one filter (tap i at H[4i]).
int GroupsDecimate(const double* H, const float* x0, float* dst, int count, int offset, int tapCount, int step) {
  for (int o = 0; o < count; o += 4, offset += 4 * step) {
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < tapCount; ++i) {
      const double h = H[4 * i];
      for (int lane = 0; lane < 4; ++lane) s[lane] += x0[offset + lane * step + i] * h;
    }
    for (int lane = 0; lane < 4; ++lane) dst[o + lane] = static_cast<float>(s[lane]);
  }
  return offset;
}

// Mode 3: four windows from the table, tap i of lane k of group j at H[(j * taps + i) * 4 + k].
int GroupsResample(const double* H, const float* x, float* dst, int count, const int* table,
                   const int* tableEnd, int base, int tapCount) {
  const int* t = table;
  const double* h = H;
  for (int o = 0; o < count; o += 4) {
    const float* w[4] = {x + base + t[0], x + base + t[1], x + base + t[2], x + base + t[3]};
    t += 4;
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < tapCount; ++i, h += 4) {
      for (int lane = 0; lane < 4; ++lane) s[lane] += w[lane][i] * h[lane];
    }
    for (int lane = 0; lane < 4; ++lane) dst[o + lane] = static_cast<float>(s[lane]);
    if (t == tableEnd) {
      base += *tableEnd;
      t = table;
      h = H;
    }
  }
  return base;
}

// Mode 2's one-at-a-time sum: tap i at H[4i], in increasing i.
double SingleDecimateDot(const float* w, const double* H, int taps) {
  double sum = 0.0;
  for (int i = 0; i < taps; ++i) sum += w[i] * H[4 * i];
  return sum;
}

}  // namespace

#include "siglib/fir/FirMultirateBody.inc"

}  // namespace sig_generic
