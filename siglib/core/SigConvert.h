// The conversion kernel block of builds 1 to 5: integers to floats, floats to integers with
// rounding, scaling and saturation, and half precision (IEEE binary16, held as 16-bit words).
//
// Like every inner kernel the members check nothing and return nothing: both arrays hold n
// elements, n is at least 1 and the arrays do not overlap, except where a member says it works
// in place. No member reads or writes an element beyond the n.
//   roundMode    0 truncates toward zero; any other value rounds to nearest, ties to even
//   scaleFactor  each element is multiplied by 2^-scaleFactor first (0: no multiplication)
// The float-to-integer members give the caller's SSE control and status register back as they
// found it (a flag they raised stays raised only when they did not need to write it); the half
// members never touch it. No member traps in a host that unmasks floating-point exceptions.
#pragma once

#include "siglib/core/SigCore.h"

#include <xmmintrin.h>

#define SIG_CONVERT_BLOCK_ROUTINES                                                                 \
  /* Exact widening; ConvertIntToFloat rounds magnitudes beyond 2^24 by the caller's rounding */   \
  /* control and also works in place.                                                         */   \
  void ConvertSCharToFloat(const int8_t* src, float* dst, int32_t n);                              \
  void ConvertUCharToFloat(const uint8_t* src, float* dst, int32_t n);                             \
  void ConvertShortToFloatKernel(const int16_t* src, float* dst, int32_t n);                       \
  void ConvertUShortToFloat(const uint16_t* src, float* dst, int32_t n);                           \
  void ConvertIntToDouble(const int32_t* src, double* dst, int32_t n);                             \
  void ConvertIntToFloat(const int32_t* src, float* dst, int32_t n);                               \
  /* 2^-scaleFactor in four lanes, as repeated halving or doubling of 1 would give it under the */ \
  /* current rounding control and flush-to-zero setting, without running the repetitions.      */ \
  __m128 ConvertPowerOfTwoScale(int32_t scaleFactor);                                             \
  /* Saturated to the target range; a NaN source element gives 0.                             */ \
  void ConvertFloatToSChar(const float* src, int8_t* dst, int32_t n, int32_t roundMode,            \
                           int32_t scaleFactor);                                                   \
  void ConvertFloatToUChar(const float* src, uint8_t* dst, int32_t n, int32_t roundMode,           \
                           int32_t scaleFactor);                                                   \
  void ConvertFloatToShort(const float* src, int16_t* dst, int32_t n, int32_t roundMode,           \
                           int32_t scaleFactor);                                                   \
  void ConvertFloatToUShort(const float* src, uint16_t* dst, int32_t n, int32_t roundMode,         \
                            int32_t scaleFactor);                                                  \
  void ConvertDoubleToInt(const double* src, int32_t* dst, int32_t n, int32_t roundMode,           \
                          int32_t scaleFactor);                                                    \
  void ConvertFloatToInt(const float* src, int32_t* dst, int32_t n, int32_t roundMode,             \
                         int32_t scaleFactor);                                                     \
  /* Half precision. ShortToHalf and HalfToShort also work in place.                           */ \
  void ConvertShortToHalf(const int16_t* src, uint16_t* dst, int32_t n, int32_t roundMode);        \
  void ConvertHalfToShort(const uint16_t* src, int16_t* dst, int32_t n, int32_t roundMode,         \
                          int32_t scaleFactor);                                                    \
  void ConvertHalfToFloat(const uint16_t* src, float* dst, int32_t n);                             \
  void ConvertFloatToHalf(const float* src, uint16_t* dst, int32_t n, int32_t roundMode);

namespace sig_sse2 {
SIG_CONVERT_BLOCK_ROUTINES
}  // namespace sig_sse2

namespace sig_sse3 {
SIG_CONVERT_BLOCK_ROUTINES
}  // namespace sig_sse3

namespace sig_ssse3 {
SIG_CONVERT_BLOCK_ROUTINES
}  // namespace sig_ssse3
