// The real-FFT state: size query, initialisation, creation, work size and destruction.
#include <cmath>

#include "siglib/fft/FftAlign.h"
#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftGenericBuild.h"
#include "siglib/fft/FftRealFrontEnds.h"

using fft_align::NextBoundary;
using fft_align::RoundUp32;

namespace {

constexpr int kHeaderBytes = static_cast<int>(sizeof(FftRealState));
constexpr int kSmallStateBytes = kHeaderBytes + 32;  // header plus alignment slack
constexpr int kStateSlack = kHeaderBytes + 40;       // header, its slack and the gaps between regions
// 2^27 is 134217728, one more than this limit of 134217727, so order 26 is the largest accepted
// even though OrderInRange lets 30 through. That range check comes first because it keeps the
// shift 1 << order defined.
constexpr int kMaxPoints = 0x7FFFFFF;

bool OrderInRange(int order) { return order >= 0 && order <= 30; }

}  // namespace

SigStatus FftRealGetWorkSize(const FftRealState* state, int* bytes) {
  if (!bytes || !state) return SigNullPointer;
  if (state->id != FftRealStateId) return SigWrongObject;
  *bytes = state->workBytes > 0 ? state->workBytes + 32 : 0;
  return SigOk;
}

// Clearing the id makes later calls on a caller-owned state return SigWrongObject. The block is
// freed only when ownsMemory is 1; FftRealInit sets it to 0, so memory passed to it stays the
// caller's to release.
SigStatus FftRealDestroy(FftRealState* state) {
  if (!state) return SigNullPointer;
  if (state->id != FftRealStateId) return SigWrongObject;
  const int owns = state->ownsMemory;
  state->id = 0;
  if (owns == 1) sig_common::SigFree(state);
  return SigOk;
}

namespace sig_generic {

// The sizes must cover the layout FftRealInit writes, so the two change together. For order 6, f
// is 5 and P stays 0: the state needs two real twiddle tables of 16 * 16 = 256 bytes plus
// kStateSlack, and no init buffer.
SigStatus FftRealGetSize(int order, int flag, int, int* stateBytes, int* initBytes, int* workBytes) {
  if (!OrderInRange(order)) return SigBadTransformOrder;
  if (!stateBytes || !initBytes || !workBytes) return SigNullPointer;
  if (flag != FftScaleNone && flag != FftScaleSqrt && flag != FftScaleForward && flag != FftScaleInverse)
    return SigBadScaleFlag;
  const int N = 1 << order;
  if (N > kMaxPoints) return SigBadTransformOrder;
  if (order <= 5) {
    *stateBytes = kSmallStateBytes;
    *initBytes = 0;
    *workBytes = 0;
    return SigOk;
  }
  const int f = order - 1, n = 1 << f;
  int P = 0, I = 0, W = 0;
  if (f > 5 && f <= FftInCoreMaxOrder) {
    P = RoundUp32(16 * n + 16);
  } else if (f > FftInCoreMaxOrder) {
    FftLargeGetSizes(f, &P, &I, &W);
  }
  // Room for the n / 4 + 1 four-byte entries of swapPairs, which FftRealInit places directly after
  // the header.
  if (f >= 6) P += RoundUp32(4 * (n / 4) + 4);
  *stateBytes = P + 2 * RoundUp32(16 * (N / 4)) + kStateSlack;
  *initBytes = order <= 10 ? 0 : RoundUp32(8 * (N / 4) + 8) + I + 32;
  *workBytes = W > 0 ? W + 32 : W;
  return SigOk;
}

SigStatus FftRealInit(FftRealState** out, int order, int flag, int hint, void* mem, void* initBuf) {
  if (!out) return SigNullPointer;
  if (!OrderInRange(order) || (1 << order) > kMaxPoints) return SigBadTransformOrder;
  if (!mem) return SigNullPointer;
  // The state may begin above mem, so callers must use the pointer returned through out. Its
  // tables live in the same block, which must outlast it.
  FftRealState* state = NextBoundary<FftRealState>(mem);
  VecZeroBytesChecked(state, kHeaderBytes);
  state->order = order;
  state->hint = hint;
  state->ownsMemory = 0;
  state->maker = FftMakerGeneric;
  const int N = 1 << order;
  switch (flag) {
    case FftScaleNone:
      break;
    case FftScaleSqrt:
      // Both directions are scaled, so a round trip gains 1/N in total: for N = 64, 1/8 each way.
      state->scaleForward = state->scaleInverse = 1;
      state->scale = 1.0 / std::sqrt(static_cast<double>(N));
      break;
    case FftScaleForward:
      state->scaleForward = 1;
      state->scale = 1.0 / N;
      break;
    case FftScaleInverse:
      state->scaleInverse = 1;
      state->scale = 1.0 / N;
      break;
    default:
      state->id = 0;
      return SigBadScaleFlag;
  }
  state->workBytes = 0;
  // Orders up to 5 get no tables: their pointers stay zeroed, which is why the size query asks for
  // little more than the header.
  if (order <= 5) {
    state->id = FftRealStateId;
    *out = state;
    return SigOk;
  }
  // Orders up to 10 share this fixed table; sineOrder tells the builders which order the table was
  // made for.
  const double* sine = FftSineTable1024;
  int sineOrder = 10;
  void* cursor = nullptr;
  if (order > 10) {
    // Without its sine table the state cannot be completed; it must not look valid to later calls.
    if (!initBuf) {
      state->id = 0;
      return SigNullPointer;
    }
    double* built = NextBoundary<double>(initBuf);
    cursor = FftBuildSineTable(order, built);
    sine = built;
    sineOrder = order;
  }
  const int f = order - 1, n = 1 << f;
  char* headerEnd = reinterpret_cast<char*>(state) + kHeaderBytes;
  void* next;
  if (f <= 5) {
    next = NextBoundary<void>(headerEnd);
  } else if (f <= FftInCoreMaxOrder) {
    state->swapPairs = reinterpret_cast<int32_t*>(headerEnd);
    // Each builder returns where the next region starts, so these calls must keep their order.
    state->twiddles = static_cast<double*>(FftBuildBitReverseTable(f, state->swapPairs));
    next = FftBuildRadix4Twiddles(f, sine, sineOrder, state->twiddles);
  } else {
    state->swapPairs = reinterpret_cast<int32_t*>(headerEnd);
    void* start = NextBoundary<void>(headerEnd + RoundUp32(4 * (n / 4) + 4));
    next = FftBuildLargeTables(state, f, sine, sineOrder, start, cursor);
  }
  state->realForwardTwiddles = static_cast<double*>(next);
  state->realInverseTwiddles =
      static_cast<double*>(FftBuildRealForwardTwiddles(order, sine, sineOrder, state->realForwardTwiddles));
  FftBuildRealInverseTwiddles(order, sine, sineOrder, state->realInverseTwiddles);
  // The id is set last, so the state passes the id checks only once its tables are complete.
  state->id = FftRealStateId;
  *out = state;
  return SigOk;
}

SigStatus FftRealCreate(FftRealState** out, int order, int flag, int hint) {
  return fft_front_end::Create<GenericBuild>(out, order, flag, hint);
}

}  // namespace sig_generic
