// The record at the start of a FirState block, shared by the state and filtering routines.
#pragma once

#include "siglib/fir/Fir.h"
#include "siglib/fft/FftReal.h"

#include <cstdint>

struct FirState {
  uint32_t magic;            // FirMagicFloat or FirMagicMultirate
  double* taps;              // the taps reversed: taps[i] = h[n - 1 - i]
  double* delayLine;         // from delayIndex on, the last n inputs, oldest first; room for 3n + 4
  int32_t tapCount;
  int32_t upFactor;          // polyphase kind only
  int32_t headLimit;         // ((n + 3) & ~3) + 1: the direct form's longest head
  int32_t downFactor;        // polyphase kind only
  int32_t headOutputs;       // polyphase kind only
  FftRealState* fftState;    // overlap-save transform, or null
  double* fftTaps;           // packed spectrum of the zero-padded taps, or null
  int32_t fftSize;           // N, or -1 without FFT
  int32_t delayIndex;        // 0 after every block call
  void* phaseTable;          // polyphase kind only
  double* pairedTaps;        // builds 1 to 5: h[i] twice in a row; the polyphase kind's taps
  int32_t phaseTapCount;     // polyphase kind only
  int32_t multirateMode;     // polyphase kind only
  int32_t tapCountCopy;
  double* fftWindow;         // N doubles: the overlap-save window, transformed in place
  void* fftWork;             // work buffer of the transforms, or null
  float* floatWork;          // 8192 floats of staging and sums
  int32_t ownsMemory;        // 1: FirStateDestroy releases the block
  // Polyphase kind only: the order of its taps (FirTapsByLane or FirTapsByOutput). The builds
  // read the taps of modes 2 and 3 in different orders, so a state is filtered only by the builds
  // whose order it was made in.
  int32_t phaseTapOrder;
  // The SigBuild whose FFT made fftState (the first build of a shared FFT: 0, 1, 2, 3 or 4). A
  // transform state's tables are laid out for its own build's transforms, so whichever build
  // filters the state runs that build's FFT on it.
  int32_t fftBuild;
};

namespace fir_detail {
constexpr int kHeaderBytes = 112;
constexpr int kFloatWorkCount = 8192;
constexpr int kFloatWorkBytes = kFloatWorkCount * 4;
// Blocks at or above this length take the overlap-save path when the state has an FFT.
constexpr int kFftMinBlock = 512;
// Taps from which a state gets an FFT.
constexpr int kFftMinTaps = 32;
// Outputs per direct-form sub-block (the double sums fill the lower half of floatWork) and inputs
// copied per direct-form block (the upper half).
constexpr int kDirectSums = 2048;
constexpr int kDirectCopy = 4096;
// Polyphase tap orders: build 0 interleaves the four outputs of a group tap by tap; builds 1 to 5
// keep one run of taps per output (mode 2: four runs of the one filter).
constexpr int32_t FirTapsByLane = 1;
constexpr int32_t FirTapsByOutput = 2;
// Outputs per block of the polyphase path when it stages them in floatWork.
constexpr int kMultirateBlockOutputs = 4096;
// The transforms of one FFT build that the overlap-save path runs.
struct FirFftRoutines {
  SigStatus (*forwardMultiply)(const double* src, double* dst, const double* spectrum,
                               const FftRealState* state, void* work);
  SigStatus (*inverse)(const double* src, double* dst, const FftRealState* state, void* work);
};
// The routines of the FFT build a state records in fftBuild, or null for a value that names none.
const FirFftRoutines* FirFftRoutinesOf(int32_t fftBuild);
static_assert(sizeof(FirState) <= kHeaderBytes, "the record must fit its header region");
}  // namespace fir_detail
