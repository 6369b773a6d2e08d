// The conversion kernel block of the SSSE3 builds (one code for builds 3, 4 and 5): what differs
// from the other SIMD builds. The rest is SigConvertBlock.inc.
#include "siglib/core/SigConvert.h"
#include "siglib/core/SigSimdCommon.h"

#include <tmmintrin.h>

#include <type_traits>

#define SIG_TARGET __attribute__((target("ssse3")))

namespace sig_ssse3 {

using namespace sig_simd;

namespace {

constexpr int kIntToFloatStep = 8;
constexpr bool kPrefetchSChar = true;
constexpr bool kPrefetchUChar = true;
constexpr bool kSteps16 = true;
constexpr bool kSse2Walks = false;

SIG_TARGET inline __attribute__((always_inline)) __m128i LoadForAlignedStore(const uint8_t* p) {
  return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p));
}

// One byte shuffle per lane group puts source byte k in all four bytes of 32-bit lane k; the
// arithmetic shift keeps the top one, sign-extended.
SIG_TARGET inline __attribute__((always_inline)) void WidenSChars(__m128i x, __m128i* q) {
  const __m128i four = _mm_set1_epi8(4);
  __m128i mask = _mm_set_epi8(3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j, mask = _mm_add_epi8(mask, four)) q[j] = _mm_srai_epi32(_mm_shuffle_epi8(x, mask), 24);
}

}  // namespace

#include "siglib/core/SigConvertBlock.inc"

}  // namespace sig_ssse3
