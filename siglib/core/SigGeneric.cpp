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

void* VecCopyBytes(const void* src, void* dst, int32_t n) {
  if (n <= 0) return dst;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t left = static_cast<uint32_t>(n);
  while (left > 0 && (reinterpret_cast<uintptr_t>(d) & 3) != 0) {
    *d++ = *s++;
    --left;
  }
  for (; left >= 32; left -= 32, s += 32, d += 32) {
    for (int w = 0; w < 32; w += 4) StoreWord(d + w, LoadWord(s + w));
  }
  for (; left > 0; --left) *d++ = *s++;
  return dst;
}

void* VecZeroBytes(void* dst, int32_t n) {
  if (n <= 0) return dst;
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t left = static_cast<uint32_t>(n);
  while (left > 0 && (reinterpret_cast<uintptr_t>(d) & 3) != 0) {
    *d++ = 0;
    --left;
  }
  for (; left >= 32; left -= 32, d += 32) {
    for (int w = 0; w < 32; w += 4) StoreWord(d + w, 0);
  }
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
  for (int32_t k = 0; k < n; ++k) dst[k] = src[k];
  return SigOk;
}

SigStatus ConvertDoubleToFloat(const double* src, float* dst, int32_t n) {
  if (!src || !dst) return SigNullPointer;
  if (n <= 0) return SigBadLength;
  // The largest finite float, exactly; a NaN fails both tests and stays a NaN.
  const double kLargest = 3.4028234663852886e38;
  const uint32_t kPlusLargest = 0x7F7FFFFFu, kMinusLargest = 0xFF7FFFFFu;
  for (int32_t k = 0; k < n; ++k) {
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
  int32_t k = 0;
  for (; n - k >= 4; k += 4) {
    dst[k] = src[k];
    dst[k + 1] = src[k + 1];
    dst[k + 2] = src[k + 2];
    dst[k + 3] = src[k + 3];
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
  for (int32_t k = 0; k < n; ++k) {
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
  int32_t zeros = p;
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t z = 0; z < zeros; ++z) *dst++ = 0;
    *dst++ = src[k];
    zeros = factor - 1;
  }
  for (int32_t z = 0; z < factor - 1 - p; ++z) *dst++ = 0;
  return SigOk;
}

}  // namespace sig_generic
