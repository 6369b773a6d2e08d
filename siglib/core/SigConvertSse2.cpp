// The conversion kernel block of the SSE2 build: what differs from the other SIMD builds. The
// rest is SigConvertBlock.inc.
#include "siglib/core/SigConvert.h"
#include "siglib/core/SigSimdCommon.h"

#include <type_traits>

#define SIG_TARGET

namespace sig_sse2 {

using namespace sig_simd;

namespace {

constexpr int kIntToFloatStep = 4;
constexpr bool kPrefetchSChar = false;
constexpr bool kPrefetchUChar = false;
constexpr bool kSteps16 = false;
constexpr bool kSse2Walks = true;

inline __attribute__((always_inline)) __m128i LoadForAlignedStore(const uint8_t* p) { return LoadU(p); }

inline __attribute__((always_inline)) void WidenSChars(__m128i x, __m128i* q) { WidenSCharsByInterleave(x, q); }

}  // namespace

#include "siglib/core/SigConvertBlock.inc"

}  // namespace sig_sse2
