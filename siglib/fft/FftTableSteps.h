// The two table builders that every build writes alike: the quarter-wave sine table and the swap-pair
// bit-reversal table. Each build's own FftBuildSineTable, FftBuildBitReverseTable (generic) and
// FftBuildTileSwapTable (builds 1 to 5) is this code, compiled into that build.
#pragma once
#include <cmath>
#include <cstdint>

#include "siglib/fft/FftAlign.h"
#include "siglib/fft/FftGeneric.h"

namespace fft_tables {

// Entry i = sin(2*pi*i/N) for i = 0 .. N/4; returns the next 32-byte boundary after it.
inline double* WriteSineTable(int order, double* dst) {
  const int N = 1 << order, q = N / 4;
  if (order <= 10) {
    const int s = 1 << (10 - order);
    for (int i = 0; i < q; ++i) dst[i] = sig_generic::FftSineTable1024[i * s];
    dst[q] = 1.0;
  } else {
    // 2*pi/N is exact (a power-of-two division); every argument stays in [0, pi/4], the upper half of
    // the quarter wave coming from the cosine of the complementary angle.
    const double w = 6.283185307179586 / N;
    for (int i = 0; i <= N / 8; ++i) dst[i] = std::sin(i * w);
    for (int i = N / 8 + 1; i <= q; ++i) dst[i] = std::cos((q - i) * w);
  }
  return fft_align::NextBoundary<double>(dst + q + 1);
}

// The swap pairs of one bit reversal of order f >= 2 (M = 2^(f-2) + 1 words): the pairs of quarter
// indices k < r(k), times 4, then a 0, then the self-reversed indices from the top down, and a 0 in
// word M. Order below 2: nothing, dst returned.
inline void* WriteSwapPairs(int f, int32_t* dst) {
  if (f < 2) return dst;
  const int M = 1 << (f - 2), half = M / 2;
  int top = M - 1, w = 0, j = 0;
  for (int k = 1; k < M; ++k) {
    // j steps through the (f-2)-bit reversals of k by a reversed increment.
    int e = half;
    while (e >= 1 && e <= j) {
      j -= e;
      e /= 2;
    }
    j += e;
    if (k < j) {
      dst[w] = 4 * k;
      dst[w + 1] = 4 * j;
      w += 2;
    } else if (k == j) {
      dst[top--] = 4 * k;
    }
  }
  dst[w] = 0;
  dst[M] = 0;
  return fft_align::NextBoundary<void>(dst + M + 1);
}

}  // namespace fft_tables
