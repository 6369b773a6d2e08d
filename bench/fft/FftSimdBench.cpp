// Real forward plus inverse transforms of every build (0, 1, 2, and the code of 3 to 5 with build
// 3's split tables and with those of builds 4 and 5) at orders 6, 8, 11, 14, 17 and 20, and the
// filter's order-11 road (forward, packed spectrum multiply,
// inverse; also with the multiply folded into the forward transform, as the filter runs it), beside
// FFTW 3 (double, r2c/c2r, FFTW_MEASURE) in one run. Prints each build's time against FFTW and
// against build 0 at the end.
#include <benchmark/benchmark.h>
#include <cpuid.h>
#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/fft/FftBenchPeers.h"
#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftReal.h"
#include "siglib/fft/FftSimd.h"

namespace {

using namespace fft_bench;

const int kOrders[] = {6, 8, 11, 14, 17, 20};

struct Build {
  const char* name;
  unsigned cpuidBit;  // CPUID leaf 1, ECX; 32 for none
  SigStatus (*create)(FftRealState**, int, int, int);
  SigStatus (*forward)(const double*, double*, const FftRealState*, void*);
  SigStatus (*inverse)(const double*, double*, const FftRealState*, void*);
  SigStatus (*multiply)(const double*, double*, int);
  SigStatus (*forwardMultiply)(const double*, double*, const double*, const FftRealState*, void*);
};
#define FFT_BENCH_BUILD(ns, name, bit)                                                                   \
  Build {                                                                                             \
    name, bit, &ns::FftRealCreate, &ns::FftRealForward, &ns::FftRealInverse, &ns::FftSpectrumMultiply, \
        &ns::FftRealForwardMultiply                                                                   \
  }
const Build kBuilds[] = {FFT_BENCH_BUILD(sig_generic, "generic", 32), FFT_BENCH_BUILD(sig_sse2, "sse2", 32),
                         FFT_BENCH_BUILD(sig_sse3, "sse3", 0), FFT_BENCH_BUILD(sig_ssse3, "ssse3", 9),
                         FFT_BENCH_BUILD(sig_ssse3bc, "ssse3bc", 9)};

bool Runs(const Build& b) {
  unsigned a, bx, c, d;
  return b.cpuidBit == 32 || (__get_cpuid(1, &a, &bx, &c, &d) && (c >> b.cpuidBit & 1));
}

// The build's state and a caller's work buffer, as a filter would keep them.
struct Setup {
  FftRealState* st = nullptr;
  std::vector<char> work;
  Setup(const Build& b, int order) {
    b.create(&st, order, FftScaleInverse, 0);
    int bytes = 0;
    FftRealGetWorkSize(st, &bytes);
    work.resize(bytes + 1);
  }
  ~Setup() { FftRealDestroy(st); }
  void* Work() { return work.size() > 1 ? work.data() : nullptr; }
};

void BuildFwdInv(benchmark::State& s, const Build* b) {
  const int order = static_cast<int>(s.range(0));
  Setup u(*b, order);
  std::vector<double> x = Signal(1 << order);
  for (auto _ : s) {
    b->forward(x.data(), x.data(), u.st, u.Work());
    b->inverse(x.data(), x.data(), u.st, u.Work());
    benchmark::DoNotOptimize(x.data());
  }
}

void BuildRoad(benchmark::State& s, const Build* b) {
  Setup u(*b, kRoadOrder);
  std::vector<double> h = Signal(kRoadN), x = Signal(kRoadN);
  b->forward(h.data(), h.data(), u.st, u.Work());
  for (auto _ : s) {
    b->forward(x.data(), x.data(), u.st, u.Work());
    b->multiply(h.data(), x.data(), kRoadN);
    b->inverse(x.data(), x.data(), u.st, u.Work());
    benchmark::DoNotOptimize(x.data());
  }
}

// The same road with the multiply inside the forward transform's last step (FftRealForwardMultiply).
void BuildFusedRoad(benchmark::State& s, const Build* b) {
  Setup u(*b, kRoadOrder);
  std::vector<double> h = Signal(kRoadN), x = Signal(kRoadN);
  b->forward(h.data(), h.data(), u.st, u.Work());
  for (auto _ : s) {
    b->forwardMultiply(x.data(), x.data(), h.data(), u.st, u.Work());
    b->inverse(x.data(), x.data(), u.st, u.Work());
    benchmark::DoNotOptimize(x.data());
  }
}

// Ratios from each case's median: of its repetitions' medians when run with
// --benchmark_repetitions (the machine is shared, so one run can be far off), else of its runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration) samples_[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
      else if (r.aggregate_name == "median") medians_[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\nTime ratios (build / peer; below 1 means the build is faster)\n");
    std::printf("%-16s %-8s %10s %10s\n", "case", "build", "vs FFTW", "vs build 0");
    auto row = [&](const std::string& label, const std::string& prefix, const std::string& suffix) {
      for (const Build& b : kBuilds) {
        const double me = Get(prefix + "/" + b.name + suffix), fftw = Get(prefix + "/fftw" + suffix),
                     g = Get(prefix + "/generic" + suffix);
        if (me > 0 && fftw > 0 && g > 0)
          std::printf("%-16s %-8s %10.2f %10.2f\n", label.c_str(), b.name, me / fftw, me / g);
      }
    };
    for (int o : kOrders) row("fwd+inv " + std::to_string(o), "SimdFwdInv", "/" + std::to_string(o));
    row("road 11", "SimdRoad11", "");
    row("fused road 11", "SimdFusedRoad11", "");
  }

 private:
  double Get(const std::string& k) const {
    const auto m = medians_.find(k);
    if (m != medians_.end()) return m->second;
    const auto it = samples_.find(k);
    if (it == samples_.end()) return 0.0;
    std::vector<double> v = it->second;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> samples_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  for (int o : kOrders) {
    for (const Build& b : kBuilds)
      if (Runs(b)) benchmark::RegisterBenchmark((std::string("SimdFwdInv/") + b.name).c_str(), BuildFwdInv, &b)->Arg(o);
    benchmark::RegisterBenchmark("SimdFwdInv/fftw", FftwFwdInv)->Arg(o);
  }
  for (const Build& b : kBuilds)
    if (Runs(b)) benchmark::RegisterBenchmark((std::string("SimdRoad11/") + b.name).c_str(), BuildRoad, &b);
  benchmark::RegisterBenchmark("SimdRoad11/fftw", FftwRoad);
  for (const Build& b : kBuilds)
    if (Runs(b)) benchmark::RegisterBenchmark((std::string("SimdFusedRoad11/") + b.name).c_str(), BuildFusedRoad, &b);
  benchmark::RegisterBenchmark("SimdFusedRoad11/fftw", FftwRoad);
  // The machine is shared and runs in slower and faster spells of seconds: every case runs in
  // repetitions, all cases shuffled together, and the medians are reported and compared (flags given
  // on the command line come after these and win).
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=7", interleave[] = "--benchmark_enable_random_interleaving=true",
       aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
