// The fixed-size kernels of orders 2 to 5 of builds 3 to 5 (SSSE3, one code for the three). The
// body is the one that builds 1 to 5 share; this file only gives it its namespace and instruction
// set.
#include <emmintrin.h>

#include <cstdint>

#include "siglib/fftkernels/FftFixedKernelsSimd.h"

namespace sig_ssse3 {
#include "siglib/fftkernels/FftFixedKernelsSimd.inc"
}  // namespace sig_ssse3
