// The conversion kernel block of the SSE3 build: what differs from the other SIMD builds. The
// rest is SigConvertBlock.inc.
#include "siglib/core/SigConvert.h"
#include "siglib/core/SigSimdCommon.h"

#include <pmmintrin.h>

#include <type_traits>

#define SIG_TARGET __attribute__((target("sse3")))

namespace sig_sse3 {

using namespace sig_simd;

namespace {

constexpr int kIntToFloatStep = 8;
constexpr bool kPrefetchSChar = true;
constexpr bool kPrefetchUChar = false;
constexpr bool kSteps16 = true;
constexpr bool kSse2Walks = false;

SIG_TARGET inline __attribute__((always_inline)) __m128i LoadForAlignedStore(const uint8_t* p) {
  return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __attribute__((always_inline)) void WidenSChars(__m128i x, __m128i* q) { WidenSCharsByInterleave(x, q); }

}  // namespace

#include "siglib/core/SigConvertBlock.inc"

}  // namespace sig_sse3
