// The FFT engine of builds 3 to 5, SSSE3, one code: its policy and the shared body.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "siglib/core/SigCore.h"
#include "siglib/fft/FftAlign.h"
#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftRealFrontEnds.h"
#include "siglib/fft/FftSimd.h"

#define FFT_SIMD_COMPLEX_MUL

namespace sig_ssse3 {

constexpr int kBuildIndex = 3;
constexpr int kBlockElements = 1024;
constexpr int kInCoreOrders = FftInCoreMaxOrder;
constexpr int kLastOwnOrder = FftBitReverseMaxOrder;

#include "siglib/fft/FftSimdBody.inc"

}  // namespace sig_ssse3
