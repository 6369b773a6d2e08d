// The FFT engine of build 1, SSE2: its policy and the shared body.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "siglib/core/SigCore.h"
#include "siglib/fft/FftAlign.h"
#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftRealFrontEnds.h"
#include "siglib/fft/FftSimd.h"

namespace sig_sse2 {

constexpr int kBuildIndex = 1;
constexpr int kBlockElements = 0;
constexpr int kInCoreOrders = FftInCoreMaxOrder;
constexpr int kLastOwnOrder = FftInCoreMaxOrder;

#include "siglib/fft/FftSimdBody.inc"

}  // namespace sig_sse2
