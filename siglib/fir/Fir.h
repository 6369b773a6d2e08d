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
constexpr uint32_t FirMagicMultirate = 0x46493139;  // polyphase kind (FirMultirateStateCreate)
// How FirStateBuild reads a caller's initial delay line.
constexpr uint32_t FirMagicDouble = 0x46493133;
constexpr uint32_t FirMagicInt = 0x46493231;
constexpr uint32_t FirMagicShort = 0x46493235;

// Each build's routines, in its own namespace (siglib/README.md): sig_generic (0), sig_sse2 (1),
// sig_sse3 (2), sig_ssse3 (3 to 5). Builds 4 and 5 run an FFT of their own, so their state
// creation is theirs (sig_ssse3bc); everything else sig_ssse3bc names from sig_ssse3.
namespace sig_generic {
#include "siglib/fir/FirRoutineDeclarations.inc"
// Releases a state made by FirStateCreate (or FirMultirateStateCreate), with its FFT state.
SigStatus FirStateDestroy(FirState* state);
}  // namespace sig_generic
// The same release, one routine that builds 1 to 5 share.
namespace sig_simd {
SigStatus FirStateDestroy(FirState* state);
}  // namespace sig_simd
namespace sig_sse2 {
#include "siglib/fir/FirRoutineDeclarations.inc"
using sig_simd::FirStateDestroy;
}  // namespace sig_sse2
namespace sig_sse3 {
#include "siglib/fir/FirRoutineDeclarations.inc"
using sig_simd::FirStateDestroy;
}  // namespace sig_sse3
namespace sig_ssse3 {
#include "siglib/fir/FirRoutineDeclarations.inc"
using sig_simd::FirStateDestroy;
}  // namespace sig_ssse3
namespace sig_ssse3bc {
SigStatus FirStateCreate(FirState** out, const double* taps, int tapCount, const float* initialDelay);
using sig_simd::FirStateDestroy;
using sig_ssse3::FirFilterInPlace;
using sig_ssse3::FirDesignLowpass;
using sig_ssse3::ToneGenerate;
using sig_ssse3::WindowHamming;
using sig_ssse3::WindowHann;
using sig_ssse3::WindowBlackman;
using sig_ssse3::WindowBlackmanAlpha;
using sig_ssse3::WindowBartlett;
using sig_ssse3::FirMultirateStateCreate;
}  // namespace sig_ssse3bc
