// FIR filter state, generic build: the reversed taps only; the body is FirStateBody.inc. Also the
// release of a state, one routine for the generic build and one that builds 1 to 5 share.
#include "siglib/fir/FirStateLayout.h"

#include <cstdint>
#include <cstring>

namespace sig_generic {
namespace {
constexpr int kStateFftFromTaps = 32;
constexpr bool kStatePairedTaps = false;
constexpr bool kStateTwoRowTaps = false;
constexpr int32_t kFftBuild = SigBuildGeneric;
}  // namespace

#include "siglib/fir/FirStateBody.inc"

}  // namespace sig_generic

namespace {

// Both kinds: the polyphase kind is one block too, with no FFT state of its own. The transform
// state's release is one routine for every FFT build.
SigStatus DestroyState(FirState* state) {
  if (state == nullptr) return SigNullPointer;
  if (state->magic != FirMagicFloat && state->magic != FirMagicMultirate) return SigWrongObject;
  if (state->ownsMemory == 0) return SigOk;
  if (state->fftState != nullptr) FftRealDestroy(state->fftState);
  sig_common::SigFree(state);
  return SigOk;
}

}  // namespace

SigStatus sig_generic::FirStateDestroy(FirState* state) { return DestroyState(state); }
SigStatus sig_simd::FirStateDestroy(FirState* state) { return DestroyState(state); }
