// The generic fixed-size kernels through their table: every family and order against a long-double
// DFT, the exact vectors, and the bit-level promises (in place, scale 1, conjugate symmetry, any
// double alignment).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "siglib/fftkernels/FftFixedKernels.h"

namespace {

using Real = long double;
constexpr int kGeneric = 0;
constexpr double kPi = 3.14159265358979323846;
const Real kTau = 6.283185307179586476925286766559L;

uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

std::vector<double> Random(int count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  std::vector<double> v(count);
  for (auto& x : v) x = d(gen);
  return v;
}

// Runs slot (direction, row, order) of the generic tables; scaled rows get `scale`.
void RunKernel(int direction, int row, int order, const double* src, double* dst, double scale) {
  if (row == FftFixedRowRealScaled || row == FftFixedRowComplexScaled)
    FftFixedScaledKernelAt(kGeneric, direction, row, order)(src, dst, scale);
  else
    FftFixedPlainKernelAt(kGeneric, direction, row, order)(src, dst);
}

bool IsComplex(int row) { return row >= FftFixedRowComplex; }

// Reference: complex DFT with sign, or real forward into the packed layout, or real inverse from it.
std::vector<Real> Reference(int direction, int row, int order, const std::vector<double>& in) {
  const int N = 1 << order;
  std::vector<Real> out(IsComplex(row) ? 2 * N : N, 0);
  if (IsComplex(row)) {
    const Real sign = direction == FftFixedForward ? -1 : 1;
    for (int k = 0; k < N; ++k)
      for (int n = 0; n < N; ++n) {
        const Real a = kTau * ((int64_t(n) * k) % N) / N, c = std::cos(a), s = sign * std::sin(a);
        out[2 * k] += in[2 * n] * c - in[2 * n + 1] * s;
        out[2 * k + 1] += in[2 * n] * s + in[2 * n + 1] * c;
      }
  } else if (direction == FftFixedForward) {
    for (int k = 0; k <= N / 2; ++k) {
      Real re = 0, im = 0;
      for (int n = 0; n < N; ++n) {
        const Real a = kTau * ((int64_t(n) * k) % N) / N;
        re += in[n] * std::cos(a);
        im -= in[n] * std::sin(a);
      }
      if (k == 0) out[0] = re;
      else if (k == N / 2) out[1] = re;
      else { out[2 * k] = re; out[2 * k + 1] = im; }
    }
  } else {
    for (int n = 0; n < N; ++n) {
      Real v = in[0] + (N > 1 ? ((n & 1) ? -in[1] : in[1]) : 0);
      for (int k = 1; k < N / 2; ++k) {
        const Real a = kTau * ((int64_t(n) * k) % N) / N;
        v += 2 * (in[2 * k] * std::cos(a) - in[2 * k + 1] * std::sin(a));
      }
      out[n] = v;
    }
  }
  return out;
}

TEST(FftFixedKernels, EveryFamilyAndOrderMatchesTheDft) {
  for (int direction : {FftFixedForward, FftFixedInverse})
    for (int row = 0; row < 4; ++row)
      for (int order = 0; order <= FftFixedMaxOrder; ++order) {
        SCOPED_TRACE(::testing::Message() << "direction " << direction << " row " << row << " order " << order);
        const int N = 1 << order, count = IsComplex(row) ? 2 * N : N;
        const std::vector<double> in = Random(count, 97 * row + order + 13 * direction);
        const bool scaled = row == FftFixedRowRealScaled || row == FftFixedRowComplexScaled;
        const double scale = scaled ? 0.375 : 1.0;
        std::vector<double> out(count);
        RunKernel(direction, row, order, in.data(), out.data(), scale);
        const std::vector<Real> ref = Reference(direction, row, order, in);
        for (int i = 0; i < count; ++i)
          ASSERT_LE(std::fabs(out[i] - scale * ref[i]), 8 * 2.2e-16 * (order + 1) * N) << i;
      }
}

TEST(FftFixedKernels, ExactVectors) {
  const double c = 0x1.6a09e667f3bcdp-1;  // the stored sqrt(1/2)
  struct Case {
    int order;
    std::vector<double> in, want;
  } cases[] = {
      {0, {5}, {5}},
      {1, {3, 1}, {4, 2}},
      {2, {1, 2, 3, 4}, {10, -2, -2, 2}},
      {3, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 1, 0, 1, 0}},
      {3, {0, 1, 0, 0, 0, 0, 0, 0}, {1, -1, c, -c, 0, -1, -c, -c}},
  };
  for (const Case& k : cases) {
    std::vector<double> out(k.in.size());
    RunKernel(FftFixedForward, FftFixedRowReal, k.order, k.in.data(), out.data(), 1);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], k.want[i]) << k.order << " " << i;
  }
  // 8 points of cos and sin of one turn: Re X1 = 4 and Im X1 = -4 (the forward sign is negative).
  double cs[8], sn[8], X[8];
  for (int n = 0; n < 8; ++n) {
    cs[n] = std::cos(2 * kPi * n / 8);
    sn[n] = std::sin(2 * kPi * n / 8);
  }
  RunKernel(FftFixedForward, FftFixedRowReal, 3, cs, X, 1);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(X[i], i == 2 ? 4 : 0, 1e-15) << i;
  RunKernel(FftFixedForward, FftFixedRowReal, 3, sn, X, 1);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(X[i], i == 3 ? -4 : 0, 1e-15) << i;
  // The stored sin(pi/16) shows in the last bit of the 32-point transform of an impulse at 1.
  std::vector<double> z(64, 0.0), Z(64);
  z[2] = 1;
  RunKernel(FftFixedForward, FftFixedRowComplex, 5, z.data(), Z.data(), 1);
  EXPECT_EQ(Bits(Z[2]), 0x3fef6297cff75cb0u);   // cos(pi/16)
  EXPECT_EQ(Bits(-Z[3]), 0x3fc8f8b83c69a60au);  // sin(pi/16), one unit below the nearest double
}

