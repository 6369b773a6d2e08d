// The fixed-size kernels of orders 2 to 5 of builds 3 to 5 (SSSE3, one code).
// The arithmetic is the body that builds 1 to 5 share. It uses nothing beyond SSE2 (scalar doubles,
// pairs of doubles, the pair shuffle and the sign mask), so this file puts no SIG_TARGET on it: it
// only opens the build's namespace around the body.
#include <emmintrin.h>

#include <cstdint>

#include "siglib/fftkernels/FftFixedKernelsSsse3.h"

namespace sig_ssse3 {
#include "siglib/fftkernels/FftFixedKernelsSimd.inc"
}  // namespace sig_ssse3
