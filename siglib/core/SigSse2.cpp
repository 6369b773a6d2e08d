// The SSE2 build: what differs from the other SIMD builds. The rest is SigSimdBuild.inc.
#include "siglib/core/SigSimdCommon.h"

namespace sig_sse2 {

using namespace sig_simd;

namespace {

constexpr int32_t kFloatToDoubleStreamThreshold = 0xAAAA;
constexpr int32_t kShortToDoubleStreamThreshold = 0xCCCC;
constexpr bool kPrefetchScaledSource = false;

inline __m128i LoadForAlignedStore(const uint8_t* p) { return LoadU(p); }
inline void WidenShorts(__m128i x, __m128i& lo, __m128i& hi) { WidenShortsByShift(x, lo, hi); }

// Destination aligned, source not: each block by one unaligned 16-byte load.
void CopyDstAligned(const uint8_t* s, uint8_t* d, uint32_t n) {
  CopyBlocksToAligned<LoadU>(s, d, n);
  CopySmallByWords(s, d, n);
}

// Both aligned: always upward, 64-byte steps, then up to three blocks, then the small rest.
void CopyBothAligned(const uint8_t* s, uint8_t* d, uint32_t n) {
  CopyBlocksUp(s, d, n);
  for (; n >= 16; n -= 16, s += 16, d += 16) StoreA(d, LoadA(s));
  CopySmallByWords(s, d, n);
}

// Moves of builds 1 and 2. Fewer than 64 bytes (and every rest): 32, 16, 8 and 4 bytes each once
// while that many remain, then single bytes; every piece is loaded before it is stored.
inline void MoveSmallUp(const uint8_t* s, uint8_t* d, uint32_t n) {
  if (n >= 32) {
    __m128i a = LoadU(s), b = LoadU(s + 16);
    StoreU(d, a);
    StoreU(d + 16, b);
    s += 32, d += 32, n -= 32;
  }
  if (n >= 16) StoreU(d, LoadU(s)), s += 16, d += 16, n -= 16;
  if (n >= 8) Copy8(s, d), s += 8, d += 8, n -= 8;
  if (n >= 4) Copy4(s, d), s += 4, d += 4, n -= 4;
  for (; n > 0; --n) *d++ = *s++;
}

inline void MoveSmallDown(const uint8_t* s, uint8_t* d, uint32_t n) {
  const uint8_t* se = s + n;
  uint8_t* de = d + n;
  if (n >= 32) {
    se -= 32, de -= 32, n -= 32;
    __m128i a = LoadU(se), b = LoadU(se + 16);
    StoreU(de, a);
    StoreU(de + 16, b);
  }
  if (n >= 16) se -= 16, de -= 16, n -= 16, StoreU(de, LoadU(se));
  if (n >= 8) se -= 8, de -= 8, n -= 8, Copy8(se, de);
  if (n >= 4) se -= 4, de -= 4, n -= 4, Copy4(se, de);
  for (; n > 0; --n) *--de = *--se;
}

void MoveUp(const uint8_t* s, uint8_t* d, uint32_t n) {
  if (n >= 64) {
    uint32_t k = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(d)) & 15;
    n -= k;
    if (k >= 8) Copy8(s, d), s += 8, d += 8, k -= 8;
    if (k >= 4) Copy4(s, d), s += 4, d += 4, k -= 4;
    for (; k > 0; --k) *d++ = *s++;
    MoveSteps32Up(s, d, n);
  }
  MoveSmallUp(s, d, n);
}

void MoveDown(const uint8_t* s, uint8_t* d, uint32_t n) {
  if (n >= 64) {
    const uint8_t* se = s + n;
    uint8_t* de = d + n;
    uint32_t k = static_cast<uint32_t>(Low4(de));
    n -= k;
    if (k >= 8) se -= 8, de -= 8, k -= 8, Copy8(se, de);
    if (k >= 4) se -= 4, de -= 4, k -= 4, Copy4(se, de);
    for (; k > 0; --k) *--de = *--se;
    MoveSteps32Down(se, de, n);
  }
  MoveSmallDown(s, d, n);
}

}  // namespace

// The streaming test runs only above 0x20000 bytes, probing the source every 32 bytes.
void* VecCopyBytes(const void* src, void* dst, int32_t count) {
  constexpr ByteStep kLarge = &CopyLargeOrStream<CopySmallByWords, CopyBySource<CopyBothAligned, CopyDstAligned>, 32>;
  return CopyByMethod<CopySmallByWords, CopyBothAligned, CopyDstAligned, kLarge, 0x20001, false>(src, dst, count);
}

void VecMoveBytes(const void* src, void* dst, int32_t count) { MoveByDirection<MoveUp, MoveDown>(src, dst, count); }

#define SIG_TARGET
#include "siglib/core/SigSimdBuild.inc"
#undef SIG_TARGET

}  // namespace sig_sse2
