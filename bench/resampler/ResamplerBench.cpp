// Up-sampling 8000 and 16000 Hz mono 16-bit PCM to 48000 Hz: the processor's signal chain (zero
// insertion, the 512-tap Hamming low-pass by overlap-save or direct form, scaled conversion back)
// beside soxr, speexdsp and libsamplerate, at the block sizes a host uses (20 ms and 100 ms).
//
// Speed is nanoseconds per output sample. Quality is measured on half-scale tones of 1 kHz and
// 3.4 kHz: the power of everything above the input's Nyquist frequency relative to the tone (the
// images), and SINAD. One second of steady output is analysed with a rectangular window of exactly
// 48000 points: every tone and image then sits on a bin, so nothing leaks.
//
// Beside the chain, "sonvel transforms" runs only the order-11 forward and inverse transforms the
// chain's filter runs on one block, so the share of the chain's time spent outside them shows. The
// closing lines print the goals: the chain at most 2.5 times soxr HQ's time, and at most 20% of its
// time outside the two transforms.
#include "siglib/fft/FftReal.h"
#include "siglib/fir/Fir.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kOutRate = 48000;
constexpr double kGoalVsSoxrHq = 2.5, kGoalOutsideShare = 0.20;

// The filter's overlap-save road: 512 taps, 2048-point transforms of 1537 new outputs each, blocks of
// up to 8192 samples; shorter blocks than 512 samples take the direct form and no transform.
int TransformsPerBlock(int len) {
  constexpr int kNew = 2048 - 512 + 1, kBlock = 8192;
  if (len < 512) return 0;
  int count = 0;
  for (int done = 0; done < len; done += kBlock) {
    const int c = len - done < kBlock ? len - done : kBlock;
    count += (c + kNew - 1) / kNew;
  }
  return count;
}

// One streaming up-sampler: consumes a block of input, appends what it produces to out.
class Resampler {
 public:
  virtual ~Resampler() = default;
  virtual void Process(const int16_t* in, int n, std::vector<int16_t>& out) = 0;
};

// The processor's chain, as it runs on each buffer.
class SonvelChain final : public Resampler {
 public:
  explicit SonvelChain(int inRate) : factor_(kOutRate / inRate), phase_(std::min(2, factor_ - 1)) {
    std::vector<double> taps(512);
    sig_generic::FirDesignLowpass(0.5 / factor_, taps.data(), 512, FirWindowHamming, 1);
    sig_generic::FirStateCreate(&state_, taps.data(), 512, nullptr);
  }
  ~SonvelChain() override { sig_generic::FirStateDestroy(state_); }
  void Process(const int16_t* in, int n, std::vector<int16_t>& out) override {
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) * factor_);
    int16_t* dst = out.data() + at;
    int len = 0;
    sig_generic::UpsampleShort(in, n, dst, &len, factor_, &phase_);
    if (work_.size() < static_cast<size_t>(len)) work_.resize(len);
    sig_generic::ConvertShortToFloat(dst, work_.data(), len);
    sig_generic::FirFilterInPlace(work_.data(), len, state_);
    sig_generic::ConvertFloatToShortScaled(work_.data(), static_cast<float>(factor_), dst, len, 0);
  }

 private:
  int factor_;
  int phase_;
  FirState* state_ = nullptr;
  std::vector<float> work_;
};

class Soxr final : public Resampler {
 public:
  Soxr(int inRate, unsigned long quality) : ratio_(kOutRate / inRate) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
    soxr_error_t err = nullptr;
    s_ = soxr_create(inRate, kOutRate, 1, &err, &io, &q, nullptr);
  }
  ~Soxr() override { soxr_delete(s_); }
  void Process(const int16_t* in, int n, std::vector<int16_t>& out) override {
    const size_t at = out.size();
    const size_t room = static_cast<size_t>(n) * ratio_ + 64;
    out.resize(at + room);
    size_t idone = 0, odone = 0;
    soxr_process(s_, in, n, &idone, out.data() + at, room, &odone);
    out.resize(at + odone);
  }

 private:
  int ratio_;
  soxr_t s_ = nullptr;
};

class Speex final : public Resampler {
 public:
  Speex(int inRate, int quality) : ratio_(kOutRate / inRate) {
    int err = 0;
    s_ = speex_resampler_init(1, inRate, kOutRate, quality, &err);
    speex_resampler_skip_zeros(s_);
  }
  ~Speex() override { speex_resampler_destroy(s_); }
  void Process(const int16_t* in, int n, std::vector<int16_t>& out) override {
    const size_t at = out.size();
    spx_uint32_t inLen = n, outLen = static_cast<spx_uint32_t>(n) * ratio_ + 64;
    out.resize(at + outLen);
    speex_resampler_process_int(s_, 0, in, &inLen, out.data() + at, &outLen);
    out.resize(at + outLen);
  }

 private:
  int ratio_;
  SpeexResamplerState* s_ = nullptr;
};

