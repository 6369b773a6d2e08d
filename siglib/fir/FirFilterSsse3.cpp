// The SSSE3 builds (3 to 5, one code) of FIR filtering: the state, the in-place filter and the polyphase
// path over the kernels of builds 1 to 5; the rest is FirSimdBuild.inc.
#include "siglib/fir/FirFilterKernels.h"
#include "siglib/fir/FirSimdKernels.h"

#include <pmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#define SIG_TARGET __attribute__((target("ssse3")))

namespace sig_ssse3 {

// No transform of this build's own yet.
using sig_generic::FftRealCreate;
using sig_generic::FftRealForward;
using sig_generic::FftRealForwardMultiply;
using sig_generic::FftRealInverse;
using sig_generic::FftSpectrumMultiply;

namespace {
// A state gets its transform from 64 taps on; below that the direct form serves every block.
constexpr int kStateFftFromTaps = 64;
constexpr bool kStateTwoRowTaps = true;
}  // namespace

#define FIR_DOT_TWO_ROWS
#include "siglib/fir/FirSimdKernels.inc"
#include "siglib/fir/FirSimdBuild.inc"

}  // namespace sig_ssse3
