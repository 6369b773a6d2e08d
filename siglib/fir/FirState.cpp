// FIR filter state: one aligned block holding the reversed taps, the delay line, the spectrum of
// the taps for overlap-save, and every work area that filtering needs, so that filtering never
// allocates.
#include "siglib/fir/FirStateLayout.h"

#include <cstdint>
#include <cstring>

namespace sig_generic {
namespace {

using namespace fir_detail;

int64_t Up16(int64_t x) { return (x + 15) & ~int64_t{15}; }

// Bytes of the block for n taps, an FFT of fftSize points (0: none) and workBytes of FFT work.
int64_t BlockBytes(int n, int fftSize, int workBytes) {
  const int64_t e = Up16(8 * int64_t{n}) + Up16(24 * int64_t{n} + 32);
  const int64_t f = fftSize > 0 ? Up16(8 * int64_t{fftSize}) : 0;
  return e + 2 * f + workBytes + kHeaderBytes + 16 + kFloatWorkBytes;
}

// Largest block SigAlloc can be asked for.
constexpr int64_t kMaxBlock = INT32_MAX;

double InitialSample(const void* initialDelay, uint32_t tag, int i) {
  switch (tag) {
    case FirMagicDouble: return static_cast<const double*>(initialDelay)[i];
    case FirMagicInt: return static_cast<const int32_t*>(initialDelay)[i];
    case FirMagicShort: return static_cast<const int16_t*>(initialDelay)[i];
    default: return static_cast<const float*>(initialDelay)[i];
  }
}

SigStatus FirStateBuild(FirState** out, const double* h, int n, const void* initialDelay,
                        uint32_t tag) {
  // Refuse a tap count whose block would not fit a 32-bit size (about 60 million taps with the FFT)
  // before anything is made, rather than let the sizes wrap.
  int fftOrder = 0;
  int fftSize = 0;
  if (n >= kFftMinTaps) {
    int d = 2;
    while ((int64_t{1} << d) <= n) ++d;
    fftOrder = d + 1;
    if (fftOrder > 30) return SigBadTapCount;
    fftSize = 1 << fftOrder;
  }
  if (BlockBytes(n, fftSize, 0) + 64 > kMaxBlock) return SigBadTapCount;

  FftRealState* fft = nullptr;
  int workBytes = 0;
  if (fftSize > 0) {
    if (FftRealCreate(&fft, fftOrder, FftScaleInverse, 0) != SigOk || fft == nullptr) {
      return SigNullPointer;
    }
    const SigStatus st = FftRealGetWorkSize(fft, &workBytes);
    if (st != SigOk) {
      FftRealDestroy(fft);
      return st;
    }
  }
  const int64_t bytes = BlockBytes(n, fftSize, workBytes);
  uint8_t* block = bytes <= kMaxBlock ? static_cast<uint8_t*>(SigAlloc(static_cast<int>(bytes)))
                                      : nullptr;
  if (block == nullptr) {
    if (fft != nullptr) FftRealDestroy(fft);
    return SigOutOfMemory;
  }

  const int64_t t = Up16(8 * int64_t{n});
  const int64_t e = t + Up16(24 * int64_t{n} + 32);
  const int64_t f = fftSize > 0 ? Up16(8 * int64_t{fftSize}) : 0;
  FirState* s = reinterpret_cast<FirState*>(block);
  std::memset(s, 0, kHeaderBytes);
  s->magic = tag;
  s->taps = reinterpret_cast<double*>(block + kHeaderBytes);
  s->delayLine = reinterpret_cast<double*>(block + kHeaderBytes + t);
  s->tapCount = n;
  s->tapCountCopy = n;
  s->delayIndex = 0;
  s->phaseTable = nullptr;
  s->pairedTaps = nullptr;
  s->ownsMemory = 1;
  s->fftState = fft;
  s->fftWork = nullptr;
  s->fftWindow = reinterpret_cast<double*>(block + kHeaderBytes + 16 + e + f + workBytes);
  s->floatWork = reinterpret_cast<float*>(block + kHeaderBytes + 16 + e + 2 * f + workBytes);
  *out = s;

  for (int i = 0; i < n; ++i) s->taps[i] = h[n - 1 - i];
  if (initialDelay == nullptr) {
    for (int i = 0; i < n; ++i) s->delayLine[i] = 0.0;
  } else {
    // The first value given is the newest sample, the last of the stored history.
    for (int i = 0; i < n; ++i) s->delayLine[n - 1 - i] = InitialSample(initialDelay, tag, i);
  }
  s->headLimit = ((n + 3) & ~3) + 1;

  if (fft == nullptr) {
    s->fftSize = -1;
    s->fftTaps = nullptr;
    return SigOk;
  }
  s->fftSize = fftSize;
  s->fftTaps = reinterpret_cast<double*>(block + kHeaderBytes + 16 + e);
  if (workBytes > 0) s->fftWork = block + kHeaderBytes + 16 + e + f;
  VecCopyDoubles(h, s->fftTaps, n);
  VecZeroDoubles(s->fftTaps + n, fftSize - n);
  const SigStatus st = FftRealForward(s->fftTaps, s->fftTaps, fft, s->fftWork);
  if (st != SigOk) {
    FftRealDestroy(fft);
    SigFree(block);
    *out = nullptr;
    return st;
  }
  return SigOk;
}

}  // namespace

SigStatus FirStateCreate(FirState** out, const double* taps, int tapCount, const float* initialDelay) {
  if (out == nullptr || taps == nullptr) return SigNullPointer;
  if (tapCount <= 0) return SigBadTapCount;
  return FirStateBuild(out, taps, tapCount, initialDelay, FirMagicFloat);
}

SigStatus FirStateDestroy(FirState* state) {
  if (state == nullptr) return SigNullPointer;
  if (state->magic != FirMagicFloat && state->magic != FirMagicMultirate) return SigWrongObject;
  if (state->ownsMemory == 0) return SigOk;
  if (state->fftState != nullptr) FftRealDestroy(state->fftState);
  SigFree(state);
  return SigOk;
}

}  // namespace sig_generic
