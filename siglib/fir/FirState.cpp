// FIR filter state, generic build: the reversed taps only; the body is FirStateBody.inc.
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
