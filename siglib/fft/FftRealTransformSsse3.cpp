// The FFT engine of builds 3 to 5, SSSE3, one code: its policy and the shared body; builds 4 and 5
// with split tables of their own.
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
#define FFT_SIMD_STRIDED

namespace sig_ssse3 {

constexpr int kBuildIndex = 3;
constexpr int32_t kStateMaker = FftMakerSsse3A;
constexpr int kBlockElements = 1024;
constexpr int kInCoreOrders = FftInCoreMaxOrder;
constexpr bool kSplitOddB8 = false;
constexpr int kLastOwnOrder = FftBitReverseMaxOrder;
constexpr int kTiledOrder = 18;
constexpr int kReverseCopyBelow = 17;
constexpr int kGatherTilesBelow = 22;

// The large-order split of build 3, per complex order 7 to 30: log2 of its rows and of its column tile.
struct BuildSplits {
  static constexpr int32_t kRows[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  static constexpr int32_t kTiles[24] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  10, 10,
                                         10, 10, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13};
};

#include "siglib/fft/FftSimdBody.inc"
#include "siglib/fft/FftSimdPermute.inc"
#include "siglib/fft/FftSimdLarge.inc"
#include "siglib/fft/FftSimdState.inc"

}  // namespace sig_ssse3

// Builds 4 and 5: build 3's code, its in-core routines and its templates, over their split tables.
namespace sig_ssse3bc {

using namespace sig_ssse3;

constexpr int kBuildIndex = 4;  // builds 4 and 5 hold the same kernels
constexpr int32_t kStateMaker = FftMakerSsse3BC;

// Rows of order 15 at complex order 21, and wider tiles from order 19.
struct BuildSplits {
  static constexpr int32_t kRows[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 6, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  static constexpr int32_t kTiles[24] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  10, 10,
                                         12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13};
};

#include "siglib/fft/FftSimdState.inc"

namespace {
// Build 5's front ends: the code of builds 4 and 5 over build 5's own rows of the kernel table.
struct BuildC : Build {
  static constexpr int kBuild = 5;
};
}  // namespace

}  // namespace sig_ssse3bc

namespace sig_ssse3c {

SigStatus FftRealForward(const double* src, double* dst, const FftRealState* state, void* work) {
  return fft_front_end::Forward<sig_ssse3bc::BuildC>(src, dst, state, work);
}

SigStatus FftRealInverse(const double* src, double* dst, const FftRealState* state, void* work) {
  return fft_front_end::Inverse<sig_ssse3bc::BuildC>(src, dst, state, work);
}

SigStatus FftRealForwardMultiply(const double* src, double* dst, const double* spectrum, const FftRealState* state,
                                 void* work) {
  return fft_front_end::ForwardMultiply<sig_ssse3bc::BuildC>(src, dst, spectrum, state, work);
}

}  // namespace sig_ssse3c
