// Fixed-size FFT kernels: straight-line transforms of 1 to 32 points, reached through one constant
// table per build and direction.
#pragma once

// Unscaled kernels (rows 0 and 2) take (src, dst); scaled kernels (rows 1 and 3) take (src, dst, scale).
// src and dst are the same array or do not overlap; they need only the alignment of a double.
using FftFixedKernel = void (*)(const double* src, double* dst);
using FftFixedScaledKernel = void (*)(const double* src, double* dst, double scale);
// One table slot: rows 0 and 2 fill `plain`, rows 1 and 3 fill `scaled`.
struct FftFixedKernelEntry {
  FftFixedKernel plain;
  FftFixedScaledKernel scaled;
};

enum FftFixedRow {
  FftFixedRowReal = 0,          // N reals <-> packed spectrum
  FftFixedRowRealScaled = 1,
  FftFixedRowComplex = 2,       // N interleaved complex values
  FftFixedRowComplexScaled = 3,
};

enum FftFixedDirection { FftFixedForward = 0, FftFixedInverse = 1 };

constexpr int FftFixedBuildCount = 6;
constexpr int FftFixedMaxOrder = 5;
constexpr int FftFixedTableCount = 2 * FftFixedBuildCount;

// Entry 24*table + 6*row + order, table = 2*(5 - build) + direction: the last build comes first.
constexpr int FftFixedKernelIndex(int build, int direction, int row, int order) {
  return 24 * (2 * (5 - build) + direction) + 6 * row + order;
}

// All twelve tables. Slots of builds whose kernels are not in this library yet hold null.
extern const FftFixedKernelEntry FftFixedKernelTables[FftFixedTableCount * 4 * 6];

inline FftFixedKernel FftFixedPlainKernelAt(int build, int direction, int row, int order) {
  return FftFixedKernelTables[FftFixedKernelIndex(build, direction, row, order)].plain;
}
inline FftFixedScaledKernel FftFixedScaledKernelAt(int build, int direction, int row, int order) {
  return FftFixedKernelTables[FftFixedKernelIndex(build, direction, row, order)].scaled;
}

namespace sig_generic {

// The stored constants of the generic kernels (IEEE bit patterns, see the .cpp).
extern const double FftFixedSqrtHalf;   // 0x3fe6a09e667f3bcd
extern const double FftFixedSinPi16;    // 0x3fc8f8b83c69a60a, one unit below the nearest double

// Real packed forward and inverse, unscaled and scaled, orders 0 to 5. Orders 0 and 1 are one
// kernel for both directions.
void FftFixedRealForward0(const double* src, double* dst);
void FftFixedRealForward1(const double* src, double* dst);
void FftFixedRealForward2(const double* src, double* dst);
void FftFixedRealForward3(const double* src, double* dst);
void FftFixedRealForward4(const double* src, double* dst);
void FftFixedRealForward5(const double* src, double* dst);
void FftFixedRealScaledForward0(const double* src, double* dst, double scale);
void FftFixedRealScaledForward1(const double* src, double* dst, double scale);
void FftFixedRealScaledForward2(const double* src, double* dst, double scale);
void FftFixedRealScaledForward3(const double* src, double* dst, double scale);
void FftFixedRealScaledForward4(const double* src, double* dst, double scale);
void FftFixedRealScaledForward5(const double* src, double* dst, double scale);
void FftFixedRealInverse2(const double* src, double* dst);
void FftFixedRealInverse3(const double* src, double* dst);
void FftFixedRealInverse4(const double* src, double* dst);
void FftFixedRealInverse5(const double* src, double* dst);
void FftFixedRealScaledInverse2(const double* src, double* dst, double scale);
void FftFixedRealScaledInverse3(const double* src, double* dst, double scale);
void FftFixedRealScaledInverse4(const double* src, double* dst, double scale);
void FftFixedRealScaledInverse5(const double* src, double* dst, double scale);

// Complex forward and inverse, unscaled and scaled, orders 0 to 5.
void FftFixedComplexForward0(const double* src, double* dst);
void FftFixedComplexForward1(const double* src, double* dst);
void FftFixedComplexForward2(const double* src, double* dst);
void FftFixedComplexForward3(const double* src, double* dst);
void FftFixedComplexForward4(const double* src, double* dst);
void FftFixedComplexForward5(const double* src, double* dst);
void FftFixedComplexScaledForward0(const double* src, double* dst, double scale);
void FftFixedComplexScaledForward1(const double* src, double* dst, double scale);
void FftFixedComplexScaledForward2(const double* src, double* dst, double scale);
void FftFixedComplexScaledForward3(const double* src, double* dst, double scale);
void FftFixedComplexScaledForward4(const double* src, double* dst, double scale);
void FftFixedComplexScaledForward5(const double* src, double* dst, double scale);
void FftFixedComplexInverse2(const double* src, double* dst);
void FftFixedComplexInverse3(const double* src, double* dst);
void FftFixedComplexInverse4(const double* src, double* dst);
void FftFixedComplexInverse5(const double* src, double* dst);
void FftFixedComplexScaledInverse2(const double* src, double* dst, double scale);
void FftFixedComplexScaledInverse3(const double* src, double* dst, double scale);
void FftFixedComplexScaledInverse4(const double* src, double* dst, double scale);
void FftFixedComplexScaledInverse5(const double* src, double* dst, double scale);

}  // namespace sig_generic
