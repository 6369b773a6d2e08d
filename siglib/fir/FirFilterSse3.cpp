// The SSE3 build (2) of FIR filtering: the state, the in-place filter and the polyphase
// path over the kernels of builds 1 to 5; the rest is FirSimdBuild.inc.
#include "siglib/fir/FirFilterKernels.h"
#include "siglib/fir/FirSimdKernels.h"
#include "siglib/fft/FftSimd.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#define SIG_TARGET __attribute__((target("sse3")))

namespace sig_sse3 {

namespace {
constexpr int kStateFftFromTaps = 32;
constexpr bool kStateTwoRowTaps = false;
// Taps a step of mode 2's one-at-a-time sums.
constexpr int kDecimateSingleStep = 8;
constexpr int32_t kFftBuild = SigBuildSse3;
}  // namespace

#include "siglib/fir/FirSimdKernels.inc"
#include "siglib/fir/FirSimdBuild.inc"

}  // namespace sig_sse3
