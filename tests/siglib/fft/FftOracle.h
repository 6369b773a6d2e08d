// Reference transforms for the FFT tests: a long-double naive DFT (both trees) and, in the native
// tree, FFTW's long-double plans for the larger orders.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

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

}  // namespace fft_test
