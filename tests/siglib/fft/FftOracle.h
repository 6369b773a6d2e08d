// Reference transforms for the FFT tests: a long-double naive DFT (both trees) and, in the native
// tree, FFTW's long-double plans for the larger orders; sparse inputs with closed-form spectra for
// the orders beyond them.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#if SONVEL_HAVE_FFTWL
#include <fftw3.h>
#endif

namespace fft_test {

using Real = long double;

// cos/sin(2*pi*k/N) for k = 0..N-1 in long double.
inline void UnitRoots(int N, std::vector<Real>& c, std::vector<Real>& s) {
  c.resize(N);
  s.resize(N);
  const Real tau = 6.283185307179586476925286766559L;
  for (int k = 0; k < N; ++k) {
    c[k] = std::cos(tau * k / N);
    s[k] = std::sin(tau * k / N);
  }
}

// Packed spectrum (X0, X(N/2), Re/Im of bins 1..N/2-1) of N reals, naive O(N^2), long double.
inline std::vector<Real> NaiveRealDft(const std::vector<double>& x) {
  const int N = static_cast<int>(x.size());
  std::vector<Real> c, s, out(N);
  UnitRoots(N, c, s);
  for (int k = 0; k <= N / 2; ++k) {
    Real re = 0, im = 0;
    for (int j = 0, idx = 0; j < N; ++j) {
      re += x[j] * c[idx];
      im -= x[j] * s[idx];
      idx += k;
      if (idx >= N) idx -= N;
    }
    if (k == 0) out[0] = re;
    else if (k == N / 2) out[1] = re;
    else {
      out[2 * k] = re;
      out[2 * k + 1] = im;
    }
  }
  if (N == 1) out[0] = x[0];
  return out;
}

// Complex DFT of interleaved data, sign -1 (forward) or +1 (inverse), naive, long double.
inline std::vector<Real> NaiveComplexDft(const double* z, int n, int sign) {
  std::vector<Real> c, s, out(2 * n);
  UnitRoots(n, c, s);
  for (int k = 0; k < n; ++k) {
    Real re = 0, im = 0;
    for (int j = 0, idx = 0; j < n; ++j) {
      const Real a = z[2 * j], b = z[2 * j + 1], wr = c[idx], wi = sign * s[idx];
      re += a * wr - b * wi;
      im += a * wi + b * wr;
      idx += k;
      if (idx >= n) idx -= n;
    }
    out[2 * k] = re;
    out[2 * k + 1] = im;
  }
  return out;
}

// Largest |a - b| and largest |b|.
template <class A, class B>
inline void MaxErr(const A& a, const B& b, size_t count, Real& err, Real& mag) {
  err = 0;
  mag = 0;
  for (size_t i = 0; i < count; ++i) {
    const Real d = std::fabs(static_cast<Real>(a[i]) - static_cast<Real>(b[i]));
    if (d > err) err = d;
    if (std::fabs(static_cast<Real>(b[i])) > mag) mag = std::fabs(static_cast<Real>(b[i]));
  }
}

// The error bound of an FFT of N points: c * eps * log2(N) * max|X|.
inline Real Bound(int order, Real mag, Real c = 1) {
  const Real eps = 2.220446049250313e-16L;
  return c * eps * (order > 0 ? order : 1) * (mag > 0 ? mag : 1);
}

inline std::vector<double> RandomSignal(int N, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> x(N);
  for (auto& v : x) v = d(gen);
  return x;
}

inline uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

constexpr int kNaiveMaxOrder = 13;
#if SONVEL_HAVE_FFTWL
constexpr int kOracleMaxOrder = 22;
#else
constexpr int kOracleMaxOrder = kNaiveMaxOrder;
#endif

// Packed spectrum from an outside reference, or empty when none is available for the order.
inline std::vector<Real> Reference(const std::vector<double>& x, int order) {
  if (order <= kNaiveMaxOrder) return NaiveRealDft(x);
#if SONVEL_HAVE_FFTWL
  if (order <= kOracleMaxOrder) {
    const int N = 1 << order;
    long double* in = fftwl_alloc_real(N);
    fftwl_complex* out = fftwl_alloc_complex(N / 2 + 1);
    fftwl_plan plan = fftwl_plan_dft_r2c_1d(N, in, out, FFTW_ESTIMATE);
    for (int i = 0; i < N; ++i) in[i] = x[i];
    fftwl_execute(plan);
    std::vector<Real> packed(N);
    packed[0] = out[0][0];
    packed[1] = out[N / 2][0];
    for (int k = 1; k < N / 2; ++k) {
      packed[2 * k] = out[k][0];
      packed[2 * k + 1] = out[k][1];
    }
    fftwl_destroy_plan(plan);
    fftwl_free(in);
    fftwl_free(out);
    return packed;
  }
#endif
  return {};
}

// A few nonzero samples: every bin has a closed form, so any order can be checked on sampled bins.
struct Sparse {
  std::vector<int> pos;
  std::vector<double> val;
  Sparse(int order, uint32_t seed) {
    const int N = 1 << order;
    std::mt19937 gen(seed);
    const int count = std::min(N, 3);
    for (int i = 0; i < count; ++i) {
      pos.push_back(N == 1 ? 0 : static_cast<int>(gen() % N));
      val.push_back(std::uniform_real_distribution<double>(-1, 1)(gen));
    }
  }
  void Fill(double* x, int N) const {
    std::fill(x, x + N, 0.0);
    for (size_t i = 0; i < pos.size(); ++i) x[pos[i]] += val[i];
  }
  // Bin k of the forward transform.
  void Bin(int N, int k, Real& re, Real& im) const {
    const Real tau = 6.283185307179586476925286766559L;
    re = im = 0;
    for (size_t i = 0; i < pos.size(); ++i) {
      const int64_t idx = (static_cast<int64_t>(pos[i]) * k) % N;
      re += val[i] * std::cos(tau * idx / N);
      im -= val[i] * std::sin(tau * idx / N);
    }
  }
  Real MaxMagnitude() const {
    Real m = 0;
    for (double v : val) m += std::fabs(static_cast<Real>(v));
    return m;
  }
};

// Checks a packed spectrum of a Sparse input on the first and last bins and a spread of others.
inline void ExpectSparseSpectrum(const Sparse& sp, const double* X, int order) {
  const int N = 1 << order;
  const Real tol = Bound(order, sp.MaxMagnitude());
  Real re, im;
  sp.Bin(N, 0, re, im);
  ASSERT_LE(std::fabs(X[0] - re), tol);
  if (N == 1) return;
  sp.Bin(N, N / 2, re, im);
  ASSERT_LE(std::fabs(X[1] - re), tol);
  const int bins = N / 2;
  const int samples = std::min(bins - 1, 1 << 14);
  for (int i = 0; i < samples; ++i) {
    int k = i < 512 ? 1 + i : (i < 1024 ? bins - (i - 511) : 1 + static_cast<int>((int64_t(i) * 40503) % (bins - 1)));
    if (k < 1 || k >= bins) continue;
    sp.Bin(N, k, re, im);
    ASSERT_LE(std::fabs(X[2 * k] - re), tol) << "bin " << k;
    ASSERT_LE(std::fabs(X[2 * k + 1] - im), tol) << "bin " << k;
  }
}

}  // namespace fft_test
