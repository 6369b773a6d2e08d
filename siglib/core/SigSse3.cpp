// The SSE3 build: what differs from the other SIMD builds. The rest is SigSimdBuild.inc.
#include "siglib/core/SigSimdCommon.h"

#include <pmmintrin.h>

#define SIG_TARGET __attribute__((target("sse3")))

namespace sig_sse3 {

using namespace sig_simd;

namespace {

constexpr int32_t kFloatToDoubleStreamThreshold = 0x2AAAA;
constexpr int32_t kShortToDoubleStreamThreshold = 0x33333;
constexpr bool kPrefetchScaledSource = true;
constexpr bool kPrefetchComplex = true;

SIG_TARGET inline __m128i LoadForAlignedStore(const uint8_t* p) {
  return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void WidenShorts(__m128i x, __m128i& lo, __m128i& hi) { WidenShortsByShift(x, lo, hi); }

// Destination aligned, source not: the SSE3 unaligned load for every misalignment.
SIG_TARGET void CopyDstAligned(const uint8_t* s, uint8_t* d, uint32_t n) {
  for (; n >= 64; n -= 64, s += 64, d += 64) {
    __m128i a = LoadForAlignedStore(s), b = LoadForAlignedStore(s + 16), c = LoadForAlignedStore(s + 32),
            e = LoadForAlignedStore(s + 48);
    StoreA(d, a);
    StoreA(d + 16, b);
    StoreA(d + 32, c);
    StoreA(d + 48, e);
  }
  CopySmallByWords(s, d, n);
}

// Both aligned: short ranges downward, from 512 bytes by the 4 KB direction rule.
void CopyBothAligned(const uint8_t* s, uint8_t* d, uint32_t n) {
  if (n >= 512 && CopyUpward(s, d)) {
    CopyAlignedUp(s, d, n);
  } else {
    CopyAlignedDown(s, d, n);
  }
}

}  // namespace

// The streaming test from 0x80000 bytes, probing the source every 64 bytes.
void* VecCopyBytes(const void* src, void* dst, int32_t count) {
  constexpr ByteStep kLarge = &CopyLargeOrStream<CopySmallByWords, CopyBySource<CopyBothAligned, CopyDstAligned>, 64>;
  return CopyByMethod<CopySmallByWords, CopyBothAligned, CopyDstAligned, kLarge, 0x80000, true>(src, dst, count);
}

// One implementation with the SSE2 build.
void VecMoveBytes(const void* src, void* dst, int32_t count) { sig_sse2::VecMoveBytes(src, dst, count); }

#define SIG_WITH_COMPLEX_MUL
#include "siglib/core/SigSimdBuild.inc"
#undef SIG_WITH_COMPLEX_MUL

}  // namespace sig_sse3
