// The SSSE3 builds (3 to 5, one code) of FIR filtering: the state, the in-place filter and the polyphase
// path over the kernels of builds 1 to 5; the rest is FirSimdBuild.inc.
#include "siglib/fir/FirFilterKernels.h"
#include "siglib/fir/FirSimdKernels.h"
#include "siglib/fft/FftSimd.h"

#include <pmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#define SIG_TARGET __attribute__((target("ssse3")))

namespace sig_ssse3 {

namespace {
// A state gets its transform from 64 taps on; below that the direct form serves every block.
constexpr int kStateFftFromTaps = 64;
constexpr bool kStateTwoRowTaps = true;
constexpr int32_t kFftBuild = SigBuildSsse3A;
}  // namespace

#define FIR_DOT_TWO_ROWS
#include "siglib/fir/FirSimdKernels.inc"
#include "siglib/fir/FirSimdBuild.inc"

}  // namespace sig_ssse3
