// What the FFT benchmarks share: the test signal, the filter's road order, and FFTW 3's forward plus
// inverse (double, r2c/c2r, FFTW_MEASURE) and road (forward, packed spectrum multiply, inverse) as
// the peers. Benchmark functions: `FftwFwdInv` takes the order as its argument.
#pragma once
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <random>
#include <vector>

namespace fft_bench {

constexpr int kRoadOrder = 11, kRoadN = 1 << kRoadOrder;

inline std::vector<double> Signal(int N) {
  std::mt19937 gen(N);
  std::uniform_real_distribution<double> d(-1, 1);
  std::vector<double> v(N);
  for (auto& x : v) x = d(gen);
  return v;
}

inline void FftwFwdInv(benchmark::State& s) {
  const int order = static_cast<int>(s.range(0)), N = 1 << order;
  double* x = fftw_alloc_real(N);
  fftw_complex* X = fftw_alloc_complex(N / 2 + 1);
  fftw_plan fwd = fftw_plan_dft_r2c_1d(N, x, X, FFTW_MEASURE);
  fftw_plan inv = fftw_plan_dft_c2r_1d(N, X, x, FFTW_MEASURE);
  std::vector<double> v = Signal(N);
  std::copy(v.begin(), v.end(), x);
  for (auto _ : s) {
    fftw_execute(fwd);
    fftw_execute(inv);
    benchmark::DoNotOptimize(x);
  }
  fftw_destroy_plan(fwd);
  fftw_destroy_plan(inv);
  fftw_free(x);
  fftw_free(X);
}

inline void FftwRoad(benchmark::State& s) {
  const int N = kRoadN, bins = N / 2 + 1;
  double* x = fftw_alloc_real(N);
  fftw_complex* X = fftw_alloc_complex(bins);
  fftw_complex* H = fftw_alloc_complex(bins);
  fftw_plan fwd = fftw_plan_dft_r2c_1d(N, x, X, FFTW_MEASURE);
  fftw_plan inv = fftw_plan_dft_c2r_1d(N, X, x, FFTW_MEASURE);
  std::vector<double> h = Signal(N), v = Signal(N);
  std::copy(h.begin(), h.end(), x);
  fftw_execute(fwd);
  for (int k = 0; k < bins; ++k) {
    H[k][0] = X[k][0] / N;
    H[k][1] = X[k][1] / N;
  }
  std::copy(v.begin(), v.end(), x);
  for (auto _ : s) {
    fftw_execute(fwd);
    for (int k = 0; k < bins; ++k) {
      const double a = H[k][0], b = H[k][1], c = X[k][0], d = X[k][1];
      X[k][0] = a * c - b * d;
      X[k][1] = b * c + a * d;
    }
    fftw_execute(inv);
    benchmark::DoNotOptimize(x);
  }
  fftw_destroy_plan(fwd);
  fftw_destroy_plan(inv);
  fftw_free(x);
  fftw_free(X);
  fftw_free(H);
}

}  // namespace fft_bench
