// The generic build's fixed-size kernels (FftFixedKernelsGeneric.cpp), named by the kernel table.
#pragma once

#include "siglib/fftkernels/FftFixedKernels.h"

namespace sig_generic {
#include "siglib/fftkernels/FftFixedKernelDeclarations.inc"
}  // namespace sig_generic
