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

void CopyBySource(const uint8_t* s, uint8_t* d, uint32_t n) {
  if (Aligned16(s)) {
    CopyBothAligned(s, d, n);
  } else {
    CopyDstAligned(s, d, n);
  }
}

void CopyLarge(const uint8_t* s, uint8_t* d, uint32_t n) {
  int32_t cache = sig_common::SigCacheSizeProbe();
  if (cache < 0 || n < static_cast<uint32_t>(cache) / 2) {
    CopyBySource(s, d, n);
  } else {
    StreamCopy<CopySmallByWords>(s, d, n, 64);
  }
}

constexpr uint32_t kStreamTestFrom = 0x80000;

}  // namespace

void* VecCopyBytes(const void* src, void* dst, int32_t count) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t n = static_cast<uint32_t>(count);
  if (n < 64) {
    CopySmallByWords(s, d, n);
    return dst;
  }
  if (!Aligned16(d)) {
    StoreU(d, LoadU(s));
    uint32_t k = 16 - static_cast<uint32_t>(Low4(d));
    s += k, d += k, n -= k;
    if (n < 64) {
      CopySmallByWords(s, d, n);
    } else if (Aligned16(s)) {
      CopyBothAligned(s, d, n);
    } else if (n >= kStreamTestFrom) {
      CopyLarge(s, d, n);
    } else {
      CopyDstAligned(s, d, n);
    }
  } else if (n >= kStreamTestFrom) {
    CopyLarge(s, d, n);
  } else {
    CopyBySource(s, d, n);
  }
  return dst;
}

// One implementation with the SSE2 build.
void VecMoveBytes(const void* src, void* dst, int32_t count) { sig_sse2::VecMoveBytes(src, dst, count); }

#define SIG_WITH_COMPLEX_MUL
#include "siglib/core/SigSimdBuild.inc"
#undef SIG_WITH_COMPLEX_MUL

}  // namespace sig_sse3
