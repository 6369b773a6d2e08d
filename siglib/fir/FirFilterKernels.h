// The generic build's filtering kernels (FirFilter.cpp). The checked entry FirFilterInPlace is in
// Fir.h.
#pragma once

#include "siglib/fir/FirStateLayout.h"

namespace sig_generic {
#include "siglib/fir/FirFilterKernelDeclarations.inc"
}  // namespace sig_generic
