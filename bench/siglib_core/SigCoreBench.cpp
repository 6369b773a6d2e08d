// Throughput of the signal library's memory kernels against the C library's, and of each SIMD
// conversion against the generic build. After the runs a table of ratios is printed:
// build / C library for copy, move and zero, build / generic for the conversions.
#include "siglib/core/SigCore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Source and destination blocks, 64-byte aligned, half a page apart in their page offsets so that
// no copy direction is favoured.
struct Buffers {
  // dst ends at most 63 + 2 * bytes + 2048 bytes into raw, which is within its size. Both pointers
  // refer to raw's storage, so it must not be resized.
  explicit Buffers(size_t bytes) : raw(2 * bytes + 8192 + 128) {
    uintptr_t base = (reinterpret_cast<uintptr_t>(raw.data()) + 63) & ~uintptr_t(63);
    src = reinterpret_cast<uint8_t*>(base);
    dst = src + bytes + 2048;
    for (size_t i = 0; i < bytes; ++i) src[i] = static_cast<uint8_t>(i * 31);
    // Both blocks have been written by now, so first-touch page faults stay out of the timed
    // loops.
    std::memset(dst, 1, bytes);
  }
  std::vector<uint8_t> raw;
  uint8_t* src;
  uint8_t* dst;
};

using CopyFn = void* (*)(const void*, void*, int32_t);
using ZeroFn = void* (*)(void*, int32_t);
using MoveFn = void (*)(const void*, void*, int32_t);

// The kernels take the source first and the C library the destination. These wrappers swap the
// arguments, so both sides are called through the same pointer types.
void* LibcCopy(const void* s, void* d, int32_t n) { return std::memcpy(d, s, n); }
void LibcMove(const void* s, void* d, int32_t n) { std::memmove(d, s, n); }
void* LibcZero(void* d, int32_t n) { return std::memset(d, 0, n); }

