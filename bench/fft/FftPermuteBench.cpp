// The bit reversal of complex doubles that builds 1 to 5 run before their passes (FftBitReverseCopy,
// FftBitReverseInPlace) at orders 10 to 18, beside the generic build's swap-pair reversal and a
// plain loop through a table of reversed indices, in one run, each order's cases side by side.
#include <benchmark/benchmark.h>
#include <cpuid.h>

#include <string>
#include <vector>

#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftSimd.h"

namespace {

// Compares several ways of reordering complex doubles into bit-reversed order, both from one array
// to another and within one array. Each build is a row of function pointers, so two benchmark
// functions serve them all, and main registers only the rows whose instructions the processor
// supports. Tables and arrays are prepared before the timed loops, which leaves just the
// reordering to be measured.
const int kOrders[] = {10, 13, 15, 16, 17, 18};

// The untyped pointers give every build the same signature. The generic functions take double
// pointers, so captureless lambdas, which convert to plain function pointers, do the casts for
// them.
struct Build {
  const char* name;
  unsigned cpuidBit;  // CPUID leaf 1, ECX; 32 for none
  void* (*buildTable)(int, int32_t*);
  void (*copy)(const void*, void*, int, const int32_t*);
  void (*inPlace)(void*, int, const int32_t*);
};
const Build kBuilds[] = {
    {"generic", 32, &sig_generic::FftBuildBitReverseTable,
     [](const void* src, void* dst, int n, const int32_t* table) {
       sig_generic::FftBitReverseCopy(static_cast<const double*>(src), static_cast<double*>(dst), n, table);
     },
     [](void* data, int n, const int32_t* table) {
       sig_generic::FftBitReverseInPlace(static_cast<double*>(data), n, table);
     }},
    {"sse2", 32, &sig_sse2::FftBuildBitReverseTable, &sig_sse2::FftBitReverseCopy, &sig_sse2::FftBitReverseInPlace},
    {"sse3", 0, &sig_sse3::FftBuildBitReverseTable, &sig_sse3::FftBitReverseCopy, &sig_sse3::FftBitReverseInPlace},
    {"ssse3", 9, &sig_ssse3::FftBuildBitReverseTable, &sig_ssse3::FftBitReverseCopy,
     &sig_ssse3::FftBitReverseInPlace},
};

// For bit 9 this shifts ECX right by 9 and tests the lowest bit. The value 32 is handled first,
// since shifting a 32-bit number by 32 is undefined. If the leaf is not available the build counts
// as unsupported.
bool Runs(const Build& b) {
  unsigned a, bx, c, d;
  return b.cpuidBit == 32 || (__get_cpuid(1, &a, &bx, &c, &d) && (c >> b.cpuidBit & 1));
}

struct Arrays {
  std::vector<double> src, dst;
  std::vector<int32_t> table;
  // f is the order, and a complex value takes two doubles: order 10 gives 2048 doubles and a table
  // of 257 entries.
  explicit Arrays(int f) : src(2 << f), dst(2 << f), table((1 << f) / 4 + 1) {
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<double>(i);
  }
};

void Copy(benchmark::State& s, const Build* b) {
  const int f = static_cast<int>(s.range(0));
  Arrays a(f);
  b->buildTable(f, a.table.data());
  for (auto _ : s) {
    b->copy(a.src.data(), a.dst.data(), 1 << f, a.table.data());
    benchmark::DoNotOptimize(a.dst.data());
  }
}

void InPlace(benchmark::State& s, const Build* b) {
  const int f = static_cast<int>(s.range(0));
  Arrays a(f);
  b->buildTable(f, a.table.data());
  for (auto _ : s) {
    // Bit reversal undoes itself, so the data switches between two orders from one iteration to
    // the next, and the amount of work stays the same.
    b->inPlace(a.src.data(), 1 << f, a.table.data());
    benchmark::DoNotOptimize(a.src.data());
  }
}

// dst[i] = src[rev(i)] through a table of n reversed indices.
void IndexedCopy(benchmark::State& s) {
  const int f = static_cast<int>(s.range(0)), n = 1 << f;
  Arrays a(f);
  std::vector<int32_t> rev(n);
  // Derives each index from the one for i / 2, so entries must be filled in ascending order; entry
  // 0 is already zero. With f = 3 and i = 6, rev[3] is 6, which halves to 3, and the low bit adds
  // nothing: 110 becomes 011.
  for (int i = 1; i < n; ++i) rev[i] = (rev[i >> 1] >> 1) | ((i & 1) << (f - 1));
  for (auto _ : s) {
    for (int i = 0; i < n; ++i) {
      // The real and imaginary parts move together as neighbours.
      a.dst[2 * i] = a.src[2 * rev[i]];
      a.dst[2 * i + 1] = a.src[2 * rev[i] + 1];
    }
    benchmark::DoNotOptimize(a.dst.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int o : kOrders) {
    for (const Build& b : kBuilds) {
      if (!Runs(b)) continue;
      // The address stays valid until the benchmarks run because b refers to an element of the
      // static array, not to a copy.
      benchmark::RegisterBenchmark((std::string("Copy/") + b.name).c_str(), Copy, &b)->Arg(o);
      benchmark::RegisterBenchmark((std::string("InPlace/") + b.name).c_str(), InPlace, &b)->Arg(o);
    }
    benchmark::RegisterBenchmark("Copy/indexed", IndexedCopy)->Arg(o);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
