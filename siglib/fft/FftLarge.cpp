// Large-order complex transforms of the generic build (complex orders 11 to 25): one bit reversal of
// all points, then a row-column recursion on the bit-reversed data. The rows (contiguous, at most 1024
// points, or 2048 by the block method) are transformed in place; the columns are combined four at a
// time through a compact work buffer after their twiddles are applied. All twiddles are precomputed.
#include <algorithm>

#include "siglib/fft/FftAlign.h"
#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftPair.h"

namespace sig_generic {

const int32_t FftSplitTables[24] = {
    0, 0, 0, 0, 0,                 // f = 7..11
    4, 5, 6, 7, 7, 8, 9, 9, 9,     // f = 12..20
    8, 8,                          // f = 21, 22
    9, 9, 9, 9, 9, 9, 9, 9,        // f = 23..30
};

using fft_align::NextBoundary;
using fft_align::RoundUp32;

namespace {

constexpr int kBlockOrder = 10;  // the block method transforms 1024-point sub-blocks
constexpr int kBlockPoints = 1 << kBlockOrder;
constexpr int kCombineStrip = 128;

// (cos, -sin) of 2*pi*e/n for 0 <= e < n from the quarter-wave table, by the quadrant of e.
inline void CosMinusSin(const double* sine, int u, int n, int e, double* out) {
  const int Q = n / 4;
  if (e <= Q) {
    out[0] = sine[u * (Q - e)];
    out[1] = -sine[u * e];
  } else if (e <= 2 * Q) {
    out[0] = -sine[u * (e - Q)];
    out[1] = -sine[u * (2 * Q - e)];
  } else if (e <= 3 * Q) {
    out[0] = -sine[u * (3 * Q - e)];
    out[1] = sine[u * (e - 2 * Q)];
  } else {
    out[0] = sine[u * (e - 3 * Q)];
    out[1] = sine[u * (n - e)];
  }
}

// The n/4 block-combine values of order M from dst on; returns the next 32-byte boundary.
double* BuildCombineTwiddles(int M, const double* sine, int sineOrder, double* dst) {
  const int Q = (1 << M) / 4, u = 1 << (sineOrder - M);
  for (int k = 0; k < Q; ++k) {
    dst[2 * k] = sine[u * (Q - k)];
    dst[2 * k + 1] = -sine[u * k];
  }
  return NextBoundary<double>(dst + 2 * Q);
}

void BlockMethodSizes(int m, int* S, int* I, int* W) {
  *S = RoundUp32(16 * ((1 << m) / 4)) + RoundUp32(16 * kBlockPoints + 16);
  *I = 0;
  *W = 0;
}

template <bool Forward>
void InCorePasses(double* data, int n, const double* twiddles) {
  if (Forward) FftComplexForwardPasses(data, n, twiddles);
  else FftComplexInversePasses(data, n, twiddles);
}

// In-core passes of one row or block, scaled as the state asks (inside the last stage).
template <bool Forward>
void ScaledInCorePasses(const FftRealState* state, double* data, int n) {
  const bool scaled = Forward ? state->scaleForward == 1 : state->scaleInverse == 1;
  if (!scaled) InCorePasses<Forward>(data, n, state->twiddles);
  else if (Forward) FftComplexForwardPassesScaled(data, n, state->twiddles, state->scale);
  else FftComplexInversePassesScaled(data, n, state->twiddles, state->scale);
}

// 2^M points at p: 1024-point sub-blocks transformed from the last one back, then combined.
template <bool Forward>
void BlockMethod(const FftRealState* state, double* p, int M) {
  for (int b = (1 << M) / kBlockPoints - 1; b >= 0; --b) {
    double* sub = p + 2 * b * kBlockPoints;
    ScaledInCorePasses<Forward>(state, sub, kBlockPoints);
  }
  if (Forward) FftBlockCombineForward(p, 1 << M, kBlockPoints, state->combineTwiddles, 1, kCombineStrip);
  else FftBlockCombineInverse(p, 1 << M, kBlockPoints, state->combineTwiddles, 0, kCombineStrip);
}

template <bool Forward>
void Step(const FftRealState* state, double* data, int f, int depth, void* work) {
  const int s = FftSplitOf(f), m = f - s, K = 1 << s, L = 1 << m;
  // Rows: each holds one decimated subsequence in bit-reversed order.
  for (int r = 0; r < K; ++r) {
    double* row = data + 2 * r * L;
    if (m <= FftInCoreMaxOrder) {
      ScaledInCorePasses<Forward>(state, row, L);
    } else if (FftSplitOf(m) != 0) {
      Step<Forward>(state, row, m, depth + 1, work);
    } else {
      BlockMethod<Forward>(state, row, m);
    }
  }
  // Columns, four at a time: twiddle into the work buffer, K-point passes, write back.
  double* w = static_cast<double*>(work);
  const double* t = state->columnTwiddles[depth];
  const double* leaf = state->leafTwiddles[depth];
  for (int q = 0; q < L; q += 4) {
    for (int r = 0; r < K; ++r, t += 8) {
      const double* x = data + 2 * (r * L + q);
      for (int c = 0; c < 4; ++c)
        fft_pair::Store(w + 2 * (c * K + r), fft_pair::Twiddle<Forward>(fft_pair::Load(x + 2 * c), t + 2 * c));
    }
    for (int c = 0; c < 4; ++c) InCorePasses<Forward>(w + 2 * c * K, K, leaf);
    for (int r = 0; r < K; ++r) {
      double* x = data + 2 * (r * L + q);
      for (int c = 0; c < 4; ++c) fft_pair::Store(x + 2 * c, fft_pair::Load(w + 2 * (c * K + r)));
    }
  }
}

template <bool Forward>
void Large(const FftRealState* state, const double* src, double* dst, int f, void* work) {
  const int n = 1 << f;
  if (src == dst) FftBitReverseInPlace(dst, n, state->swapPairs);
  else FftBitReverseCopy(src, dst, n, state->swapPairs);
  if (FftSplitOf(f) != 0) Step<Forward>(state, dst, f, 0, work);
  else BlockMethod<Forward>(state, dst, f);
}

}  // namespace

void FftLargeGetSizesStep(int f, int* S, int* I, int* W) {
  const int s = FftSplitOf(f), m = f - s, K = 1 << s;
  if (m > FftInCoreMaxOrder && FftSplitOf(m) != 0) {
    FftLargeGetSizesStep(m, S, I, W);
  } else if (m > FftInCoreMaxOrder) {
    BlockMethodSizes(m, S, I, W);
  } else {
    *S = RoundUp32(16 * (1 << m) + 16);
    *I = 0;
    *W = 0;
  }
  *S += 16 * (1 << f) + RoundUp32(16 * K + 16);
  *I += RoundUp32(4 * (K / 4) + 4) + 64 * K;
  *W = std::max(*W, 64 * K);
}

void FftLargeGetSizes(int f, int* S, int* I, int* W) {
  if (FftSplitOf(f) == 0) BlockMethodSizes(f, S, I, W);
  else FftLargeGetSizesStep(f, S, I, W);
}

void* FftBuildLargeTablesStep(FftRealState* state, int f, const double* sine, int sineOrder, int depth,
                              void* tables, void* scratch) {
  const int s = FftSplitOf(f), m = f - s, K = 1 << s, L = 1 << m, n = 1 << f;
  void* cur;
  if (m <= FftInCoreMaxOrder) {
    state->twiddles = static_cast<double*>(tables);
    cur = FftBuildRadix4Twiddles(m, sine, sineOrder, tables);
    state->workBytes = 0;
  } else if (FftSplitOf(m) != 0) {
    cur = FftBuildLargeTablesStep(state, m, sine, sineOrder, depth + 1, tables, scratch);
  } else {
    state->twiddles = static_cast<double*>(tables);
    double* p = static_cast<double*>(FftBuildRadix4Twiddles(kBlockOrder, sine, sineOrder, tables));
    state->combineTwiddles = p;
    cur = BuildCombineTwiddles(m, sine, sineOrder, p);
    state->workBytes = 0;
  }
  state->leafTwiddles[depth] = static_cast<double*>(cur);
  cur = FftBuildRadix4Twiddles(s, sine, sineOrder, cur);
  double* matrix = static_cast<double*>(cur);
  state->columnTwiddles[depth] = matrix;

  // Each column's twiddles are laid out by row index and then put in bit-reversed row order by the
  // K-point swap table, which lives behind four scratch columns.
  double* cols = static_cast<double*>(scratch);
  int32_t* swap = reinterpret_cast<int32_t*>(static_cast<char*>(scratch) + 64 * K);
  FftBuildBitReverseTable(s, swap);
  const int u = 1 << (sineOrder - f);
  double* out = matrix;
  for (int q = 0; q < L; q += 4) {
    for (int c = 0; c < 4; ++c) {
      double* col = cols + 2 * c * K;
      for (int i = 0; i < K; ++i) CosMinusSin(sine, u, n, i * (q + c), col + 2 * i);
      FftBitReverseInPlace(col, K, swap);
    }
    for (int i = 0; i < K; ++i) {
      for (int c = 0; c < 4; ++c) {
        *out++ = cols[2 * (c * K + i)];
        *out++ = cols[2 * (c * K + i) + 1];
      }
    }
  }
  state->workBytes = std::max(state->workBytes, 64 * K);
  return matrix + 2 * n;
}

void* FftBuildLargeTables(FftRealState* state, int f, const double* sine, int sineOrder, void* tables,
                          void* scratch) {
  FftBuildBitReverseTable(f, state->swapPairs);
  if (FftSplitOf(f) != 0) return FftBuildLargeTablesStep(state, f, sine, sineOrder, 0, tables, scratch);
  state->twiddles = static_cast<double*>(tables);
  double* p = static_cast<double*>(FftBuildRadix4Twiddles(kBlockOrder, sine, sineOrder, tables));
  state->combineTwiddles = p;
  state->workBytes = 0;
  return BuildCombineTwiddles(f, sine, sineOrder, p);
}

void FftLargeForward(const FftRealState* state, const double* src, double* dst, int f, void* work) {
  Large<true>(state, src, dst, f, work);
}

void FftLargeInverse(const FftRealState* state, const double* src, double* dst, int f, void* work) {
  Large<false>(state, src, dst, f, work);
}

void FftLargeForwardStep(const FftRealState* state, double* data, int f, int depth, void* work) {
  Step<true>(state, data, f, depth, work);
}

void FftLargeInverseStep(const FftRealState* state, double* data, int f, int depth, void* work) {
  Step<false>(state, data, f, depth, work);
}

}  // namespace sig_generic