// libsamplerate works in floats; the conversions to and from 16 bits are part of its cost here.
class Src final : public Resampler {
 public:
  Src(int inRate, int converter) : ratio_(kOutRate / inRate) {
    int err = 0;
    s_ = src_new(converter, 1, &err);
  }
  ~Src() override { src_delete(s_); }
  void Process(const int16_t* in, int n, std::vector<int16_t>& out) override {
    fin_.resize(n);
    src_short_to_float_array(in, fin_.data(), n);
    fout_.resize(static_cast<size_t>(n) * ratio_ + 64);
    SRC_DATA d{};
    d.data_in = fin_.data();
    d.input_frames = n;
    d.src_ratio = ratio_;
    long produced = 0;
    while (d.input_frames > 0) {
      d.data_out = fout_.data() + produced;
      d.output_frames = static_cast<long>(fout_.size()) - produced;
      src_process(s_, &d);
      produced += d.output_frames_gen;
      d.data_in += d.input_frames_used;
      d.input_frames -= d.input_frames_used;
      if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;
    }
    const size_t at = out.size();
    out.resize(at + produced);
    src_float_to_short_array(fout_.data(), out.data() + at, static_cast<int>(produced));
  }

 private:
  int ratio_;
  SRC_STATE* s_ = nullptr;
  std::vector<float> fin_, fout_;
};

struct Peer {
  const char* name;
  std::unique_ptr<Resampler> (*make)(int inRate);
};

const Peer kPeers[] = {
    {"sonvel", [](int r) -> std::unique_ptr<Resampler> { return std::make_unique<SonvelChain>(r); }},
    {"soxr LQ", [](int r) -> std::unique_ptr<Resampler> { return std::make_unique<Soxr>(r, SOXR_LQ); }},
    {"soxr MQ", [](int r) -> std::unique_ptr<Resampler> { return std::make_unique<Soxr>(r, SOXR_MQ); }},
    {"soxr HQ", [](int r) -> std::unique_ptr<Resampler> { return std::make_unique<Soxr>(r, SOXR_HQ); }},
    {"speex 3", [](int r) -> std::unique_ptr<Resampler> { return std::make_unique<Speex>(r, 3); }},
    {"speex 5", [](int r) -> std::unique_ptr<Resampler> { return std::make_unique<Speex>(r, 5); }},
    {"speex 8", [](int r) -> std::unique_ptr<Resampler> { return std::make_unique<Speex>(r, 8); }},
    {"src fastest", [](int r) -> std::unique_ptr<Resampler> { return std::make_unique<Src>(r, SRC_SINC_FASTEST); }},
    {"src medium", [](int r) -> std::unique_ptr<Resampler> { return std::make_unique<Src>(r, SRC_SINC_MEDIUM_QUALITY); }},
};
const int kInRates[] = {8000, 16000};
const int kBlockMs[] = {20, 100};

std::vector<int16_t> Tone(int rate, double freq, int samples) {
  std::vector<int16_t> x(samples);
  for (int i = 0; i < samples; ++i) x[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * freq * i / rate)));
  return x;
}

// Speech-like input for the speed runs: a few tones, nothing the resamplers could short-cut.
std::vector<int16_t> SpeedInput(int rate, int samples) {
  std::vector<int16_t> x(samples);
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    x[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * t) + 5000 * std::sin(2 * M_PI * 1270 * t) +
                                3000 * std::sin(2 * M_PI * 3100 * t));
  }
  return x;
}

struct Quality {
  double imagesDbc;
  double sinadDb;
};

// 1.5 s of tone in 20 ms blocks; the last second of output is analysed.
Quality Measure(const Peer& peer, int inRate, double freq) {
  auto r = peer.make(inRate);
  const std::vector<int16_t> x = Tone(inRate, freq, inRate * 3 / 2);
  std::vector<int16_t> y;
  const int block = inRate / 50;
  for (size_t at = 0; at + block <= x.size(); at += block) r->Process(x.data() + at, block, y);
  const int n = kOutRate;
  std::vector<double> seg(n);
  for (int i = 0; i < n; ++i) seg[i] = y[y.size() - n + i];
  std::vector<fftw_complex> spectrum(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, seg.data(), spectrum.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  auto power = [&](int k) { return spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1]; };
  const int tone = static_cast<int>(std::lround(freq));  // 1 Hz per bin
  double images = 0, rest = 0;
  for (int k = 0; k <= n / 2; ++k) {
    if (k == tone) continue;
    rest += power(k);
    if (k > inRate / 2) images += power(k);
  }
  const double signal = power(tone);
  return {10 * std::log10(images / signal + 1e-30), 10 * std::log10(signal / (rest + 1e-30))};
}

