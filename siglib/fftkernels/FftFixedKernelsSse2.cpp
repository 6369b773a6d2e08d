// Build 1's fixed-size kernels of orders 2 to 5 (SSE2). The arithmetic is the body that builds 1 to 5 share, and it
// is SSE2 code in every one of them: nothing in these kernels gains from the later sets, so this
// file puts no SIG_TARGET on them and only opens the build's namespace around the body.
#include <emmintrin.h>

#include <cstdint>

#include "siglib/fftkernels/FftFixedKernelsSse2.h"

namespace sig_sse2 {
#include "siglib/fftkernels/FftFixedKernelsSimd.inc"
}  // namespace sig_sse2
