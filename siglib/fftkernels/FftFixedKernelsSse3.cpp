// Build 2's fixed-size kernels of orders 2 to 5 (SSE3). The body is the one that builds 1 to 5
// share; this file only gives it its namespace and instruction set.
#include <emmintrin.h>

#include <cstdint>

#include "siglib/fftkernels/FftFixedKernelsSimd.h"

namespace sig_sse3 {
#include "siglib/fftkernels/FftFixedKernelsSimd.inc"
}  // namespace sig_sse3
