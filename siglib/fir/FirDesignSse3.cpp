// The SSE3 build (2) of the design side: tone generator, windows and low-pass design; the rest
// is FirDesignSimd.inc.
#include "siglib/fir/FirSimdKernels.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#define SIG_TARGET __attribute__((target("sse3")))

namespace sig_sse3 {
namespace {
constexpr bool kWindowScalarRaisedCosine = true;
}  // namespace

#include "siglib/fir/FirDesignSimd.inc"

}  // namespace sig_sse3
