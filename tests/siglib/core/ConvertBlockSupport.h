// The conversion kernel block of every SIMD code side by side, for one parameterised test per
// behaviour, and the placements that the walks tell apart.
#pragma once

#include "SigTestSupport.h"
#include "siglib/core/SigSimdCommon.h"
#include "siglib/core/SigConvert.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

namespace sigtest {

struct ConvertBlock {
  const char* name;
  void (*sCharToFloat)(const int8_t*, float*, int32_t);
  void (*uCharToFloat)(const uint8_t*, float*, int32_t);
  void (*shortToFloat)(const int16_t*, float*, int32_t);
  void (*uShortToFloat)(const uint16_t*, float*, int32_t);
  void (*intToDouble)(const int32_t*, double*, int32_t);
  void (*intToFloat)(const int32_t*, float*, int32_t);
  void (*floatToSChar)(const float*, int8_t*, int32_t, int32_t, int32_t);
  void (*floatToUChar)(const float*, uint8_t*, int32_t, int32_t, int32_t);
  void (*floatToShort)(const float*, int16_t*, int32_t, int32_t, int32_t);
  void (*floatToUShort)(const float*, uint16_t*, int32_t, int32_t, int32_t);
  void (*doubleToInt)(const double*, int32_t*, int32_t, int32_t, int32_t);
  void (*floatToInt)(const float*, int32_t*, int32_t, int32_t, int32_t);
  void (*shortToHalf)(const int16_t*, uint16_t*, int32_t, int32_t);
  void (*halfToShort)(const uint16_t*, int16_t*, int32_t, int32_t, int32_t);
  void (*halfToFloat)(const uint16_t*, float*, int32_t);
  void (*floatToHalf)(const float*, uint16_t*, int32_t, int32_t);
};

inline void PrintTo(const ConvertBlock& b, std::ostream* os) { *os << b.name; }

#define SIGTEST_CONVERT_BLOCK(ns)                                                                  \
  ConvertBlock {                                                                                   \
#ns, &ns::ConvertSCharToFloat, &ns::ConvertUCharToFloat, &ns::ConvertShortToFloatKernel,           \
        &ns::ConvertUShortToFloat, &ns::ConvertIntToDouble, &ns::ConvertIntToFloat,                \
        &ns::ConvertFloatToSChar, &ns::ConvertFloatToUChar, &ns::ConvertFloatToShort,              \
        &ns::ConvertFloatToUShort, &ns::ConvertDoubleToInt, &ns::ConvertFloatToInt,                \
        &ns::ConvertShortToHalf, &ns::ConvertHalfToShort, &ns::ConvertHalfToFloat,                 \
        &ns::ConvertFloatToHalf                                                                    \
  }

// Builds 1 and 2, and the one code of builds 3 to 5.
inline const std::vector<ConvertBlock>& ConvertBlocks() {
  static const std::vector<ConvertBlock> blocks = {
      SIGTEST_CONVERT_BLOCK(sig_sse2),
      SIGTEST_CONVERT_BLOCK(sig_sse3),
      SIGTEST_CONVERT_BLOCK(sig_ssse3),
  };
  return blocks;
}

inline float FloatOfBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// Counts that end in every head, body and tail stage of every member (steps of 4, 8 and 16
// elements), and the address offsets that choose the walks' variants: on the 16-byte grid, on
// 8, on 4, on 2 and odd.
inline std::vector<int32_t> StageCounts() {
  std::vector<int32_t> v;
  for (int32_t n = 1; n <= 40; ++n) v.push_back(n);
  for (int32_t n : {47, 48, 49, 63, 64, 65, 100, 257}) v.push_back(n);
  return v;
}
constexpr size_t kOffsets[] = {0, 8, 4, 12, 2, 1};

// The caller's SSE register is put back after each test, whatever the test set.
class CsrGuard {
 public:
  CsrGuard() : saved_(_mm_getcsr()) {}
  ~CsrGuard() { _mm_setcsr(saved_); }
  CsrGuard(const CsrGuard&) = delete;
  CsrGuard& operator=(const CsrGuard&) = delete;
  unsigned saved() const { return saved_; }

 private:
  unsigned saved_;
};

// Every source element at `in`, converted by `run` into a destination at each placement and
// count; `check(k, got)` judges element k. The source is copied to each placement, and both
// buffers end where their allocation ends.
template <class In, class Out, class Run, class Check>
void ForEveryPlacement(const std::vector<In>& in, Run run, Check check) {
  for (int32_t n : StageCounts()) {
    if (static_cast<size_t>(n) > in.size()) break;
    for (size_t so : kOffsets) {
      for (size_t dOff : kOffsets) {
        PlacedBuffer src(so, sizeof(In) * n), dst(dOff, sizeof(Out) * n);
        std::memcpy(src.data(), in.data(), sizeof(In) * n);
        run(src.template as<In>(), dst.template as<Out>(), n);
        for (int32_t k = 0; k < n; ++k) {
          Out got;
          std::memcpy(&got, dst.data() + sizeof(Out) * k, sizeof got);
          check(k, got, n, so, dOff);
        }
      }
    }
  }
}

}  // namespace sigtest
