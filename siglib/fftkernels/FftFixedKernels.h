// Fixed-size FFT kernels: straight-line transforms of 1 to 32 points, reached through one constant
// table per build and direction.
#pragma once

// Unscaled kernels (rows 0 and 2) take (src, dst); scaled kernels (rows 1 and 3) take (src, dst, scale).
// src and dst are the same array or do not overlap; they need only the alignment of a double.
using FftFixedKernel = void (*)(const double* src, double* dst);
using FftFixedScaledKernel = void (*)(const double* src, double* dst, double scale);
// One table cell: one code pointer, of the unscaled kind in rows 0 and 2 and of the scaled kind in
// rows 1 and 3. A cell is read only as the kind its row holds.
union FftFixedKernelCell {
  constexpr FftFixedKernelCell(FftFixedKernel k) : plain(k) {}
  constexpr FftFixedKernelCell(FftFixedScaledKernel k) : scaled(k) {}
  FftFixedKernel plain;
  FftFixedScaledKernel scaled;
};
static_assert(sizeof(FftFixedKernelCell) == sizeof(void (*)()), "one code pointer per cell");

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

// All twelve tables, defined in FftFixedKernelTables.cpp from each build's kernel header. No cell
// is null.
extern const FftFixedKernelCell FftFixedKernelTables[FftFixedTableCount * 4 * 6];

// The kernel of a cell of row 0 or 2, and of row 1 or 3.
inline FftFixedKernel FftFixedPlainKernelAt(int build, int direction, int row, int order) {
  return FftFixedKernelTables[FftFixedKernelIndex(build, direction, row, order)].plain;
}
inline FftFixedScaledKernel FftFixedScaledKernelAt(int build, int direction, int row, int order) {
  return FftFixedKernelTables[FftFixedKernelIndex(build, direction, row, order)].scaled;
}
