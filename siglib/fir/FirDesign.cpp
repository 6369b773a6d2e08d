// Windowed-sinc low-pass design, generic build; the body is FirDesignBody.inc.
#include "siglib/fir/Fir.h"

#include <cmath>

namespace sig_generic {
#include "siglib/fir/FirDesignBody.inc"
}  // namespace sig_generic
