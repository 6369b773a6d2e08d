// The SSSE3 builds (3 to 5, one code) of FIR filtering: the state, the in-place filter and the polyphase
// path over the kernels of builds 1 to 5; the rest is FirSimdBuild.inc. Builds 4 and 5 make their
// states over their own FFT (sig_ssse3bc), with build 3's layout.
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
// Taps a step of mode 2's one-at-a-time sums.
constexpr int kDecimateSingleStep = 8;
constexpr int32_t kFftBuild = SigBuildSsse3A;
}  // namespace

#define FIR_DOT_TWO_ROWS
#include "siglib/fir/FirSimdKernels.inc"
#include "siglib/fir/FirSimdBuild.inc"

}  // namespace sig_ssse3

namespace sig_ssse3bc {

namespace {
constexpr int kStateFftFromTaps = sig_ssse3::kStateFftFromTaps;
constexpr bool kStatePairedTaps = sig_ssse3::kStatePairedTaps;
constexpr bool kStateTwoRowTaps = sig_ssse3::kStateTwoRowTaps;
// Their transform splits its large orders apart from build 3's, so its state is theirs alone.
constexpr int32_t kFftBuild = SigBuildSsse3B;
}  // namespace

using sig_ssse3::SigAlloc;
using sig_ssse3::SigFree;
using sig_ssse3::VecCopyDoubles;
using sig_ssse3::VecZeroDoubles;

#include "siglib/fir/FirStateBody.inc"

}  // namespace sig_ssse3bc
