// The FFT engine of build 2, SSE3: its policy and the shared body.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "siglib/core/SigCore.h"
#include "siglib/fft/FftAlign.h"
#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftRealFrontEnds.h"
#include "siglib/fft/FftSimd.h"

#define FFT_SIMD_COMPLEX_MUL

namespace sig_sse3 {

constexpr int kBuildIndex = 2;
constexpr int kBlockElements = 512;
constexpr int kInCoreOrders = FftInCoreMaxOrder;
constexpr int kLastOwnOrder = FftInCoreMaxOrder;

#include "siglib/fft/FftSimdBody.inc"

}  // namespace sig_sse3
