// Builds 3 to 5 (SSSE3, one code): its fixed-size kernels, named by the kernel table; defined
// in FftFixedKernelsSsse3.cpp.
#pragma once

#include "siglib/fftkernels/FftFixedKernelsSimd.h"

namespace sig_ssse3 {
FFT_FIXED_SIMD_BUILD
}  // namespace sig_ssse3
