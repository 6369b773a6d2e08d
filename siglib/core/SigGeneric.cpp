// The generic build: scalar routines, the reference that builds 1 to 5 are measured against.
#include "siglib/core/SigCore.h"

#include <emmintrin.h>

#include <cstring>

namespace sig_generic {

namespace {

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
inline void StoreWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }
inline __m128i LoadBlock(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreBlock(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Byte moves for overlapping ranges, in the direction that reads every byte before it is written.
void MoveBytes(const void* src, void* dst, uint32_t bytes) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  if (s > d) {
    for (uint32_t i = 0; i < bytes; ++i) d[i] = s[i];
  } else if (s < d) {
    for (uint32_t i = bytes; i-- > 0;) d[i] = s[i];
  }
}

// The element count of a checked array routine is good when it is positive and its byte size
// fits in 31 bits; a wrapped size would otherwise pass as a small copy.
inline bool CountFits(int32_t n, int32_t elementSize) { return n > 0 && n <= INT32_MAX / elementSize; }

}  // namespace

// The areas do not overlap, so the order of the stores is free: 32 bytes a step by unaligned
// 16-byte moves (the filter's delay line and staging copies are a few kilobytes each), then words
// and bytes.
void* VecCopyBytes(const void* src, void* dst, int32_t n) {
  if (n <= 0) return dst;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t left = static_cast<uint32_t>(n);
  for (; left >= 32; left -= 32, s += 32, d += 32) {
    const __m128i a = LoadBlock(s), b = LoadBlock(s + 16);
    StoreBlock(d, a);
    StoreBlock(d + 16, b);
  }
  for (; left >= 4; left -= 4, s += 4, d += 4) StoreWord(d, LoadWord(s));
  for (; left > 0; --left) *d++ = *s++;
  return dst;
}

void* VecZeroBytes(void* dst, int32_t n) {
  if (n <= 0) return dst;
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t left = static_cast<uint32_t>(n);
  const __m128i zero = _mm_setzero_si128();
  for (; left >= 32; left -= 32, d += 32) {
    StoreBlock(d, zero);
    StoreBlock(d + 16, zero);
  }
  for (; left >= 4; left -= 4, d += 4) StoreWord(d, 0);
  for (; left > 0; --left) *d++ = 0;
  return dst;
}

SigStatus VecCopyFloats(const float* src, float* dst, int32_t n) {
  if (!src || !dst) return SigNullPointer;
  if (!CountFits(n, 4)) return SigBadLength;
  VecCopyBytes(src, dst, n * 4);
  return SigOk;
}

SigStatus VecCopyDoubles(const double* src, double* dst, int32_t n) {
  if (!src || !dst) return SigNullPointer;
  if (!CountFits(n, 8)) return SigBadLength;
  VecCopyBytes(src, dst, n * 8);
  return SigOk;
}

SigStatus VecMoveFloats(const float* src, float* dst, int32_t n) {
  if (!src || !dst) return SigNullPointer;
  if (!CountFits(n, 4)) return SigBadLength;
  MoveBytes(src, dst, static_cast<uint32_t>(n) * 4);
  return SigOk;
}

SigStatus VecMoveDoubles(const double* src, double* dst, int32_t n) {
  if (!src || !dst) return SigNullPointer;
  if (!CountFits(n, 8)) return SigBadLength;
  MoveBytes(src, dst, static_cast<uint32_t>(n) * 8);
  return SigOk;
}

SigStatus VecZeroDoubles(double* dst, int32_t n) {
  if (!dst) return SigNullPointer;
  if (!CountFits(n, 8)) return SigBadLength;
  VecZeroBytes(dst, n * 8);
  return SigOk;
}

SigStatus ConvertFloatToDouble(const float* src, double* dst, int32_t n) {
  if (!src || !dst) return SigNullPointer;
  if (n <= 0) return SigBadLength;
  // Two at a time by the packed widening, which is exact as the scalar one is.
  int32_t k = 0;
  for (; n - k >= 2; k += 2) {
    const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + k)));
    _mm_storeu_pd(dst + k, _mm_cvtps_pd(pair));
  }
  if (k < n) dst[k] = src[k];
  return SigOk;
}

