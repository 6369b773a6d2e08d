// FirFilterInPlace of builds 0, 1 and 3 beside a plain float direct form, on 960-sample blocks:
// whole blocks (the overlap-save road wherever the state has a transform) and the same blocks in
// two calls of 480 (the direct road). Polyphase up-sampling by 6 (8000 to 48000 Hz, 20 ms blocks)
// beside soxr HQ and speexdsp at quality 3, all in floats. The closing table prints the ratios.
#include "siglib/fir/Fir.h"

#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times an in-place FIR filter and a 1:6 up-sampler against peers by registering one benchmark per
// combination of build, tap count and call split. Each benchmark body creates its filter state
// once, then streams the same block through it again and again, so history carries over from one
// iteration to the next. The reporter files each measured time under the benchmark's name, and
// main rebuilds those names after the run to look up pairs and print their ratios. A name must
// therefore be spelled the same at registration and at lookup.
constexpr int kBlock = 960;
const int kTapCounts[] = {32, 511, 512, 4096};

struct FirBuild {
  const char* name;
  SigStatus (*create)(FirState**, const double*, int, const float*);
  SigStatus (*destroy)(FirState*);
  SigStatus (*filter)(float*, int, FirState*);
  SigStatus (*multirate)(FirState**, const double*, int, int, int, int, int);
};
#define BUILD(name, ns) \
  FirBuild { name, &ns::FirStateCreate, &ns::FirStateDestroy, &ns::FirFilterInPlace, &ns::FirMultirateStateCreate }
// Needs static lifetime: main registers pointers to these entries, and the benchmarks dereference
// them only later, during the run.
const FirBuild kBuilds[] = {BUILD("build0", sig_generic), BUILD("build1", sig_sse2), BUILD("build3", sig_ssse3)};

// The taps come from the generic design routine whichever build is timed, so every build filters
// with identical coefficients.
std::vector<double> Lowpass(int taps, double cutoff) {
  std::vector<double> h(taps);
  sig_generic::FirDesignLowpass(cutoff, h.data(), taps, FirWindowHamming, 1);
  return h;
}

std::vector<float> Signal(int n) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(0.3 * std::sin(0.01 * i) + 0.2 * std::sin(0.37 * i));
  return x;
}

// The filter as anyone would first write it: float taps, a float history, one float sum per output.
class PlainDirectForm {
 public:
  // Taps are stored reversed so that Filter can walk taps and history forwards together. With 3
  // taps the line starts as {0, 0} and the first output is h[0] * x[0]. h must not be empty, or
  // h.size() - 1 would wrap.
  explicit PlainDirectForm(const std::vector<double>& h) : taps_(h.rbegin(), h.rend()), line_(h.size() - 1, 0.0f) {}
  void Filter(float* data, int n) {
    const size_t L = taps_.size();
    // The input is copied behind the history before any output is written, which is what makes
    // filtering in place correct.
    line_.insert(line_.end(), data, data + n);
    for (int t = 0; t < n; ++t) {
      float s = 0.0f;
      const float* w = line_.data() + t;
      for (size_t k = 0; k < L; ++k) s += taps_[k] * w[k];
      data[t] = s;
    }
    // Keeps the newest L - 1 samples for the next call: with 32 taps and 960 samples the line
    // grows to 991, and the last 31 stay.
    line_.erase(line_.begin(), line_.end() - (L - 1));
  }

 private:
  std::vector<float> taps_;
  std::vector<float> line_;
};

// calls must divide kBlock evenly. With 2 calls the offsets are 0 and 480, each 480 samples long.
void BM_Filter(benchmark::State& state, const FirBuild* b, int taps, int calls) {
  const std::vector<double> h = Lowpass(taps, 0.1);
  FirState* s = nullptr;
  b->create(&s, h.data(), taps, nullptr);
  const std::vector<float> x = Signal(kBlock);
  std::vector<float> data(kBlock);
  for (auto _ : state) {
    // The filter overwrites its input, so each pass restores it; otherwise later passes would
    // filter earlier output. This copy is inside the timed loop here and in BM_PlainFilter alike.
    data = x;
    for (int c = 0; c < calls; ++c) b->filter(data.data() + c * kBlock / calls, kBlock / calls, s);
    benchmark::DoNotOptimize(data.data());
  }
  b->destroy(s);
}

void BM_PlainFilter(benchmark::State& state, int taps) {
  PlainDirectForm f(Lowpass(taps, 0.1));
  const std::vector<float> x = Signal(kBlock);
  std::vector<float> data(kBlock);
  for (auto _ : state) {
    data = x;
    f.Filter(data.data(), kBlock);
    benchmark::DoNotOptimize(data.data());
  }
}

// Up-sampling 8000 to 48000 Hz in blocks of 20 ms: 160 inputs, 960 outputs. Our filter has the
// 48 taps per phase of speexdsp's quality 3.
constexpr int kUp = 6;
constexpr int kUpIn = 160;
constexpr int kPhaseTaps = 48;

