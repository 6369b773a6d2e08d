// Samples per second of the codec and of spandsp on the same 240-sample blocks (30 ms at 8 kHz,
// what the system captures and receives per part), and their ratio (ours / spandsp).
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <spandsp.h>
}

#include "codec/Codec.h"

namespace {

// Registers one benchmark pair per codec and direction, runs them, and ends with a table of
// throughput ratios. Input comes from one generated signal cut into equal blocks; the decoders of
// both libraries read bytes coded by our encoder, prepared before timing starts. Each benchmark
// reports samples processed, the library turns that into a rate, and the reporter stores the rate
// under the benchmark's name. The names kept at registration are what join the two sides again, so
// pairs must be registered before the run and the ratios can be printed only after it.
constexpr int kBlock = 240;
constexpr int kBlocks = 64;  // distinct blocks cycled through, 1.9 s of audio

// Speech-like audio: a sweep under a slow swell, with noise.
const std::vector<int16_t>& Audio() {
  // Built on the first call and shared from then on. The fixed seed gives every benchmark in the
  // process the same samples, and the first caller reaches it before or inside its own setup.
  static const std::vector<int16_t> audio = [] {
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 500.0);
    std::vector<int16_t> s(kBlock * kBlocks);
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const double t = static_cast<double>(i) / s.size();
      // Adding up the phase, instead of computing it from t, keeps the wave continuous while the
      // frequency climbs from 150 Hz towards 3150 Hz.
      phase += 2 * 3.14159265358979 * (150.0 + 3000.0 * t) / 8000.0;
      // The swell factor runs between 0.1 and 1.0, so the amplitude moves between 2000 and 20000,
      // twice over the whole signal.
      double v = 20000.0 * (0.55 + 0.45 * std::sin(2 * 3.14159265358979 * 2 * t)) *
                     std::sin(phase) + noise(rng);
      // The noise has no upper bound, and converting a double outside the 16-bit range is
      // undefined, so the value is clamped before the cast.
      s[i] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v)));
    }
    return s;
  }();
  return audio;
}

// Spells out the byte order instead of copying memory, so the result is the same on any host. For
// example, -2 is 0xFFFE and becomes the bytes FE, FF.
std::vector<uint8_t> LittleEndian(const int16_t* s, int n) {
  std::vector<uint8_t> b(2 * n);
  for (int i = 0; i < n; ++i) {
    b[2 * i] = static_cast<uint8_t>(s[i] & 0xFF);
    // Going through uint16_t makes the shift bring in zeros instead of copies of the sign bit.
    b[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s[i]) >> 8);
  }
  return b;
}

// Owns a codec's function table, one state and a reusable output buffer for the length of a
// benchmark. The order of the fields matters: state is initialized by calling through ops, so ops
// has to be declared first.
struct Ours {
  CodecOps* ops;
  void* state;
  CodecByteBuffer out;
  explicit Ours(uint32_t type) : ops(CreateCodecOps(type)), state(ops->create()) {
    // A decoded block takes 480 bytes (240 samples of 2 bytes); the initial capacity of 496 holds
    // it with 16 to spare.
    InitByteBuffer(&out, 2 * kBlock + 16);
  }
  ~Ours() {
    FreeByteBuffer(&out);
    // The state is destroyed through the table, so the table is freed last.
    ops->destroy(state);
    CodecFree(ops);
  }
};

// The coded blocks of the audio, made by our encoder (both decoders read the same bytes).
std::vector<std::vector<uint8_t>> CodedBlocks(uint32_t type) {
  // A single encoder state runs through all the blocks in order, so an adaptive codec codes them
  // as one continuous stream.
  Ours enc(type);
  std::vector<std::vector<uint8_t>> blocks;
  for (int b = 0; b < kBlocks; ++b) {
    std::vector<uint8_t> pcm = LittleEndian(&Audio()[b * kBlock], kBlock);
    CodecByteBuffer in{pcm.data(), 0, static_cast<uint32_t>(pcm.size()),
                       static_cast<uint32_t>(pcm.size())};
    enc.ops->encode(&in, &enc.out, enc.state);
    // The bytes are copied out because the next turn of the loop encodes into the same buffer.
    blocks.emplace_back(enc.out.data, enc.out.data + enc.out.length);
  }
  return blocks;
}

