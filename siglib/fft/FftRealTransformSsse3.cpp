// The FFT engine of builds 3 to 5, SSSE3, one code: its policy and the shared body.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "siglib/core/SigCore.h"
#include "siglib/fft/FftAlign.h"
#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftRealFrontEnds.h"
#include "siglib/fft/FftSimd.h"

#define FFT_SIMD_COMPLEX_MUL
#define FFT_SIMD_STRIDED

namespace sig_ssse3 {

constexpr int kBuildIndex = 3;
constexpr int kBlockElements = 1024;
constexpr int kInCoreOrders = FftInCoreMaxOrder;
constexpr bool kSplitOddB8 = false;
constexpr int kLastOwnOrder = FftBitReverseMaxOrder;

// The large-order split, per complex order 7 to 30: log2 of its rows and of its column tile.
constexpr int32_t kSplitRows[24] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
constexpr int32_t kSplitTile[24] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 10, 10, 10, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13};

#include "siglib/fft/FftSimdBody.inc"
#include "siglib/fft/FftSimdPermute.inc"
#include "siglib/fft/FftSimdLarge.inc"
#include "siglib/fft/FftSimdState.inc"

}  // namespace sig_ssse3
