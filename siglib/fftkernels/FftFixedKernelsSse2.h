// Build 1 (SSE2): its fixed-size kernels, named by the kernel table; defined
// in FftFixedKernelsSse2.cpp.
#pragma once

#include "siglib/fftkernels/FftFixedKernelsSimd.h"

namespace sig_sse2 {
FFT_FIXED_SIMD_BUILD
}  // namespace sig_sse2
