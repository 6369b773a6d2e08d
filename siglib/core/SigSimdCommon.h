// Code that several SIMD builds share: 16-byte moves, the small-copy forms, the aligned block
// loops and the streaming copy. SSE2 only, so every build may inline them.
#pragma once

#include "siglib/core/SigCore.h"

#include <emmintrin.h>

#include <cstring>
#include <type_traits>

namespace sig_simd {

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }
inline uintptr_t Low4(const void* p) { return reinterpret_cast<uintptr_t>(p) & 15; }

inline __m128i LoadA(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void StoreA(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreNT(uint8_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Single elements by value, at whatever alignment the caller's array has.
template <typename T>
inline T Get(const T* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void Put(T* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

inline uint32_t Load4(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
inline void Store4(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }
inline void Copy2(const uint8_t* s, uint8_t* d) {
  uint16_t h;
  std::memcpy(&h, s, 2);
  std::memcpy(d, &h, 2);
}
inline void Copy4(const uint8_t* s, uint8_t* d) { Store4(d, Load4(s)); }
inline void Copy8(const uint8_t* s, uint8_t* d) { Store8(d, Load8(s)); }

// One step of 64 or 32 bytes to an aligned destination, each block by the given load; all the
// loads of a step come before its stores, so a step may overlap its own source.
template <__m128i (*Load)(const uint8_t*)>
inline void Step64ToAligned(const uint8_t* s, uint8_t* d) {
  __m128i a = Load(s), b = Load(s + 16), c = Load(s + 32), e = Load(s + 48);
  StoreA(d, a);
  StoreA(d + 16, b);
  StoreA(d + 32, c);
  StoreA(d + 48, e);
}
template <__m128i (*Load)(const uint8_t*)>
inline void Step32ToAligned(const uint8_t* s, uint8_t* d) {
  __m128i a = Load(s), b = Load(s + 16);
  StoreA(d, a);
  StoreA(d + 16, b);
}

// 64-byte steps to an aligned destination, each block by the given load.
template <__m128i (*Load)(const uint8_t*)>
inline void CopyBlocksToAligned(const uint8_t*& s, uint8_t*& d, uint32_t& n) {
  for (; n >= 64; n -= 64, s += 64, d += 64) Step64ToAligned<Load>(s, d);
}

// Steps of a move to an aligned destination: 64 bytes while that many remain, then one of 32, so
// fewer than 32 are left; as each step loads before it stores, an overlap either way is safe.
// Aligned loads when the source allows, else unaligned 16-byte loads (the same bytes). Upward
// from s and d, or downward from the ends se and de.
template <__m128i (*Load)(const uint8_t*)>
inline void MoveBlocksUp(const uint8_t*& s, uint8_t*& d, uint32_t& n) {
  CopyBlocksToAligned<Load>(s, d, n);
  if (n >= 32) Step32ToAligned<Load>(s, d), n -= 32, s += 32, d += 32;
}
template <__m128i (*Load)(const uint8_t*)>
inline void MoveBlocksDown(const uint8_t*& se, uint8_t*& de, uint32_t& n) {
  for (; n >= 64; n -= 64) se -= 64, de -= 64, Step64ToAligned<Load>(se, de);
  if (n >= 32) se -= 32, de -= 32, n -= 32, Step32ToAligned<Load>(se, de);
}
inline void MoveSteps32Up(const uint8_t*& s, uint8_t*& d, uint32_t& n) {
  if (Aligned16(s)) {
    MoveBlocksUp<LoadA>(s, d, n);
  } else {
    MoveBlocksUp<LoadU>(s, d, n);
  }
}
inline void MoveSteps32Down(const uint8_t*& se, uint8_t*& de, uint32_t& n) {
  if (Aligned16(se)) {
    MoveBlocksDown<LoadA>(se, de, n);
  } else {
    MoveBlocksDown<LoadU>(se, de, n);
  }
}

// Eight 16-bit lanes to two vectors of four sign-extended 32-bit lanes, two ways: each value
// interleaved into the upper half of a lane and shifted down arithmetically, or interleaved with a
// sign mask from a comparison with zero.
inline void WidenShortsByShift(__m128i x, __m128i& lo, __m128i& hi) {
  const __m128i zero = _mm_setzero_si128();
  lo = _mm_srai_epi32(_mm_unpacklo_epi16(zero, x), 16);
  hi = _mm_srai_epi32(_mm_unpackhi_epi16(zero, x), 16);
}
inline void WidenShortsBySignMask(__m128i x, __m128i& lo, __m128i& hi) {
  const __m128i sign = _mm_cmpgt_epi16(_mm_setzero_si128(), x);
  lo = _mm_unpacklo_epi16(x, sign);
  hi = _mm_unpackhi_epi16(x, sign);
}

// Sixteen signed bytes to four vectors of four sign-extended 32-bit lanes: each byte interleaved
// twice, into the top byte of its lane, and shifted down arithmetically.
inline __attribute__((always_inline)) void WidenSCharsByInterleave(__m128i x, __m128i* q) {
  const __m128i lo = _mm_unpacklo_epi8(x, x), hi = _mm_unpackhi_epi8(x, x);
  q[0] = _mm_srai_epi32(_mm_unpacklo_epi16(lo, lo), 24);
  q[1] = _mm_srai_epi32(_mm_unpackhi_epi16(lo, lo), 24);
  q[2] = _mm_srai_epi32(_mm_unpacklo_epi16(hi, hi), 24);
  q[3] = _mm_srai_epi32(_mm_unpackhi_epi16(hi, hi), 24);
}

// Fewer than 64 bytes, builds 3 to 5: 32, 16, 8 and 4 by the bits of the count, upward, then the
// last 1 to 3 bytes, the highest first.
inline void CopySmallByBits(const uint8_t* s, uint8_t* d, uint32_t n) {
  if (n & 32) {
    __m128i a = LoadU(s), b = LoadU(s + 16);
    StoreU(d, a);
    StoreU(d + 16, b);
    s += 32;
    d += 32;
  }
  if (n & 16) {
    StoreU(d, LoadU(s));
    s += 16;
    d += 16;
  }
  if (n & 8) {
    Copy8(s, d);
    s += 8;
    d += 8;
  }
  if (n & 4) {
    Copy4(s, d);
    s += 4;
    d += 4;
  }
  for (uint32_t i = n & 3; i-- > 0;) d[i] = s[i];
}

// Fewer than 64 bytes, builds 1 and 2: the last word, then words at the word-aligned destination
// offsets from the top down, then the first word when those stop short of the start.
inline void CopySmallByWords(const uint8_t* s, uint8_t* d, uint32_t n) {
  if (n < 4) {
    for (uint32_t i = n; i-- > 0;) d[i] = s[i];
    return;
  }
  Copy4(s + n - 4, d + n - 4);
  uint32_t first = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(d)) & 3;
  if (first + 4 <= n) {
    for (int32_t o = static_cast<int32_t>(first + ((n - 4 - first) & ~3u)); o >= static_cast<int32_t>(first); o -= 4)
      Copy4(s + o, d + o);
  }
  if (first != 0) Copy4(s, d);
}

// Both addresses 16-byte aligned: 64-byte steps upward.
inline void CopyBlocksUp(const uint8_t*& s, uint8_t*& d, uint32_t& n) { CopyBlocksToAligned<LoadA>(s, d, n); }

// Both aligned, upward: 64-byte steps, then 32, 16, 8, 4, 2, 1 by the bits of the rest.
inline void CopyAlignedUp(const uint8_t* s, uint8_t* d, uint32_t n) {
  CopyBlocksUp(s, d, n);
  if (n & 32) {
    __m128i a = LoadA(s), b = LoadA(s + 16);
    StoreA(d, a);
    StoreA(d + 16, b);
    s += 32;
    d += 32;
  }
  if (n & 16) {
    StoreA(d, LoadA(s));
    s += 16;
    d += 16;
  }
  if (n & 8) {
    Copy8(s, d);
    s += 8;
    d += 8;
  }
  if (n & 4) {
    Copy4(s, d);
    s += 4;
    d += 4;
  }
  if (n & 2) {
    Copy2(s, d);
    s += 2;
    d += 2;
  }
  if (n & 1) *d = *s;
}

// Both aligned, downward: the odd pieces from the end by the bits of the count, then 64-byte steps
// from the top to the start.
inline void CopyAlignedDown(const uint8_t* s, uint8_t* d, uint32_t n) {
  const uint8_t* se = s + n;
  uint8_t* de = d + n;
  if (n & 1) *--de = *--se;
  if (n & 2) {
    se -= 2;
    de -= 2;
    Copy2(se, de);
  }
  if (n & 4) {
    se -= 4;
    de -= 4;
    Copy4(se, de);
  }
  if (n & 8) {
    se -= 8;
    de -= 8;
    Copy8(se, de);
  }
  if (n & 16) {
    se -= 16;
    de -= 16;
    StoreA(de, LoadA(se));
  }
  if (n & 32) {
    se -= 32;
    de -= 32;
    __m128i a = LoadA(se), b = LoadA(se + 16);
    StoreA(de, a);
    StoreA(de + 16, b);
  }
  while (de > d) {
    se -= 64;
    de -= 64;
    __m128i a = LoadA(se), b = LoadA(se + 16), c = LoadA(se + 32), e = LoadA(se + 48);
    StoreA(de, a);
    StoreA(de + 16, b);
    StoreA(de + 32, c);
    StoreA(de + 48, e);
  }
}

// The 4 KB direction rule for aligned ranges: copy upward only when the source runs a little
// ahead of the destination within a page (or wraps just behind it), which keeps the loads from
// stalling on the stores just made.
inline bool CopyUpward(const uint8_t* s, const uint8_t* d) {
  int32_t diff = static_cast<int32_t>(reinterpret_cast<uintptr_t>(s) & 4095) -
                 static_cast<int32_t>(reinterpret_cast<uintptr_t>(d) & 4095);
  return (diff > 0 && diff <= 160) || diff < -3936;
}

// Non-temporal copy to an aligned destination: each 256 KB of source is touched once per cache
// line (one byte read every probeStride bytes) before it is streamed out. smallCopy takes the last
// 0 to 15 bytes.
template <void (*SmallCopy)(const uint8_t*, uint8_t*, uint32_t)>
inline void StreamCopy(const uint8_t* s, uint8_t* d, uint32_t n, uint32_t probeStride) {
  const uint32_t kChunk = 0x40000;
  uint32_t touched = 0;
  for (; n >= kChunk; n -= kChunk, s += kChunk, d += kChunk) {
    for (uint32_t o = 0; o < kChunk; o += probeStride) touched += static_cast<const volatile uint8_t*>(s)[o];
    for (uint32_t o = 0; o < kChunk; o += 64) {
      __m128i a = LoadU(s + o), b = LoadU(s + o + 16), c = LoadU(s + o + 32), e = LoadU(s + o + 48);
      StoreNT(d + o, a);
      StoreNT(d + o + 16, b);
      StoreNT(d + o + 32, c);
      StoreNT(d + o + 48, e);
    }
  }
  if (n == 0) {
    _mm_sfence();
    return;
  }
  for (int32_t o = static_cast<int32_t>(n) - static_cast<int32_t>(probeStride); o >= 0;
       o -= static_cast<int32_t>(probeStride))
    touched += static_cast<const volatile uint8_t*>(s)[o];
  __asm__ __volatile__("" : : "r"(touched));
  for (; n >= 16; n -= 16, s += 16, d += 16) StoreNT(d, LoadU(s));
  _mm_sfence();
  SmallCopy(s, d, n);
}

using ByteStep = void (*)(const uint8_t* s, uint8_t* d, uint32_t n);

// The copy by the source's alignment, once the destination is aligned.
template <ByteStep BothAligned, ByteStep DstAligned>
inline void CopyBySource(const uint8_t* s, uint8_t* d, uint32_t n) {
  if (Aligned16(s)) {
    BothAligned(s, d, n);
  } else {
    DstAligned(s, d, n);
  }
}

// Large copies: stream past the cache when the copy is at least half of it (the size comes
// through the probe on every call), else the build's copy by source alignment.
template <ByteStep Small, ByteStep BySource, uint32_t kProbeStride>
inline void CopyLargeOrStream(const uint8_t* s, uint8_t* d, uint32_t n) {
  int32_t cache = sig_common::SigCacheSizeProbe();
  if (cache < 0 || n < static_cast<uint32_t>(cache) / 2) {
    BySource(s, d, n);
  } else {
    StreamCopy<Small>(s, d, n, kProbeStride);
  }
}

// The method choice of the SIMD copies. Fewer than 64 bytes go to Small. A destination off the
// 16-byte grid gets one unaligned block first, and the copy goes on from the first aligned
// destination address (the bytes in between are written twice with the same values). Copies of
// kStreamTestFrom bytes or more go to Large; the rest by the source's alignment. Builds 2 to 5
// send a source that the realignment left aligned straight to BothAligned; build 1 does not
// look at it.
template <ByteStep Small, ByteStep BothAligned, ByteStep DstAligned, ByteStep Large, uint32_t kStreamTestFrom,
          bool kRealignedSourceChecked>
inline void* CopyByMethod(const void* src, void* dst, int32_t count) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t n = static_cast<uint32_t>(count);
  if (n < 64) {
    Small(s, d, n);
  } else if (!Aligned16(d)) {
    StoreU(d, LoadU(s));
    uint32_t k = 16 - static_cast<uint32_t>(Low4(d));
    s += k, d += k, n -= k;
    if (n < 64) {
      Small(s, d, n);
    } else if (kRealignedSourceChecked && Aligned16(s)) {
      BothAligned(s, d, n);
    } else if (n >= kStreamTestFrom) {
      Large(s, d, n);
    } else {
      DstAligned(s, d, n);
    }
  } else if (n >= kStreamTestFrom) {
    Large(s, d, n);
  } else if (Aligned16(s)) {
    BothAligned(s, d, n);
  } else {
    DstAligned(s, d, n);
  }
  return dst;
}

// Moves: nothing for equal addresses, upward when the source lies above, else downward.
template <ByteStep Up, ByteStep Down>
inline void MoveByDirection(const void* src, void* dst, int32_t count) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  if (s < d) {
    Down(s, d, static_cast<uint32_t>(count));
  } else if (s > d) {
    Up(s, d, static_cast<uint32_t>(count));
  }
}

}  // namespace sig_simd