SigStatus ConvertDoubleToFloat(const double* src, float* dst, int32_t n) {
  if (!src || !dst) return SigNullPointer;
  if (n <= 0) return SigBadLength;
  // The largest finite float, exactly; a NaN fails both tests and stays a NaN.
  const double kLargest = 3.4028234663852886e38;
  const uint32_t kPlusLargest = 0x7F7FFFFFu, kMinusLargest = 0xFF7FFFFFu;
  // Two at a time: the clamps take the value's operand second, so a NaN passes both (maxpd and
  // minpd return their second operand when either is a NaN), and the bounds convert to the two
  // largest floats exactly; the packed rounding is the scalar one.
  const __m128d lowest = _mm_set1_pd(-kLargest), highest = _mm_set1_pd(kLargest);
  int32_t k = 0;
  for (; n - k >= 2; k += 2) {
    const __m128d x = _mm_loadu_pd(src + k);
    const __m128d clamped = _mm_min_pd(highest, _mm_max_pd(lowest, x));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k), _mm_castps_si128(_mm_cvtpd_ps(clamped)));
  }
  for (; k < n; ++k) {
    double x = src[k];
    if (x <= -kLargest) {
      std::memcpy(&dst[k], &kMinusLargest, 4);
    } else if (x >= kLargest) {
      std::memcpy(&dst[k], &kPlusLargest, 4);
    } else {
      float f = static_cast<float>(x);
      std::memcpy(&dst[k], &f, 4);  // no array needs more than byte alignment
    }
  }
  return SigOk;
}

SigStatus ConvertShortToFloat(const int16_t* src, float* dst, int32_t n) {
  if (!src || !dst) return SigNullPointer;
  if (n <= 0) return SigBadLength;
  // Eight at a time: each 16-bit lane sign-extended to 32 bits, then the exact packed conversion.
  int32_t k = 0;
  for (; n - k >= 8; k += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
    _mm_storeu_ps(dst + k, _mm_cvtepi32_ps(lo));
    _mm_storeu_ps(dst + k + 4, _mm_cvtepi32_ps(hi));
  }
  for (; k < n; ++k) dst[k] = src[k];
  return SigOk;
}

int32_t SigTruncateToInt(double value) { return _mm_cvttsd_si32(_mm_set_sd(value)); }

