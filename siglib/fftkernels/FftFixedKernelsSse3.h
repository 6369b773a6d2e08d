// Build 2 (SSE3): its fixed-size kernels, named by the kernel table; defined
// in FftFixedKernelsSse3.cpp.
#pragma once

#include "siglib/fftkernels/FftFixedKernelsSimd.h"

namespace sig_sse3 {
FFT_FIXED_SIMD_BUILD
}  // namespace sig_sse3
