// The SSE3 build (2) of FIR filtering: the state, the in-place filter and the polyphase
// path over the kernels of builds 1 to 5; the rest is FirSimdBuild.inc.
#include "siglib/fir/FirFilterKernels.h"
#include "siglib/fir/FirSimdKernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#define SIG_TARGET __attribute__((target("sse3")))

namespace sig_sse3 {

// No transform of this build's own yet.
using sig_generic::FftRealCreate;
using sig_generic::FftRealForward;
using sig_generic::FftRealForwardMultiply;
using sig_generic::FftRealInverse;
using sig_generic::FftSpectrumMultiply;

namespace {
constexpr int kStateFftFromTaps = 32;
constexpr bool kStateTwoRowTaps = false;
}  // namespace

#include "siglib/fir/FirSimdKernels.inc"
#include "siglib/fir/FirSimdBuild.inc"

}  // namespace sig_sse3