void OursEncode(benchmark::State& st, uint32_t type) {
  Ours c(type);
  std::vector<std::vector<uint8_t>> pcm;
  // The conversion to bytes is done for all blocks ahead of the loop, which leaves only the encode
  // call and the bookkeeping inside the timing.
  for (int b = 0; b < kBlocks; ++b) pcm.push_back(LittleEndian(&Audio()[b * kBlock], kBlock));
  int b = 0;
  for (auto _ : st) {
    CodecByteBuffer in{pcm[b].data(), 0, 2 * kBlock, 2 * kBlock};
    c.ops->encode(&in, &c.out, c.state);
    // These two calls make the compiler treat the output as used and memory as changed; otherwise
    // it could drop work whose result is never read.
    benchmark::DoNotOptimize(c.out.data);
    benchmark::ClobberMemory();
    // After block 63 the index returns to 0 while the codec state simply carries on; it is not
    // reset between rounds.
    b = (b + 1) % kBlocks;
  }
  // Counting samples is what produces the items_per_second counter that RatioReporter looks for.
  st.SetItemsProcessed(st.iterations() * kBlock);
}

void OursDecode(benchmark::State& st, uint32_t type) {
  Ours c(type);
  std::vector<std::vector<uint8_t>> blocks = CodedBlocks(type);
  int b = 0;
  for (auto _ : st) {
    // The coded size depends on the codec: 240 bytes for G.711, but 120 for G.726 at 32 kbit/s,
    // which spends 4 bits on a sample.
    const auto n = static_cast<uint32_t>(blocks[b].size());
    CodecByteBuffer in{blocks[b].data(), 0, n, n};
    c.ops->decode(&in, &c.out, c.state);
    benchmark::DoNotOptimize(c.out.data);
    benchmark::ClobberMemory();
    b = (b + 1) % kBlocks;
  }
  // Counts the samples produced, not the bytes read, so decode rates of different codecs can be
  // compared.
  st.SetItemsProcessed(st.iterations() * kBlock);
}