SigStatus ConvertFloatToShortScaled(const float* src, float scale, int16_t* dst, int32_t n,
                                    int32_t scaleFactor) {
  if (!src || !dst) return SigNullPointer;
  if (n <= 0) return SigBadLength;
  // Gain = scale * 2^-scaleFactor, exact in double. Past 2^-400 every product of two floats rounds
  // to 0 and past 2^400 every nonzero one saturates, so the loop stops there.
  const int32_t kExponentBound = 400;
  int32_t e = scaleFactor > kExponentBound ? kExponentBound
              : scaleFactor < -kExponentBound ? -kExponentBound
                                              : scaleFactor;
  double power = 1.0;
  for (; e > 0; --e) power *= 0.5;
  for (; e < 0; ++e) power *= 2.0;
  const double gain = static_cast<double>(scale) * power;

  const double kHalf = 0.5, kMax = 32767.0, kMin = -32768.0, kNudge = 1.1920928955078125e-7;
  int32_t k = 0;
  // Four at a time, in two lanes of doubles, each step the scalar one below: the upper clamp takes
  // the constant second so that a NaN becomes 32767; the sign s and the nudge for an odd truncation
  // are chosen by masks; the results lie in the 16-bit range, so the saturating pack only narrows.
  {
    const __m128d gainV = _mm_set1_pd(gain), maxV = _mm_set1_pd(kMax), minV = _mm_set1_pd(kMin);
    const __m128d zero = _mm_setzero_pd(), sign = _mm_set1_pd(-0.0);
    const __m128d half = _mm_set1_pd(kHalf), nudge = _mm_set1_pd(kNudge);
    const __m128i oddBit = _mm_set1_epi32(1);
    auto round2 = [&](__m128 pair) {
      __m128d v = _mm_mul_pd(gainV, _mm_cvtps_pd(pair));
      v = _mm_max_pd(_mm_min_pd(v, maxV), minV);
      // s * 0.5 and s * 2^-23 are those constants with the sign of s: set for v <= 0. The nudge
      // is s * 2^-23 times 1.0 for an odd truncation and times 0.0 for an even one, where the
      // signed zero it may give leaves the sum's truncation as adding nothing would.
      const __m128d signOfS = _mm_andnot_pd(_mm_cmpgt_pd(v, zero), sign);
      const __m128d odd = _mm_cvtepi32_pd(_mm_and_si128(_mm_cvttpd_epi32(v), oddBit));
      const __m128d r = _mm_add_pd(_mm_add_pd(v, _mm_or_pd(half, signOfS)),
                                   _mm_mul_pd(odd, _mm_or_pd(nudge, signOfS)));
      return _mm_cvttpd_epi32(r);  // two 32-bit results in the low lanes
    };
    for (; n - k >= 4; k += 4) {
      const __m128 x = _mm_loadu_ps(src + k);
      const __m128i lo = round2(x), hi = round2(_mm_movehl_ps(x, x));
      const __m128i both = _mm_unpacklo_epi64(lo, hi);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k), _mm_packs_epi32(both, both));
    }
  }
  for (; k < n; ++k) {
    double v = gain * static_cast<double>(src[k]);  // exact: 24 by 24 bits
    if (v != v || v >= kMax) {
      v = kMax;
    } else if (v <= kMin) {
      v = kMin;
    }
    double s = v > 0 ? 1.0 : -1.0;
    int32_t t = SigTruncateToInt(v);
    // Half away from zero; an odd integer part also takes a fraction just under one half away.
    double r = (v + s * kHalf) + ((t & 1) ? s * kNudge : 0.0);
    int16_t sample = static_cast<int16_t>(SigTruncateToInt(r));
    std::memcpy(&dst[k], &sample, 2);
  }
  return SigOk;
}

SigStatus VecCopyShorts(const int16_t* src, int16_t* dst, int32_t n) {
  if (!src || !dst) return SigNullPointer;
  if (!CountFits(n, 2)) return SigBadLength;
  VecCopyBytes(src, dst, n * 2);
  return SigOk;
}

SigStatus UpsampleShort(const int16_t* src, int32_t n, int16_t* dst, int32_t* dstLen,
                        int32_t factor, const int32_t* phase) {
  if (!src || !dst || !dstLen || !phase) return SigNullPointer;
  if (n <= 0) return SigBadLength;
  if (factor <= 0) return SigBadFactor;
  const int32_t p = *phase;
  if (p < 0 || p >= factor) return SigBadPhase;
  if (n > INT32_MAX / factor) return SigBadLength;  // the output length would not fit
  *dstLen = n * factor;
  if (factor == 1) return VecCopyShorts(src, dst, n);
  // Zeros everywhere first (block stores), then each sample at its place.
  // (In pieces: the output may hold more than 2^30 samples, whose byte count would not fit.)
  int16_t* zeroAt = dst;
  for (int32_t left = n * factor; left > 0;) {
    const int32_t piece = left < (1 << 29) ? left : (1 << 29);
    VecZeroBytes(zeroAt, piece * 2);
    zeroAt += piece;
    left -= piece;
  }
  int16_t* at = dst + p;
  for (int32_t k = 0; k < n; ++k, at += factor) *at = src[k];
  return SigOk;
}

}  // namespace sig_generic