// In place equals out of place; scale 1 equals unscaled; the complex inverse is the conjugate of the
// forward of the conjugate; a complex buffer at 8 mod 16 gives the same bits.
TEST(FftFixedKernels, BitLevelPromises) {
  for (int direction : {FftFixedForward, FftFixedInverse})
    for (int row = 0; row < 4; ++row)
      for (int order = 0; order <= FftFixedMaxOrder; ++order) {
        SCOPED_TRACE(::testing::Message() << "direction " << direction << " row " << row << " order " << order);
        const int N = 1 << order, count = IsComplex(row) ? 2 * N : N;
        const std::vector<double> in = Random(count, 5 + row + 7 * order);
        std::vector<double> out(count), inPlace = in;
        RunKernel(direction, row, order, in.data(), out.data(), 0.25);
        RunKernel(direction, row, order, inPlace.data(), inPlace.data(), 0.25);
        for (int i = 0; i < count; ++i) ASSERT_EQ(Bits(inPlace[i]), Bits(out[i])) << i;
        std::vector<double> shifted(count + 1);
        std::memcpy(shifted.data() + 1, in.data(), 8 * count);
        RunKernel(direction, row, order, shifted.data() + 1, shifted.data() + 1, 0.25);
        for (int i = 0; i < count; ++i) ASSERT_EQ(Bits(shifted[i + 1]), Bits(out[i])) << i;
        if (row == FftFixedRowRealScaled || row == FftFixedRowComplexScaled) {
          std::vector<double> one(count), plain(count);
          RunKernel(direction, row, order, in.data(), one.data(), 1.0);
          RunKernel(direction, row - 1, order, in.data(), plain.data(), 1.0);
          for (int i = 0; i < count; ++i) ASSERT_EQ(Bits(one[i]), Bits(plain[i])) << i;
        }
        if (IsComplex(row) && direction == FftFixedInverse) {
          std::vector<double> conj = in, fwd(count);
          for (int i = 1; i < count; i += 2) conj[i] = -conj[i];
          RunKernel(FftFixedForward, row, order, conj.data(), fwd.data(), 0.25);
          for (int i = 0; i < count; ++i) ASSERT_EQ(Bits(out[i]), Bits(i & 1 ? -fwd[i] : fwd[i])) << i;
        }
      }
}

TEST(FftFixedKernels, RoundTripsReturnNTimesTheInput) {
  for (int row : {FftFixedRowReal, FftFixedRowComplex})
    for (int order = 0; order <= FftFixedMaxOrder; ++order) {
      const int N = 1 << order, count = row == FftFixedRowComplex ? 2 * N : N;
      const std::vector<double> in = Random(count, 3 * order + row);
      std::vector<double> X(count), back(count);
      RunKernel(FftFixedForward, row, order, in.data(), X.data(), 1);
      RunKernel(FftFixedInverse, row + 1, order, X.data(), back.data(), 1.0 / N);
      for (int i = 0; i < count; ++i) ASSERT_NEAR(back[i], in[i], 1e-15 * (order + 1)) << row << " " << order;
    }
}

TEST(FftFixedKernelTables, Layout) {
  // Entry of generic, inverse, complex scaled, order 5 is the last of the array.
  EXPECT_EQ(FftFixedKernelIndex(0, FftFixedInverse, FftFixedRowComplexScaled, 5), 287);
  EXPECT_EQ(FftFixedKernelIndex(5, FftFixedForward, FftFixedRowReal, 0), 0);
  for (int row = 0; row < 4; ++row)
    for (int order = 0; order <= 5; ++order) {
      const auto& f = FftFixedKernelTables[FftFixedKernelIndex(0, FftFixedForward, row, order)];
      const auto& i = FftFixedKernelTables[FftFixedKernelIndex(0, FftFixedInverse, row, order)];
      const bool scaled = row == 1 || row == 3;
      EXPECT_TRUE(scaled ? f.scaled && i.scaled && !f.plain : f.plain && i.plain && !f.scaled);
      // Orders 0 and 1 share one kernel between the directions; from order 2 on each has its own.
      const bool same = scaled ? f.scaled == i.scaled : f.plain == i.plain;
      EXPECT_EQ(same, order <= 1) << row << " " << order;
    }
}

}  // namespace