void SpandspG711Encode(benchmark::State& st, int law) {
  g711_state_t* s = g711_init(nullptr, law);
  // G.711 codes each sample as one byte, so a block fills this buffer exactly.
  std::vector<uint8_t> out(kBlock);
  int b = 0;
  for (auto _ : st) {
    g711_encode(s, out.data(), &Audio()[b * kBlock], kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    b = (b + 1) % kBlocks;
  }
  g711_free(s);
  st.SetItemsProcessed(st.iterations() * kBlock);
}

void SpandspG711Decode(benchmark::State& st, int law, uint32_t type) {
  g711_state_t* s = g711_init(nullptr, law);
  // Encoding happens here, before the loop, so the decoder's figure does not include it.
  std::vector<std::vector<uint8_t>> blocks = CodedBlocks(type);
  std::vector<int16_t> out(kBlock);
  int b = 0;
  for (auto _ : st) {
    g711_decode(s, out.data(), blocks[b].data(), static_cast<int>(blocks[b].size()));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    b = (b + 1) % kBlocks;
  }
  g711_free(s);
  st.SetItemsProcessed(st.iterations() * kBlock);
}

void SpandspG726Encode(benchmark::State& st, int bitRate) {
  // The linear setting makes spandsp take 16-bit PCM instead of G.711 bytes. Passing null has it
  // allocate the state, which g726_free releases below.
  g726_state_t* s = g726_init(nullptr, bitRate, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
  // One byte per sample is enough for every rate used: at 40 kbit/s a sample takes 5 bits, so a
  // block needs 150 bytes.
  std::vector<uint8_t> out(kBlock);
  int b = 0;
  for (auto _ : st) {
    g726_encode(s, out.data(), &Audio()[b * kBlock], kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    b = (b + 1) % kBlocks;
  }
  g726_free(s);
  st.SetItemsProcessed(st.iterations() * kBlock);
}

void SpandspG726Decode(benchmark::State& st, int bitRate, uint32_t type) {
  g726_state_t* s = g726_init(nullptr, bitRate, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
  std::vector<std::vector<uint8_t>> blocks = CodedBlocks(type);
  std::vector<int16_t> out(kBlock);
  int b = 0;
  for (auto _ : st) {
    g726_decode(s, out.data(), blocks[b].data(), static_cast<int>(blocks[b].size()));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    b = (b + 1) % kBlocks;
  }
  g726_free(s);
  st.SetItemsProcessed(st.iterations() * kBlock);
}

// Pairs of (ours, spandsp) benchmarks under one name.
struct Pair {
  std::string name;
  std::string ours, theirs;
};
// AddPair fills this list from main, and RatioReporter::Finalize walks it, so the ratios come out
// in order of registration.
std::vector<Pair>& Pairs() {
  static std::vector<Pair> pairs;
  return pairs;
}

template <typename F, typename G>
void AddPair(const std::string& name, F ours, G theirs) {
  // The prefixed names must be the same strings as those stored in the pair, because the reporter
  // finds the rates by them.
  benchmark::RegisterBenchmark(("Ours/" + name).c_str(), ours);
  benchmark::RegisterBenchmark(("Spandsp/" + name).c_str(), theirs);
  Pairs().push_back({name, "Ours/" + name, "Spandsp/" + name});
}

// The console report, plus the ratio of each pair at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // With repetitions the median of each benchmark is taken, else its one run.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      // A run without the counter has no rate to store, but it still goes to the console report
      // below.
      if (it == r.counters.end()) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (median || r.run_type == Run::RT_Iteration) {
        // The function name leaves out the suffixes for arguments and settings, so it equals the
        // registered name. When single repetitions are reported too, their median arrives after
        // them and replaces their value.
        rate_[r.run_name.function_name] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nsamples per second, ours / spandsp (same 240-sample blocks):\n");
    for (const Pair& p : Pairs()) {
      // A filter on the command line can leave out one side. Checking first also keeps operator[]
      // from adding a zero rate and dividing by it.
      if (!rate_.count(p.ours) || !rate_.count(p.theirs)) continue;
      // Above 1 means ours is faster: 200 against 100 Msamples/s prints 2.00x.
      std::printf("  %-16s %6.2fx  (%.1f vs %.1f Msamples/s)\n", p.name.c_str(),
                  rate_[p.ours] / rate_[p.theirs], rate_[p.ours] / 1e6, rate_[p.theirs] / 1e6);
    }
  }

 private:
  std::map<std::string, double> rate_;
};

}  // namespace

int main(int argc, char** argv) {
  AddPair("G711UlawEncode", [](benchmark::State& s) { OursEncode(s, kCodecUlaw); },
          [](benchmark::State& s) { SpandspG711Encode(s, G711_ULAW); });
  AddPair("G711UlawDecode", [](benchmark::State& s) { OursDecode(s, kCodecUlaw); },
          [](benchmark::State& s) { SpandspG711Decode(s, G711_ULAW, kCodecUlaw); });
  AddPair("G711AlawEncode", [](benchmark::State& s) { OursEncode(s, kCodecAlaw); },
          [](benchmark::State& s) { SpandspG711Encode(s, G711_ALAW); });
  AddPair("G711AlawDecode", [](benchmark::State& s) { OursDecode(s, kCodecAlaw); },
          [](benchmark::State& s) { SpandspG711Decode(s, G711_ALAW, kCodecAlaw); });
  AddPair("G726_32Encode", [](benchmark::State& s) { OursEncode(s, kCodecAdpcm32); },
          [](benchmark::State& s) { SpandspG726Encode(s, 32000); });
  AddPair("G726_32Decode", [](benchmark::State& s) { OursDecode(s, kCodecAdpcm32); },
          [](benchmark::State& s) { SpandspG726Decode(s, 32000, kCodecAdpcm32); });
  AddPair("G726_24Encode", [](benchmark::State& s) { OursEncode(s, kCodecAdpcm24); },
          [](benchmark::State& s) { SpandspG726Encode(s, 24000); });
  AddPair("G726_24Decode", [](benchmark::State& s) { OursDecode(s, kCodecAdpcm24); },
          [](benchmark::State& s) { SpandspG726Decode(s, 24000, kCodecAdpcm24); });
  AddPair("G726_40Encode", [](benchmark::State& s) { OursEncode(s, kCodecAdpcm40); },
          [](benchmark::State& s) { SpandspG726Encode(s, 40000); });
  AddPair("G726_40Decode", [](benchmark::State& s) { OursDecode(s, kCodecAdpcm40); },
          [](benchmark::State& s) { SpandspG726Decode(s, 40000, kCodecAdpcm40); });
  // The machine is shared: ours and spandsp's run interleaved in repetitions, and the ratio is
  // taken between medians, unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  // The argument list holds pointers into these strings, so they have to stay alive and unchanged
  // while Initialize reads them.
  std::string repetitions = "--benchmark_repetitions=7";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  bool given = false;
  for (int i = 1; i < argc; ++i) {
    // Any argument that contains the word turns off all three defaults together, for example
    // --benchmark_repetitions=3.
    given |= std::string(argv[i]).find("repetitions") != std::string::npos;
  }
  if (!given) {
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
    args.push_back(aggregates.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