void BM_Upsample(benchmark::State& state, const Peer* peer, int inRate, int blockMs) {
  const int block = inRate * blockMs / 1000;
  const std::vector<int16_t> x = SpeedInput(inRate, block * 50);
  auto r = peer->make(inRate);
  std::vector<int16_t> y;
  y.reserve(static_cast<size_t>(block) * 50 * (kOutRate / inRate) + 4096);
  size_t blockAt = 0;
  int64_t outputs = 0;
  for (auto _ : state) {
    y.clear();
    r->Process(x.data() + blockAt * block, block, y);
    benchmark::DoNotOptimize(y.data());
    outputs += static_cast<int64_t>(y.size());
    blockAt = (blockAt + 1) % 50;
  }
  state.counters["ns/out"] = benchmark::Counter(static_cast<double>(outputs),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The order-11 forward and inverse pairs that the chain's filter runs on one block.
void BM_ChainTransforms(benchmark::State& state, int inRate, int blockMs) {
  const int transforms = TransformsPerBlock(inRate * blockMs / 1000 * (kOutRate / inRate));
  FftRealState* st = nullptr;
  sig_generic::FftRealCreate(&st, 11, FftScaleInverse, 0);
  std::vector<double> window(2048);
  for (int i = 0; i < 2048; ++i) window[i] = std::sin(0.37 * i) * 1000.0;
  for (auto _ : state) {
    for (int t = 0; t < transforms; ++t) {
      sig_generic::FftRealForward(window.data(), window.data(), st, nullptr);
      sig_generic::FftRealInverse(window.data(), window.data(), st, nullptr);
    }
    benchmark::DoNotOptimize(window.data());
  }
  FftRealDestroy(st);
}

std::string Key(const char* peer, int inRate, int blockMs) {
  return std::string(peer) + "/" + std::to_string(inRate) + "/" + std::to_string(blockMs) + "ms";
}

// Keeps each run's time per output sample for the closing table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> nsPerOutput;
  std::map<std::string, double> realTime;  // per iteration, in the runs' time unit
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A single run, or the median of repetitions (--benchmark_repetitions), under the plain name.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      realTime[run.run_name.str()] = run.GetAdjustedRealTime();
      auto it = run.counters.find("ns/out");
      // The counter is a rate inverted, in seconds per output.
      if (it != run.counters.end()) nsPerOutput[run.run_name.function_name] = it->second.value * 1e9;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (const Peer& p : kPeers) {
    for (int rate : kInRates) {
      for (int ms : kBlockMs) {
        benchmark::RegisterBenchmark(Key(p.name, rate, ms).c_str(), BM_Upsample, &p, rate, ms);
      }
    }
  }
  for (int rate : kInRates)
    for (int ms : kBlockMs)
      benchmark::RegisterBenchmark(Key("sonvel transforms", rate, ms).c_str(), BM_ChainTransforms, rate, ms);
  benchmark::Initialize(&argc, argv);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nUp-sampling to 48000 Hz: ns per output sample (ratio to soxr HQ), images above the input\n"
              "Nyquist (dBc) and SINAD (dB) for half-scale tones of 1 kHz / 3.4 kHz\n\n");
  std::printf("%-12s %6s %16s %16s %15s %15s\n", "resampler", "in Hz", "20 ms", "100 ms", "images dBc", "SINAD dB");
  for (int rate : kInRates) {
    for (const Peer& p : kPeers) {
      char cells[2][32];
      for (int i = 0; i < 2; ++i) {
        const double ns = reporter.nsPerOutput[Key(p.name, rate, kBlockMs[i])];
        const double ref = reporter.nsPerOutput[Key("soxr HQ", rate, kBlockMs[i])];
        std::snprintf(cells[i], sizeof cells[i], "%6.2f (%4.2fx)", ns, ref > 0 ? ns / ref : 0.0);
      }
      const Quality q1 = Measure(p, rate, 1000), q2 = Measure(p, rate, 3400);
      std::printf("%-12s %6d %16s %16s %7.1f/%6.1f %7.1f/%6.1f\n", p.name, rate, cells[0], cells[1], q1.imagesDbc,
                  q2.imagesDbc, q1.sinadDb, q2.sinadDb);
    }
  }

  std::printf("\nGoals of the processor's chain (ratios of real time per block)\n");
  std::printf("%-14s %16s %8s %22s %8s\n", "case", "vs soxr HQ", "", "outside the transforms", "");
  for (int rate : kInRates) {
    for (int ms : kBlockMs) {
      auto time = [&](const char* who) {
        auto it = reporter.realTime.find(Key(who, rate, ms));
        return it == reporter.realTime.end() ? 0.0 : it->second;
      };
      const double chain = time("sonvel"), soxr = time("soxr HQ"), transforms = time("sonvel transforms");
      if (chain <= 0 || soxr <= 0 || transforms <= 0) continue;
      const double vsSoxr = chain / soxr, outside = 1.0 - transforms / chain;
      std::printf("%6d Hz %3d ms %13.2fx %8s %21.0f%% %8s\n", rate, ms, vsSoxr,
                  vsSoxr <= kGoalVsSoxrHq ? "met" : "not met", 100.0 * outside,
                  outside <= kGoalOutsideShare ? "met" : "not met");
    }
  }
  std::printf("(goals: at most %.1fx soxr HQ; at most %.0f%% outside the transforms)\n", kGoalVsSoxrHq,
              100.0 * kGoalOutsideShare);
  return 0;
}
