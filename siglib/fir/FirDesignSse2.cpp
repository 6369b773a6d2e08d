// The SSE2 build (1) of the design side: tone generator, windows and low-pass design; the rest
// is FirDesignSimd.inc.
#include "siglib/fir/FirSimdKernels.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#define SIG_TARGET __attribute__((target("sse2")))

namespace sig_sse2 {
#include "siglib/fir/FirDesignSimd.inc"

}  // namespace sig_sse2
