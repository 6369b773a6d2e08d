// The SSSE3 build, one code for builds 3, 4 and 5: what differs from the other SIMD builds. The
// rest is SigSimdBuild.inc.
#include "siglib/core/SigSimdCommon.h"

#include <pmmintrin.h>

// Supplies copying and moving of byte ranges, plus the constants and small helpers set for the
// build code included at the end. A copy picks its routine by how source and destination are
// aligned. A move goes to MoveUp or MoveDown, which bring the destination to a 16-byte boundary,
// run wide steps and leave the rest to the MoveBits routines. Overlapping ranges depend on that
// direction, so no piece may be stored out of order.
#define SIG_TARGET __attribute__((target("sse3")))

namespace sig_ssse3 {

using namespace sig_simd;

namespace {

constexpr int32_t kFloatToDoubleStreamThreshold = 0x55555;
constexpr int32_t kShortToDoubleStreamThreshold = 0x66666;
constexpr bool kPrefetchScaledSource = true;
constexpr bool kPrefetchComplex = false;

// lddqu is an SSE3 instruction, so the function needs SIG_TARGET. CopyDstAligned below uses LoadU
// instead.
SIG_TARGET inline __m128i LoadForAlignedStore(const uint8_t* p) {
  return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void WidenShorts(__m128i x, __m128i& lo, __m128i& hi) { WidenShortsBySignMask(x, lo, hi); }

// Destination aligned, source not: each block by one unaligned 16-byte load.
void CopyDstAligned(const uint8_t* s, uint8_t* d, uint32_t n) {
  CopyBlocksToAligned<LoadU>(s, d, n);
  CopySmallByBits(s, d, n);
}

// The addresses alone decide the direction; unlike the SSE3 build, there is no minimum length for
// going upward.
void CopyBothAligned(const uint8_t* s, uint8_t* d, uint32_t n) {
  if (CopyUpward(s, d)) {
    CopyAlignedUp(s, d, n);
  } else {
    CopyAlignedDown(s, d, n);
  }
}

// Moves. Every step loads all its bytes before it stores any. Fewer than 64 bytes: by the bits of
// the count, the 16- and 32-byte pieces as 8-byte loads.
inline void MovePieces8(const uint8_t* s, uint8_t* d, int pieces) {
  __m128i v[4];
  for (int j = 0; j < pieces; ++j) v[j] = Load8(s + 8 * j);
  for (int j = 0; j < pieces; ++j) Store8(d + 8 * j, v[j]);
}

// Uses only the low six bits of n, so n must be below 64. For 45 it moves 32, 8, 4 and 1 bytes.
inline void MoveBitsUp(const uint8_t* s, uint8_t* d, uint32_t n) {
  if (n & 32) MovePieces8(s, d, 4), s += 32, d += 32;
  if (n & 16) MovePieces8(s, d, 2), s += 16, d += 16;
  if (n & 8) Copy8(s, d), s += 8, d += 8;
  if (n & 4) Copy4(s, d), s += 4, d += 4;
  if (n & 2) Copy2(s, d), s += 2, d += 2;
  if (n & 1) *d = *s;
}

// Cuts the range at the same places as MoveBitsUp but starts at the end: 45 goes as 1, 4, 8, then
// 32 bytes.
inline void MoveBitsDown(const uint8_t* s, uint8_t* d, uint32_t n) {
  const uint8_t* se = s + n;
  uint8_t* de = d + n;
  if (n & 1) *--de = *--se;
  if (n & 2) se -= 2, de -= 2, Copy2(se, de);
  if (n & 4) se -= 4, de -= 4, Copy4(se, de);
  if (n & 8) se -= 8, de -= 8, Copy8(se, de);
  if (n & 16) se -= 16, de -= 16, MovePieces8(se, de, 2);
  if (n & 32) se -= 32, de -= 32, MovePieces8(se, de, 4);
}

void MoveUp(const uint8_t* s, uint8_t* d, uint32_t n) {
  if (n < 64) return MoveBitsUp(s, d, n);
  if (Aligned16(s) && Aligned16(d)) {
    for (; n >= 64; n -= 64, s += 64, d += 64) {
      __m128i a = LoadA(s), b = LoadA(s + 16), c = LoadA(s + 32), e = LoadA(s + 48);
      StoreA(d, a), StoreA(d + 16, b), StoreA(d + 32, c), StoreA(d + 48, e);
    }
    return MoveBitsUp(s, d, n);
  }
  // Each test sees the pointer already advanced. With d ending in hex 5, steps of 1, 2 and 8 bytes
  // reach the boundary. At most 15 bytes go, so n stays at 49 or more.
  if (reinterpret_cast<uintptr_t>(d) & 1) *d++ = *s++, --n;
  if (reinterpret_cast<uintptr_t>(d) & 2) Copy2(s, d), s += 2, d += 2, n -= 2;
  if (reinterpret_cast<uintptr_t>(d) & 4) Copy4(s, d), s += 4, d += 4, n -= 4;
  if (reinterpret_cast<uintptr_t>(d) & 8) Copy8(s, d), s += 8, d += 8, n -= 8;
  MoveSteps32Up(s, d, n);
  // d is still on a 16-byte boundary here, so the aligned store is valid whatever the source
  // alignment.
  if (n & 16) {
    StoreA(d, LoadU(s));
    s += 16, d += 16;
  }
  MoveBitsUp(s, d, n & 15);
}

void MoveDown(const uint8_t* s, uint8_t* d, uint32_t n) {
  if (n < 64) return MoveBitsDown(s, d, n);
  const uint8_t* se = s + n;
  uint8_t* de = d + n;
  if (Aligned16(s) && Aligned16(d)) {
    // The odd tail goes first, so that whole 64-byte steps end exactly at d. For n = 200 that is 8
    // bytes, then three steps.
    MoveBitsDown(se - (n & 63), de - (n & 63), n & 63);
    se -= n & 63, de -= n & 63;
    while (de > d) {
      se -= 64, de -= 64;
      __m128i a = LoadA(se), b = LoadA(se + 16), c = LoadA(se + 32), e = LoadA(se + 48);
      StoreA(de, a), StoreA(de + 16, b), StoreA(de + 32, c), StoreA(de + 48, e);
    }
    return;
  }
  // Here the end of the destination is aligned, not its start, since the steps run downward from
  // it.
  if (reinterpret_cast<uintptr_t>(de) & 1) *--de = *--se, --n;
  if (reinterpret_cast<uintptr_t>(de) & 2) se -= 2, de -= 2, n -= 2, Copy2(se, de);
  if (reinterpret_cast<uintptr_t>(de) & 4) se -= 4, de -= 4, n -= 4, Copy4(se, de);
  if (reinterpret_cast<uintptr_t>(de) & 8) se -= 8, de -= 8, n -= 8, Copy8(se, de);
  MoveSteps32Down(se, de, n);
  if (n & 16) {
    se -= 16, de -= 16;
    StoreA(de, LoadU(se));
  }
  // The bytes still to move are the first ones of the range, so the original s and d address them
  // directly.
  MoveBitsDown(s, d, n & 15);
}

}  // namespace

// The streaming test from 0x100000 bytes, probing the source every 64 bytes.
void* VecCopyBytes(const void* src, void* dst, int32_t count) {
  constexpr ByteStep kLarge = &CopyLargeOrStream<CopySmallByBits, CopyBySource<CopyBothAligned, CopyDstAligned>, 64>;
  return CopyByMethod<CopySmallByBits, CopyBothAligned, CopyDstAligned, kLarge, 0x100000, true>(src, dst, count);
}

void VecMoveBytes(const void* src, void* dst, int32_t count) { MoveByDirection<MoveUp, MoveDown>(src, dst, count); }

#define SIG_WITH_COMPLEX_MUL
#include "siglib/core/SigSimdBuild.inc"
#undef SIG_WITH_COMPLEX_MUL

}  // namespace sig_ssse3
