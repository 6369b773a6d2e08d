// The SSSE3 builds (3 to 5, one code) of the design side: tone generator, windows and low-pass design; the rest
// is FirDesignSimd.inc.
#include "siglib/fir/FirSimdKernels.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#define SIG_TARGET __attribute__((target("ssse3")))

namespace sig_ssse3 {
#include "siglib/fir/FirDesignSimd.inc"

}  // namespace sig_ssse3
