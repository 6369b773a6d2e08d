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

// Each byte interleaved twice, into the top byte of its 32-bit lane, and shifted down
// arithmetically.
inline __attribute__((always_inline)) void WidenSChars(__m128i x, __m128i* q) {
  const __m128i lo = _mm_unpacklo_epi8(x, x), hi = _mm_unpackhi_epi8(x, x);
  q[0] = _mm_srai_epi32(_mm_unpacklo_epi16(lo, lo), 24);
  q[1] = _mm_srai_epi32(_mm_unpackhi_epi16(lo, lo), 24);
  q[2] = _mm_srai_epi32(_mm_unpacklo_epi16(hi, hi), 24);
  q[3] = _mm_srai_epi32(_mm_unpackhi_epi16(hi, hi), 24);
}

}  // namespace

#include "siglib/core/SigConvertBlock.inc"

}  // namespace sig_sse2
