// The FIR kernels and block routines of builds 1 to 5 (sig_sse2, sig_sse3, sig_ssse3). The checked
// entries are in Fir.h; the generic build's block routines in FirFilterKernels.h.
#pragma once

#include "siglib/fir/FirStateLayout.h"

namespace sig_sse2 {
#include "siglib/fir/FirFilterKernelDeclarations.inc"
#include "siglib/fir/FirSimdKernelDeclarations.inc"
}  // namespace sig_sse2
namespace sig_sse3 {
#include "siglib/fir/FirFilterKernelDeclarations.inc"
#include "siglib/fir/FirSimdKernelDeclarations.inc"
}  // namespace sig_sse3
namespace sig_ssse3 {
#include "siglib/fir/FirFilterKernelDeclarations.inc"
#include "siglib/fir/FirSimdKernelDeclarations.inc"
}  // namespace sig_ssse3
