// Tone generator, generic build: hint is not read; the body is ToneBody.inc.
#include "siglib/fir/Fir.h"

#include <cmath>

namespace sig_generic {
namespace {
constexpr bool kToneBlocked = false;
void ToneBlocks(double*, int, double, double, double) {}
}  // namespace

#include "siglib/fir/ToneBody.inc"

}  // namespace sig_generic
