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
// sig_sse3 (2), sig_ssse3 (3 to 5).
namespace sig_generic {
#include "siglib/fir/FirRoutineDeclarations.inc"
}  // namespace sig_generic
namespace sig_sse2 {
#include "siglib/fir/FirRoutineDeclarations.inc"
}  // namespace sig_sse2
namespace sig_sse3 {
#include "siglib/fir/FirRoutineDeclarations.inc"
}  // namespace sig_sse3
namespace sig_ssse3 {
#include "siglib/fir/FirRoutineDeclarations.inc"
}  // namespace sig_ssse3
