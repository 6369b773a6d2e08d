// The SSE3 build (2) of the design side: tone generator, windows and low-pass design; the rest
// is FirDesignSimd.inc.
#include "siglib/fir/FirSimdKernels.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#define SIG_TARGET __attribute__((target("sse3")))

namespace sig_sse3 {
// Hamming and Hann one weight a step, in the scalar unit.
#define FIR_WINDOW_SCALAR_KERNELS
#include "siglib/fir/FirDesignSimd.inc"

}  // namespace sig_sse3
