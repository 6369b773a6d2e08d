// The FFT engine of build 2, SSE3: its policy and the shared body.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "siglib/core/SigCore.h"
#include "siglib/fft/FftAlign.h"
#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftRealFrontEnds.h"
#include "siglib/fft/FftSimd.h"
#include "siglib/fft/FftTableSteps.h"

#define FFT_SIMD_COMPLEX_MUL
#define FFT_SIMD_REVERSE_BLOCK  // the permutations under the names of builds 1 and 2

namespace sig_sse3 {

constexpr int kBuildIndex = 2;
constexpr int32_t kStateMaker = FftMakerSse3;
constexpr int kBlockElements = 512;
constexpr int kInCoreOrders = FftInCoreMaxOrder;
constexpr bool kSplitOddB8 = false;
constexpr int kLastOwnOrder = FftInCoreMaxOrder;
constexpr int kTiledOrder = 17;
constexpr int kReverseCopyBelow = 16;
constexpr int kGatherTilesBelow = 18;

// The large-order split, per complex order 7 to 30: log2 of its rows and of its column tile.
struct BuildSplits {
  static constexpr int32_t kRows[24] = {0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  static constexpr int32_t kTiles[24] = {0,  0,  0,  0,  0,  0,  0,  0,  8,  10, 10, 10,
                                         13, 13, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};
};

#include "siglib/fft/FftSimdBody.inc"
#include "siglib/fft/FftSimdPermute.inc"
#include "siglib/fft/FftSimdLarge.inc"
#include "siglib/fft/FftSimdState.inc"

}  // namespace sig_sse3
