// FIR filter design and filtering: windowed-sinc low-pass design with its windows and tone generator,
// the FIR filter state, and in-place filtering by the direct form or by overlap-save.
//
// Every routine returns a SigStatus and tests its arguments before it writes anything. Samples are
// floats, taps and sums doubles.
#pragma once

#include "siglib/core/SigCore.h"

#include <cstdint>

// One FIR filter: taps, delay line, the FFT of the overlap-save path and the work areas, all in one
// aligned block. Opaque to callers; made by FirStateCreate, released by FirStateDestroy.
struct FirState;

// Window codes of the low-pass design; any other value applies no window.
enum FirWindow : int {
  FirWindowBartlett = 0,
  FirWindowBlackman = 1,
  FirWindowHamming = 2,
  FirWindowHann = 3,
};

// First word of a state: its kind.
constexpr uint32_t FirMagicFloat = 0x46493137;      // double taps, float data
constexpr uint32_t FirMagicMultirate = 0x46493139;  // polyphase kind; recognised, made nowhere
// How FirStateBuild reads a caller's initial delay line.
constexpr uint32_t FirMagicDouble = 0x46493133;
constexpr uint32_t FirMagicInt = 0x46493231;
constexpr uint32_t FirMagicShort = 0x46493235;

namespace sig_generic {

// Builds a state of float data from tapCount double taps. initialDelay is null (zero history) or
// holds tapCount floats, newest first.
SigStatus FirStateCreate(FirState** out, const double* taps, int tapCount, const float* initialDelay);
// Releases a state made by FirStateCreate, with its FFT state.
SigStatus FirStateDestroy(FirState* state);
// Filters n samples in place; the state's delay line carries the stream on to the next call.
SigStatus FirFilterInPlace(float* data, int n, FirState* state);

// Fills tapCount taps of a linear-phase windowed-sinc low-pass with cut-off relFreq (a fraction of
// the sampling rate, 0 < relFreq < 0.5); normalize non-zero scales them to unit sum.
SigStatus FirDesignLowpass(double relFreq, double* taps, int tapCount, int window, int normalize);

// dst[k] = magnitude * cos(*phase + 2 pi relFreq k) for k < n, by recurrence; *phase advances by n
// samples, reduced into [0, 2 pi). hint is not used by this build.
SigStatus ToneGenerate(double* dst, int n, double magnitude, double relFreq, double* phase, int hint);

// Symmetric windows over n points (denominator n - 1), applied in place.
SigStatus WindowHamming(double* data, int n);
SigStatus WindowHann(double* data, int n);
SigStatus WindowBlackman(double* data, int n);
SigStatus WindowBlackmanAlpha(double* data, int n, double alpha);
SigStatus WindowBartlett(double* data, int n);

}  // namespace sig_generic