// From the start of the source block, or 4 bytes into it (a float array off the 16-byte grid).
void RunCopy(benchmark::State& state, CopyFn fn, size_t srcOffset) {
  const size_t n = state.range(0);
  // The offset is added to the size so that reading n bytes from src + srcOffset stays inside the
  // source block.
  Buffers b(n + srcOffset);
  for (auto _ : state) {
    fn(b.src + srcOffset, b.dst, static_cast<int32_t>(n));
    // The compiler must assume that this reads all memory, so it cannot drop the stores of a pass
    // whose output is not used otherwise.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// An overlapping move by 8 bytes upward, the direction that needs the care.
void RunMove(benchmark::State& state, MoveFn fn) {
  const size_t n = state.range(0);
  // The move stays within the source block and ends 8 bytes past n, so the block needs the extra
  // room.
  Buffers b(n + 64);
  for (auto _ : state) {
    // A plain byte-by-byte forward copy would overwrite bytes 8 to 15 before reading them.
    fn(b.src, b.src + 8, static_cast<int32_t>(n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void RunZero(benchmark::State& state, ZeroFn fn) {
  const size_t n = state.range(0);
  Buffers b(n);
  for (auto _ : state) {
    fn(b.dst, static_cast<int32_t>(n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

constexpr int kElements = 4096;  // one resampler block, in the cache

// The arrays placed as the memory kernels' blocks, the same for every build, so that no build
// gains or loses by where the heap happened to put them.
template <typename In, typename Out, typename Fn>
void RunConversion(benchmark::State& state, Fn fn) {
  // The widest element is a double of 8 bytes, so each block holds kElements of either type, 32768
  // bytes.
  Buffers b(kElements * 8);
  In* in = reinterpret_cast<In*>(b.src);
  Out* out = reinterpret_cast<Out*>(b.dst);
  // The numerator lies between -10000 and 9999. For float and double the division leaves
  // fractions; for int16_t it is an integer division, with results from -3333 to 3333.
  for (int i = 0; i < kElements; ++i) in[i] = static_cast<In>((i * 37) % 20000 - 10000) / static_cast<In>(3);
  for (auto _ : state) {
    fn(in, out, kElements);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kElements);
}

// One build's kernels as function pointers, so that the same loops in Register serve every build.
struct Build {
  const char* name;
  CopyFn copy;
  // Null leaves the build out of all the memory runs, copy and zero included, as Register tests
  // this field alone.
  MoveFn move;
  ZeroFn zero;
  SigStatus (*floatToDouble)(const float*, double*, int32_t);
  SigStatus (*doubleToFloat)(const double*, float*, int32_t);
  SigStatus (*shortToFloat)(const int16_t*, float*, int32_t);
  SigStatus (*floatToShort)(const float*, float, int16_t*, int32_t, int32_t);
  SigStatus (*upsample)(const int16_t*, int32_t, int16_t*, int32_t*, int32_t, const int32_t*);
};

// The namespace's spelling becomes the row's name and so part of the benchmark names, which
// PrintRatios must repeat exactly. move is a parameter because the generic row passes null.
#define BENCH_BUILD(ns, move)                                                                                 \
  Build {                                                                                                     \
    #ns, &ns::VecCopyBytes, move, &ns::VecZeroBytes, &ns::ConvertFloatToDouble, &ns::ConvertDoubleToFloat, \
        &ns::ConvertShortToFloat, &ns::ConvertFloatToShortScaled, &ns::UpsampleShort                          \
  }

const Build kBuilds[] = {
    BENCH_BUILD(sig_generic, nullptr),
    BENCH_BUILD(sig_sse2, &sig_sse2::VecMoveBytes),
    BENCH_BUILD(sig_sse3, &sig_sse3::VecMoveBytes),
    BENCH_BUILD(sig_ssse3, &sig_ssse3::VecMoveBytes),
};

// PrintRatios has three fixed headings for these sizes, in this order, so a change here needs one
// there.
const std::vector<int64_t> kSizes = {4 << 10, 256 << 10, 16 << 20};

void Register() {
  for (int64_t size : kSizes) {
    // The C library runs once per size as the shared denominator for the builds. Arg appends the
    // size to the name: copy/libc/4096.
    benchmark::RegisterBenchmark("copy/libc", RunCopy, &LibcCopy, 0)->Arg(size);
    benchmark::RegisterBenchmark("copy+4/libc", RunCopy, &LibcCopy, 4)->Arg(size);
    benchmark::RegisterBenchmark("move/libc", RunMove, &LibcMove)->Arg(size);
    benchmark::RegisterBenchmark("zero/libc", RunZero, &LibcZero)->Arg(size);
    for (const Build& b : kBuilds) {
      if (!b.move) continue;
      benchmark::RegisterBenchmark((std::string("copy/") + b.name).c_str(), RunCopy, b.copy, 0)->Arg(size);
      benchmark::RegisterBenchmark((std::string("copy+4/") + b.name).c_str(), RunCopy, b.copy, 4)->Arg(size);
      benchmark::RegisterBenchmark((std::string("move/") + b.name).c_str(), RunMove, b.move)->Arg(size);
      benchmark::RegisterBenchmark((std::string("zero/") + b.name).c_str(), RunZero, b.zero)->Arg(size);
    }
  }
  // The conversions have one fixed length and no Arg, so their names end with the build:
  // FloatToDouble/sig_sse2.
  for (const Build& b : kBuilds) {
    auto name = [&](const char* what) { return std::string(what) + "/" + b.name; };
    // The lambdas hold copies of these pointers, since they run after Register has returned and
    // its locals are gone.
    auto f2d = b.floatToDouble;
    auto d2f = b.doubleToFloat;
    auto s2f = b.shortToFloat;
    auto f2s = b.floatToShort;
    auto up = b.upsample;
    benchmark::RegisterBenchmark(name("FloatToDouble").c_str(), [f2d](benchmark::State& s) {
      RunConversion<float, double>(s, f2d);
    });
    benchmark::RegisterBenchmark(name("DoubleToFloat").c_str(), [d2f](benchmark::State& s) {
      RunConversion<double, float>(s, d2f);
    });
    benchmark::RegisterBenchmark(name("ShortToFloat").c_str(), [s2f](benchmark::State& s) {
      RunConversion<int16_t, float>(s, s2f);
    });
    benchmark::RegisterBenchmark(name("FloatToShortScaled").c_str(), [f2s](benchmark::State& s) {
      // RunConversion passes three arguments, so the inner lambda fixes the other two, 6 and 0.
      RunConversion<float, int16_t>(s, [f2s](const float* in, int16_t* out, int32_t n) { return f2s(in, 6.0f, out, n, 0); });
    });
    benchmark::RegisterBenchmark(name("UpsampleShort6").c_str(), [up](benchmark::State& s) {
      // kElements / 6 is 682, so a pass counts as 682 * 6 = 4092 items, and the output vector has
      // room for 4112.
      std::vector<int16_t> in(kElements / 6 + 1, 1000), out(kElements + 16);
      // The kernel gets a pointer to const, so each pass starts from the same phase.
      const int32_t phase = 2;
      for (auto _ : s) {
        int32_t len;
        up(in.data(), kElements / 6, out.data(), &len, 6, &phase);
        benchmark::ClobberMemory();
      }
      s.SetItemsProcessed(static_cast<int64_t>(s.iterations()) * (kElements / 6) * 6);
    });
  }
}

// Keeps each run's rate so the ratios can be printed after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // SetBytesProcessed and SetItemsProcessed publish their rates under these names. The memory
      // runs set the first and the conversions the second, and each ratio stays within one kind.
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

void PrintRatios(const std::map<std::string, double>& rates) {
  // A run that was filtered out has no entry and counts as 0; the tests before the divisions below
  // then print 0.00x.
  auto rate = [&](const std::string& key) {
    auto it = rates.find(key);
    return it == rates.end() ? 0.0 : it->second;
  };
  std::printf("\nRatios to the C library (goal >= 0.9):\n%-8s %-10s %10s %10s %10s\n", "kernel", "build", "4 KB",
              "256 KB", "16 MB");
  for (const char* kernel : {"copy", "copy+4", "move", "zero"}) {
    for (const char* build : {"sig_sse2", "sig_sse3", "sig_ssse3"}) {
      std::printf("%-8s %-10s", kernel, build);
      for (int64_t size : kSizes) {
        std::string arg = "/" + std::to_string(size);
        double libc = rate(std::string(kernel) + "/libc" + arg);
        double ours = rate(std::string(kernel) + "/" + build + arg);
        // Rates are divided, not times, so larger is better: 9 GB/s against 10 GB/s prints 0.90x.
        std::printf(" %9.2fx", libc > 0 ? ours / libc : 0.0);
      }
      std::printf("\n");
    }
  }
  std::printf("\nRatios to the generic build, %d elements (goal >= 4):\n%-20s %10s %10s %10s\n", kElements,
              "conversion", "sse2", "sse3", "ssse3");
  // These names must match those given in Register, or the lookup finds nothing and the row shows
  // 0.00x.
  for (const char* conv : {"FloatToDouble", "DoubleToFloat", "ShortToFloat", "FloatToShortScaled", "UpsampleShort6"}) {
    double generic = rate(std::string(conv) + "/sig_generic");
    std::printf("%-20s", conv);
    for (const char* build : {"sig_sse2", "sig_sse3", "sig_ssse3"})
      std::printf(" %9.2fx", generic > 0 ? rate(std::string(conv) + "/" + build) / generic : 0.0);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Register();
  RatioReporter reporter;
  // The reporter's map is filled during this call, so registration has to come before it and the
  // ratios after it.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter.rates);
  return 0;
}
