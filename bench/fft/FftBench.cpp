// Real forward plus inverse transforms against FFTW 3 (double, r2c/c2r, FFTW_MEASURE) and KissFFT
// (kiss_fftr; the packaged library is single precision) at every order from 6 to 20, and the
// filter's order-11 road: forward, packed spectrum multiply, inverse. Prints the time ratios at the
// end, with the two goals of build 0 against FFTW: order 11 at most 1.5 times FFTW's time, and no
// order from 6 to 20 above 1.8 times.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fftr.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/fft/FftBenchPeers.h"
#include "siglib/fft/FftReal.h"

namespace {

using namespace fft_bench;

// Times the same real transforms in three libraries and reduces the results to ratios with a
// verdict on each goal. Every benchmark prepares its plans and signal outside the timed loop and
// transforms the same buffer again and again inside it. The reporter collects one time per
// benchmark name while the table is printed, and main asks it for the ratios once all runs are
// over. The names registered in main and those looked up in PrintRatios have to agree, including
// the order appended as a suffix.
constexpr int kFirstOrder = 6, kLastOrder = 20;
constexpr double kGoalOrder11 = 1.5, kGoalEveryOrder = 1.8;

void SonvelFwdInv(benchmark::State& s) {
  const int order = static_cast<int>(s.range(0)), N = 1 << order;
  FftRealState* st = nullptr;
  // The scale flag puts the 1/N factor into the inverse, so a forward and inverse pair gives back
  // the input apart from rounding.
  sig_generic::FftRealCreate(&st, order, FftScaleInverse, 0);
  int workBytes = 0;
  FftRealGetWorkSize(st, &workBytes);
  // The extra byte keeps the vector from being empty. When the state asks for no work space, a
  // null pointer is passed instead.
  std::vector<char> work(workBytes + 1);
  void* w = workBytes ? work.data() : nullptr;
  // The generator is seeded with the length, so each library starts from the same numbers at a
  // given order.
  std::vector<double> x = Signal(N);
  for (auto _ : s) {
    sig_generic::FftRealForward(x.data(), x.data(), st, w);
    sig_generic::FftRealInverse(x.data(), x.data(), st, w);
    benchmark::DoNotOptimize(x.data());
  }
  FftRealDestroy(st);
}

// The KissFFT counterpart of SonvelFwdInv. It goes through a separate spectrum array, while
// SonvelFwdInv transforms in place.
void KissFwdInv(benchmark::State& s) {
  const int order = static_cast<int>(s.range(0)), N = 1 << order;
  kiss_fftr_cfg fwd = kiss_fftr_alloc(N, 0, nullptr, nullptr);
  // The second argument selects the direction, 1 for inverse. A configuration serves one direction
  // only, hence the two of them.
  kiss_fftr_cfg inv = kiss_fftr_alloc(N, 1, nullptr, nullptr);
  std::vector<kiss_fft_scalar> x(N);
  // A real signal of N points has N / 2 + 1 distinct bins, for example 33 at order 6.
  std::vector<kiss_fft_cpx> X(N / 2 + 1);
  std::vector<double> v = Signal(N);
  // The signal is narrowed to the library's own scalar type before timing starts.
  for (int i = 0; i < N; ++i) x[i] = static_cast<kiss_fft_scalar>(v[i]);
  for (auto _ : s) {
    kiss_fftr(fwd, x.data(), X.data());
    kiss_fftri(inv, X.data(), x.data());
    benchmark::DoNotOptimize(x.data());
  }
  kiss_fftr_free(fwd);
  kiss_fftr_free(inv);
}

void SonvelRoad(benchmark::State& s) {
  FftRealState* st = nullptr;
  sig_generic::FftRealCreate(&st, kRoadOrder, FftScaleInverse, 0);
  std::vector<double> h = Signal(kRoadN), x = Signal(kRoadN);
  // The filter's spectrum is computed once, because the road being timed transforms only the
  // signal.
  sig_generic::FftRealForward(h.data(), h.data(), st, nullptr);
  for (auto _ : s) {
    sig_generic::FftRealForward(x.data(), x.data(), st, nullptr);
    // The product is taken from x, which is the buffer the inverse reads next; h stays as it is
    // for every iteration.
    sig_generic::FftSpectrumMultiply(h.data(), x.data(), kRoadN);
    sig_generic::FftRealInverse(x.data(), x.data(), st, nullptr);
    benchmark::DoNotOptimize(x.data());
  }
  FftRealDestroy(st);
}

void KissRoad(benchmark::State& s) {
  const int N = kRoadN, bins = N / 2 + 1;
  kiss_fftr_cfg fwd = kiss_fftr_alloc(N, 0, nullptr, nullptr);
  kiss_fftr_cfg inv = kiss_fftr_alloc(N, 1, nullptr, nullptr);
  std::vector<kiss_fft_scalar> x(N);
  std::vector<kiss_fft_cpx> X(bins), H(bins);
  std::vector<double> h = Signal(N), v = Signal(N);
  for (int i = 0; i < N; ++i) x[i] = static_cast<kiss_fft_scalar>(h[i]);
  // x is borrowed to transform the filter into H and is then filled with the signal.
  kiss_fftr(fwd, x.data(), H.data());
  for (int i = 0; i < N; ++i) x[i] = static_cast<kiss_fft_scalar>(v[i]);
  for (auto _ : s) {
    kiss_fftr(fwd, x.data(), X.data());
    for (int k = 0; k < bins; ++k) {
      // All four parts are copied first because X[k].r is overwritten before X[k].i is computed,
      // which still needs the old value. With 1+2i and 3+4i the product is -5+10i, before the
      // division.
      const kiss_fft_scalar a = H[k].r, b = H[k].i, c = X[k].r, d = X[k].i;
      // KissFFT's inverse does not scale, so the 1/N is applied here, inside the timed loop.
      X[k].r = (a * c - b * d) / N;
      X[k].i = (b * c + a * d) / N;
    }
    kiss_fftri(inv, X.data(), x.data());
    benchmark::DoNotOptimize(x.data());
  }
  kiss_fftr_free(fwd);
  kiss_fftr_free(inv);
}

// Collects each run's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Stores times under the full name, such as FwdInv/Sonvel/11. If single repetitions are reported
  // as well, their median comes later and replaces them.
  void ReportRuns(const std::vector<Run>& runs) override {
    // A single run, or the median of repetitions (--benchmark_repetitions), under the plain name.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration || (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median"))
        times_[r.run_name.str()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Needs the finished map, so it is called after the run and not from ReportRuns.
  void PrintRatios() const {
    std::printf("\nTime ratios (sonvel / peer; below 1 means sonvel is faster)\n");
    std::printf("%-22s %12s %12s\n", "case", "vs FFTW", "vs KissFFT");
    auto line = [&](const std::string& label, const std::string& me, const std::string& fftw,
                    const std::string& kiss) {
      // find is used because operator[] would insert missing names and cannot be called on a const
      // map. A missing time reads as 0.
      auto get = [&](const std::string& k) { auto it = times_.find(k); return it == times_.end() ? 0.0 : it->second; };
      const double a = get(me), b = get(fftw), c = get(kiss);
      // Without both our time and FFTW's there is no row; a missing KissFFT time only leaves its
      // column blank.
      if (a <= 0 || b <= 0) return;
      if (c > 0) std::printf("%-22s %12.2f %12.2f\n", label.c_str(), a / b, a / c);
      else std::printf("%-22s %12.2f %12s\n", label.c_str(), a / b, "-");  // KissFFT filtered out
    };
    double worst = 0;
    int worstOrder = 0;
    for (int o = kFirstOrder; o <= kLastOrder; ++o) {
      const std::string suffix = "/" + std::to_string(o);
      line("fwd+inv order " + std::to_string(o), "FwdInv/Sonvel" + suffix, "FwdInv/Fftw" + suffix,
           "FwdInv/Kiss" + suffix);
      const double r = Ratio("FwdInv/Sonvel" + suffix, "FwdInv/Fftw" + suffix);
      // The strict comparison keeps the lowest order when two ratios are equal, and skips orders
      // without data, whose ratio is 0.
      if (r > worst) worst = r, worstOrder = o;
    }
    line("road order 11", "Road11/Sonvel", "Road11/Fftw", "Road11/Kiss");
    const double r11 = Ratio("FwdInv/Sonvel/11", "FwdInv/Fftw/11");
    // The test for a positive ratio matters when a filter leaves order 11 out: its 0 would
    // otherwise pass as being below the goal.
    std::printf("\nGoal: order 11 fwd+inv vs FFTW %.2f (goal <= %.1f): %s\n", r11, kGoalOrder11,
                r11 > 0 && r11 <= kGoalOrder11 ? "met" : "not met");
    std::printf("Goal: worst order 6 to 20 vs FFTW %.2f at order %d (goal <= %.1f): %s\n", worst, worstOrder,
                kGoalEveryOrder, worst > 0 && worst <= kGoalEveryOrder ? "met" : "not met");
  }

 private:
  // Our time divided by the peer's, so 30 ns against 20 ns gives 1.5. Returns 0, which no real
  // measurement gives, when either side is absent.
  double Ratio(const std::string& me, const std::string& peer) const {
    auto a = times_.find(me), b = times_.find(peer);
    return a == times_.end() || b == times_.end() || b->second <= 0 ? 0.0 : a->second / b->second;
  }

  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  for (int o = kFirstOrder; o <= kLastOrder; ++o) {
    // Arg both passes the order to the function and adds it to the name. Registering by order puts
    // the three libraries next to each other in the table.
    benchmark::RegisterBenchmark("FwdInv/Sonvel", SonvelFwdInv)->Arg(o);
    benchmark::RegisterBenchmark("FwdInv/Fftw", FftwFwdInv)->Arg(o);
    benchmark::RegisterBenchmark("FwdInv/Kiss", KissFwdInv)->Arg(o);
  }
  benchmark::RegisterBenchmark("Road11/Sonvel", SonvelRoad);
  benchmark::RegisterBenchmark("Road11/Fftw", FftwRoad);
  benchmark::RegisterBenchmark("Road11/Kiss", KissRoad);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
