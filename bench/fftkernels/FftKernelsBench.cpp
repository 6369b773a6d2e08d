// The 32-point fixed-size kernels of every build (real forward into the packed layout, complex
// forward) through the kernel table, beside FFTW 3's own plans for the same transforms (double,
// fftw_plan_dft_r2c_1d and fftw_plan_dft_1d, FFTW_MEASURE), in one run. Prints each build's time
// against build 0 and against FFTW at the end.
#include <benchmark/benchmark.h>
#include <cpuid.h>
#include <fftw3.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "siglib/core/SigCore.h"
#include "siglib/fftkernels/FftFixedKernels.h"

namespace {

constexpr int kOrder = 5, kN = 1 << kOrder;

struct Build {
  const char* name;
  int index;
  unsigned cpuidBit;  // CPUID leaf 1, ECX; 32 for none
};
const Build kBuilds[] = {{"Generic", SigBuildGeneric, 32}, {"Sse2", SigBuildSse2, 32},
                         {"Sse3", SigBuildSse3, 0},        {"Ssse3A", SigBuildSsse3A, 9},
                         {"Ssse3B", SigBuildSsse3B, 9},    {"Ssse3C", SigBuildSsse3C, 9}};

bool Runs(const Build& b) {
  unsigned a, bx, c, d;
  return b.cpuidBit == 32 || (__get_cpuid(1, &a, &bx, &c, &d) && (c >> b.cpuidBit & 1));
}

void Fill(double* p, int count) {
  std::mt19937 gen(count);
  std::uniform_real_distribution<double> d(-1, 1);
  for (int i = 0; i < count; ++i) p[i] = d(gen);
}

// Both buffers 16-byte aligned (fftw_malloc), out of place, as the kernels' fast path.
void Kernel(benchmark::State& s, int build, int row) {
  const int count = row == FftFixedRowComplex ? 2 * kN : kN;
  double* src = fftw_alloc_real(count);
  double* dst = fftw_alloc_real(count);
  Fill(src, count);
  const FftFixedKernel k = FftFixedPlainKernelAt(build, FftFixedForward, row, kOrder);
  for (auto _ : s) {
    k(src, dst);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  fftw_free(src);
  fftw_free(dst);
}

// FFTW's plan for the same transform, on buffers of its own allocation.
void Fftw(benchmark::State& s, int row) {
  const bool complex = row == FftFixedRowComplex;
  fftw_complex* out = fftw_alloc_complex(kN);
  double* in = fftw_alloc_real(2 * kN);
  fftw_plan p = complex ? fftw_plan_dft_1d(kN, reinterpret_cast<fftw_complex*>(in), out, FFTW_FORWARD,
                                           FFTW_MEASURE)
                        : fftw_plan_dft_r2c_1d(kN, in, out, FFTW_MEASURE);
  Fill(in, complex ? 2 * kN : kN);  // after planning: FFTW_MEASURE writes into the buffers
  for (auto _ : s) {
    fftw_execute(p);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(p);
  fftw_free(in);
  fftw_free(out);
}

const char* const kFamilies[] = {"RealForward32", "ComplexForward32"};

// Collects each run's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // A single run, or the median of repetitions (--benchmark_repetitions), under the plain name.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration || (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median"))
        times_[r.run_name.str()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\nTime ratios (build / peer; below 1 means the build is faster)\n");
    std::printf("%-26s %12s %12s\n", "case", "vs build 0", "vs FFTW");
    for (const char* family : kFamilies)
      for (const Build& b : kBuilds) {
        const double me = Get(std::string(family) + "/" + b.name);
        const double generic = Get(std::string(family) + "/Generic"),
                     fftw = Get(std::string(family) + "/Fftw");
        if (me > 0 && generic > 0 && fftw > 0)
          std::printf("%-26s %12.2f %12.2f\n", (std::string(family) + " " + b.name).c_str(),
                      me / generic, me / fftw);
      }
  }

 private:
  double Get(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Build& b : kBuilds) {
    if (!Runs(b)) {
      std::printf("build %d (%s) skipped: the processor lacks its instruction set\n", b.index, b.name);
      continue;
    }
    benchmark::RegisterBenchmark((std::string("RealForward32/") + b.name).c_str(), Kernel, b.index,
                                 int(FftFixedRowReal));
    benchmark::RegisterBenchmark((std::string("ComplexForward32/") + b.name).c_str(), Kernel, b.index,
                                 int(FftFixedRowComplex));
  }
  benchmark::RegisterBenchmark("RealForward32/Fftw", Fftw, int(FftFixedRowReal));
  benchmark::RegisterBenchmark("ComplexForward32/Fftw", Fftw, int(FftFixedRowComplex));
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