void BM_Up6Sonvel(benchmark::State& state, const FirBuild* b) {
  // 6 * 48 = 288 taps, with the cutoff at 0.5 / 6 of the output rate: 4000 Hz at 48000, the
  // input's Nyquist frequency.
  const std::vector<double> h = Lowpass(kUp * kPhaseTaps, 0.5 / kUp);
  FirState* s = nullptr;
  b->multirate(&s, h.data(), static_cast<int>(h.size()), kUp, 1, 0, 0);
  const std::vector<float> x = Signal(kUpIn);
  // Sized for the 960 outputs, not the 160 inputs, because the filter expands the block within the
  // same buffer.
  std::vector<float> data(kUpIn * kUp);
  for (auto _ : state) {
    std::copy(x.begin(), x.end(), data.begin());
    b->filter(data.data(), kUpIn, s);
    benchmark::DoNotOptimize(data.data());
  }
  b->destroy(s);
}

void BM_Up6Soxr(benchmark::State& state) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t err = nullptr;
  soxr_t r = soxr_create(8000, 48000, 1, &err, &io, &q, nullptr);
  const std::vector<float> x = Signal(kUpIn);
  // The spare 256 samples leave room for calls that deliver more than the nominal 960, since a
  // streaming resampler need not return an even count.
  std::vector<float> out(kUpIn * kUp + 256);
  for (auto _ : state) {
    size_t idone = 0, odone = 0;
    soxr_process(r, x.data(), kUpIn, &idone, out.data(), out.size(), &odone);
    benchmark::DoNotOptimize(out.data());
  }
  soxr_delete(r);
}

void BM_Up6Speex(benchmark::State& state) {
  int err = 0;
  SpeexResamplerState* r = speex_resampler_init(1, 8000, 48000, 3, &err);
  const std::vector<float> x = Signal(kUpIn);
  std::vector<float> out(kUpIn * kUp + 256);
  for (auto _ : state) {
    // Both lengths are in-out: capacities going in, samples consumed and produced coming out. They
    // must be set afresh before each call.
    spx_uint32_t inLen = kUpIn, outLen = static_cast<spx_uint32_t>(out.size());
    speex_resampler_process_float(r, 0, x.data(), &inLen, out.data(), &outLen);
    benchmark::DoNotOptimize(out.data());
  }
  speex_resampler_destroy(r);
}

// Builds the key shared by registration and the closing table, such as
// "FirFilterInPlace/direct480/build1/taps:512".
std::string FilterName(const char* road, const char* who, int taps) {
  return std::string("FirFilterInPlace/") + road + "/" + who + "/taps:" + std::to_string(taps);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregate rows are skipped, and with repetitions the last one replaces those before it.
      if (run.run_type == Run::RT_Iteration) ns[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Gives 0.0 when either case did not run, for example when a command-line filter left it out.
  // The count checks come first because ns[] would insert a missing name.
  double Ratio(const std::string& a, const std::string& b) {
    return ns.count(a) && ns.count(b) && ns[b] > 0 ? ns[a] / ns[b] : 0.0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (int taps : kTapCounts) {
    for (const FirBuild& b : kBuilds) {
      benchmark::RegisterBenchmark(FilterName("block960", b.name, taps).c_str(), BM_Filter, &b, taps, 1);
      benchmark::RegisterBenchmark(FilterName("direct480", b.name, taps).c_str(), BM_Filter, &b, taps, 2);
    }
    benchmark::RegisterBenchmark(FilterName("block960", "plainfloat", taps).c_str(), BM_PlainFilter, taps);
  }
  for (const FirBuild& b : kBuilds) {
    benchmark::RegisterBenchmark((std::string("Up6/sonvel/") + b.name).c_str(), BM_Up6Sonvel, &b);
  }
  benchmark::RegisterBenchmark("Up6/soxr_hq", BM_Up6Soxr);
  benchmark::RegisterBenchmark("Up6/speex_q3", BM_Up6Speex);
  benchmark::Initialize(&argc, argv);
  RatioReporter r;
  benchmark::RunSpecifiedBenchmarks(&r);

  std::printf("\nFirFilterInPlace on 960-sample blocks: time relative to build 0 and to the plain float form\n");
  std::printf("%-22s %6s %14s %14s %14s\n", "road", "taps", "build1/build0", "build3/build0", "build1/plain");
  for (const char* road : {"block960", "direct480"}) {
    for (int taps : kTapCounts) {
      const std::string b0 = FilterName(road, "build0", taps);
      // Both roads divide by the plain form's block960 time, the only one registered for it; the
      // comparison holds because each road handles 960 samples per iteration.
      std::printf("%-22s %6d %14.3f %14.3f %14.3f\n", road, taps, r.Ratio(FilterName(road, "build1", taps), b0),
                  r.Ratio(FilterName(road, "build3", taps), b0),
                  r.Ratio(FilterName(road, "build1", taps), FilterName("block960", "plainfloat", taps)));
    }
  }
  std::printf("\nUp-sampling 1:6 (20 ms blocks): time relative to soxr HQ and speexdsp quality 3\n");
  for (const FirBuild& b : kBuilds) {
    const std::string ours = std::string("Up6/sonvel/") + b.name;
    std::printf("%-20s soxr HQ %6.3f  speex 3 %6.3f\n", ours.c_str(), r.Ratio(ours, "Up6/soxr_hq"),
                r.Ratio(ours, "Up6/speex_q3"));
  }
  return 0;
}
