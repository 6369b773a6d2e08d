// Throughput of the conversion kernel block of builds 1 to 5 against the plain loop that a
// caller would write, compiled here with the same flags, at 4 KB and 256 KB of source. The
// narrowing members run truncating and unscaled, where the plain loop needs no library call.
// After the runs a table of ratios is printed as bench/goals.tsv states them: kernel time / plain
// loop time, against the goal of at most 0.25 (4x) for the members whose elements are 16 bits or
// narrower and 0.5 (2x) for the 32-bit ones.
#include "siglib/core/SigConvert.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// ---- The plain loops --------------------------------------------------------------------------

template <class In, class Out>
__attribute__((noinline)) void PlainWiden(const In* s, Out* d, int32_t n) {
  for (int32_t i = 0; i < n; ++i) d[i] = static_cast<Out>(s[i]);
}

// Truncation with NaN to 0 and saturation, the clamps before the conversion.
template <class In, class Out>
__attribute__((noinline)) void PlainNarrow(const In* s, Out* d, int32_t n) {
  const In lo = static_cast<In>(sizeof(Out) == 4 ? -2147483648.0 : static_cast<double>(std::numeric_limits<Out>::min()));
  // For float and int32_t this bound rounds up to 2147483648, so the >= test below catches the
  // first value that int32_t cannot hold.
  const In hi = static_cast<In>(sizeof(Out) == 4 ? 2147483647.0 : static_cast<double>(std::numeric_limits<Out>::max()));
  for (int32_t i = 0; i < n; ++i) {
    const In x = s[i];
    Out r;
    // NaN fails both comparisons below, so without this test it would reach the integer cast,
    // which is undefined for it.
    if (x != x) {
      r = 0;
    } else if (x >= hi) {
      r = std::numeric_limits<Out>::max();
    } else if (x <= lo) {
      r = std::numeric_limits<Out>::min();
    } else {
      // x is strictly between the bounds here, so the int32_t cast is defined and its result fits
      // Out: for int8_t, 126.9 gives 126 and -127.5 gives -127.
      r = static_cast<Out>(static_cast<int32_t>(x));
    }
    d[i] = r;
  }
}

inline uint32_t BitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
inline float FloatOf(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// Moves the magnitude bits to their float positions and puts the sign back last. A normal half
// then needs just its exponent bias changed from 15 to 127, the added 112 << 23: 0x3C00 shifts to
// 0x07800000 and becomes 0x3F800000, 1.0.
inline float HalfToFloatScalar(uint16_t h) {
  uint32_t o = (h & 0x7FFFu) << 13;
  const uint32_t exponent = o & 0x0F800000u;
  o += 0x38000000u;
  // Infinity and NaN take the bias step a second time, 31 + 112 + 112 = 255, so the exponent is
  // all ones in the float too.
  if (exponent == 0x0F800000u) {
    o += 0x38000000u;
  } else if (exponent == 0) {
    // Zero and subnormals have no implicit leading one. Exponent 113 reads them as 2^-14 * (1 +
    // m/1024), and subtracting 2^-14 leaves m * 2^-24, normalized by the float unit.
    o += 0x00800000u;
    o = BitsOf(FloatOf(o) - FloatOf(0x38800000u));
  }
  return FloatOf(o | (h & 0x8000u) << 16);
}

__attribute__((noinline)) void PlainHalfToFloat(const uint16_t* s, float* d, int32_t n) {
  for (int32_t i = 0; i < n; ++i) d[i] = HalfToFloatScalar(s[i]);
}

__attribute__((noinline)) void PlainFloatToHalf(const float* s, uint16_t* d, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    uint32_t f = BitsOf(s[i]);
    const uint32_t sign = f & 0x80000000u;
    f ^= sign;
    uint16_t h;
    // From 65536 up the result is infinity, or one fixed NaN whatever the payload. Values from
    // 65520 to just under 65536 take the last branch, where rounding carries them into 0x7C00,
    // infinity as well.
    if (f >= 0x47800000u) {
      h = f > 0x7F800000u ? 0x7E00 : 0x7C00;
    } else if (f < 0x38800000u) {
      // Below 2^-14 the half is subnormal or zero. Floats in [0.5, 1) have a step of 2^-24, the
      // same as subnormal halves, so adding 0.5 rounds to that step and leaves the half's bits at
      // the bottom: 2^-24 gives 0x3F000001, hence 1.
      h = static_cast<uint16_t>(BitsOf(FloatOf(f) + 0.5f) - 0x3F000000u);
    } else {
      // Adding 0xC8000000 subtracts 112 << 23 modulo 2^32; 0x0FFF plus the lowest kept bit rounds
      // to nearest, ties to even. 1.0 gives 0x07800FFF, then 0x3C00.
      h = static_cast<uint16_t>((f + 0xC8000FFFu + ((f >> 13) & 1)) >> 13);
    }
    d[i] = static_cast<uint16_t>(h | sign >> 16);
  }
}

__attribute__((noinline)) void PlainShortToHalf(const int16_t* s, uint16_t* d, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const float f = s[i];
    uint32_t a = BitsOf(f) & 0x7FFFFFFFu;
    a += 0x0FFF + ((a >> 13) & 1);
    // Nonzero magnitudes lie between 1 and 32768, all normal halves, so just zero needs its own
    // case, where the subtraction would wrap. 2049 is a tie and rounds to the even 2048, 0x6800.
    const uint32_t mag = a < 0x38000000u ? 0 : (a - 0x38000000u) >> 13;
    d[i] = static_cast<uint16_t>(mag | (s[i] < 0 ? 0x8000u : 0u));
  }
}

__attribute__((noinline)) void PlainHalfToShort(const uint16_t* s, int16_t* d, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t h = s[i];
    int16_t r;
    // Only NaN has a magnitude above 0x7C00; infinity passes on and is saturated by the clamps.
    if ((h & 0x7FFF) > 0x7C00) {
      r = 0;
    } else {
      const float v = HalfToFloatScalar(h);
      r = v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : static_cast<int16_t>(static_cast<int32_t>(v));
    }
    d[i] = r;
  }
}

// ---- The runs ---------------------------------------------------------------------------------

// 64-byte aligned source and destination blocks, half a page apart in their page offsets.
struct Buffers {
  // The 8192 spare bytes cover at most 63 of alignment, 4095 of rounding up the source size and
  // 2048 of offset. src and dst point into raw, so it must not be resized.
  explicit Buffers(size_t srcBytes, size_t dstBytes) : raw(srcBytes + dstBytes + 8192) {
    uintptr_t base = (reinterpret_cast<uintptr_t>(raw.data()) + 63) & ~uintptr_t(63);
    src = reinterpret_cast<uint8_t*>(base);
    dst = src + ((srcBytes + 4095) & ~size_t(4095)) + 2048;
  }
  std::vector<uint8_t> raw;
  uint8_t* src;
  uint8_t* dst;
};

// Typical data of each source type: integers over their range, floats a little past the
// target's range with fractions, halves finite.
template <class T>
void Fill(T* p, int32_t n, double range) {
  uint32_t seed = 12345;
  for (int32_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    if constexpr (std::is_floating_point<T>::value) {
      // The quotient is in [0, 1), so the result is in [-1.1, 1.1) times range: 128 gives about
      // -140.8 to 140.8, past both clamps of int8_t.
      p[i] = static_cast<T>((static_cast<double>(seed >> 8) / 16777216.0 * 2.2 - 1.1) * range);
    } else if constexpr (std::is_same<T, uint16_t>::value) {
      // The remainder is at most 0x7BFF, the largest finite half. The branch goes by type, so
      // UShortToFloat gets these patterns too.
      p[i] = static_cast<uint16_t>(((seed >> 9) % 0x7C00) | ((seed >> 3) & 0x8000));  // finite halves
    } else {
      p[i] = static_cast<T>(seed >> 7);
    }
  }
}

template <class In, class Out, class Fn>
void Run(benchmark::State& state, Fn fn, double range) {
  // The argument is source bytes, so the count depends on In: 4096 bytes are 1024 int32_t, which
  // widen to 8192 bytes of double.
  const int32_t n = static_cast<int32_t>(state.range(0) / sizeof(In));
  Buffers b(n * sizeof(In), n * sizeof(Out));
  In* in = reinterpret_cast<In*>(b.src);
  Out* out = reinterpret_cast<Out*>(b.dst);
  Fill(in, n, range);
  for (auto _ : state) {
    fn(in, out, n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

const std::vector<int64_t> kSizes = {4 << 10, 256 << 10};
// The order must match the braces of EVERY_BUILD and EVERY_BUILD_NARROW, since Register pairs
// names with functions by index.
const char* const kBuilds[] = {"sig_sse2", "sig_sse3", "sig_ssse3"};

std::vector<std::string> gMembers;

// Arg appends the size, giving names such as convert/ShortToFloat/sig_sse2/4096, which PrintRatios
// rebuilds to look up the times. The lambdas capture by value because they run after this function
// has returned.
template <class In, class Out>
void Register(const char* member, double range, void (*plain)(const In*, Out*, int32_t),
              std::vector<void (*)(const In*, Out*, int32_t)> builds) {
  gMembers.push_back(member);
  for (int64_t size : kSizes) {
    benchmark::RegisterBenchmark((std::string("convert/") + member + "/plain").c_str(), [=](benchmark::State& s) {
      Run<In, Out>(s, plain, range);
    })->Arg(size);
    for (size_t k = 0; k < builds.size(); ++k) {
      auto fn = builds[k];
      benchmark::RegisterBenchmark((std::string("convert/") + member + "/" + kBuilds[k]).c_str(),
                                   [=](benchmark::State& s) { Run<In, Out>(s, fn, range); })
          ->Arg(size);
    }
  }
}

// The narrowing members and the half members with their further arguments fixed.
#define NARROW(ns, name, In, Out) \
  [](const In* s, Out* d, int32_t n) { ns::name(s, d, n, 0, 0); }
#define EVERY_BUILD_NARROW(name, In, Out) \
  {NARROW(sig_sse2, name, In, Out), NARROW(sig_sse3, name, In, Out), NARROW(sig_ssse3, name, In, Out)}
#define EVERY_BUILD(name) {&sig_sse2::name, &sig_sse3::name, &sig_ssse3::name}

void RegisterAll() {
  // Fill uses the range for floating-point sources alone, so the others pass 0.
  Register<int8_t, float>("SCharToFloat", 0, &PlainWiden<int8_t, float>, EVERY_BUILD(ConvertSCharToFloat));
  Register<uint8_t, float>("UCharToFloat", 0, &PlainWiden<uint8_t, float>, EVERY_BUILD(ConvertUCharToFloat));
  Register<int16_t, float>("ShortToFloat", 0, &PlainWiden<int16_t, float>, EVERY_BUILD(ConvertShortToFloatKernel));
  Register<uint16_t, float>("UShortToFloat", 0, &PlainWiden<uint16_t, float>, EVERY_BUILD(ConvertUShortToFloat));
  Register<int32_t, double>("IntToDouble", 0, &PlainWiden<int32_t, double>, EVERY_BUILD(ConvertIntToDouble));
  Register<int32_t, float>("IntToFloat", 0, &PlainWiden<int32_t, float>, EVERY_BUILD(ConvertIntToFloat));
  Register<float, int8_t>("FloatToSChar", 128, &PlainNarrow<float, int8_t>, EVERY_BUILD_NARROW(ConvertFloatToSChar, float, int8_t));
  Register<float, uint8_t>("FloatToUChar", 256, &PlainNarrow<float, uint8_t>, EVERY_BUILD_NARROW(ConvertFloatToUChar, float, uint8_t));
  Register<float, int16_t>("FloatToShort", 32768, &PlainNarrow<float, int16_t>, EVERY_BUILD_NARROW(ConvertFloatToShort, float, int16_t));
  Register<float, uint16_t>("FloatToUShort", 65536, &PlainNarrow<float, uint16_t>, EVERY_BUILD_NARROW(ConvertFloatToUShort, float, uint16_t));
  Register<double, int32_t>("DoubleToInt", 2147483648.0, &PlainNarrow<double, int32_t>, EVERY_BUILD_NARROW(ConvertDoubleToInt, double, int32_t));
  Register<float, int32_t>("FloatToInt", 2147483648.0, &PlainNarrow<float, int32_t>, EVERY_BUILD_NARROW(ConvertFloatToInt, float, int32_t));
  Register<int16_t, uint16_t>("ShortToHalf", 0, &PlainShortToHalf,
                              {[](const int16_t* s, uint16_t* d, int32_t n) { sig_sse2::ConvertShortToHalf(s, d, n, 1); },
                               [](const int16_t* s, uint16_t* d, int32_t n) { sig_sse3::ConvertShortToHalf(s, d, n, 1); },
                               [](const int16_t* s, uint16_t* d, int32_t n) { sig_ssse3::ConvertShortToHalf(s, d, n, 1); }});
  Register<uint16_t, int16_t>("HalfToShort", 0, &PlainHalfToShort, EVERY_BUILD_NARROW(ConvertHalfToShort, uint16_t, int16_t));
  Register<uint16_t, float>("HalfToFloat", 0, &PlainHalfToFloat, EVERY_BUILD(ConvertHalfToFloat));
  // Within the half range, as half data are; a step with a value beyond it takes the full route.
  Register<float, uint16_t>("FloatToHalf", 50000, &PlainFloatToHalf,
                            {[](const float* s, uint16_t* d, int32_t n) { sig_sse2::ConvertFloatToHalf(s, d, n, 1); },
                             [](const float* s, uint16_t* d, int32_t n) { sig_sse3::ConvertFloatToHalf(s, d, n, 1); },
                             [](const float* s, uint16_t* d, int32_t n) { sig_ssse3::ConvertFloatToHalf(s, d, n, 1); }});
}

// Keeps each run's real time so the ratios can be printed after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Run is the reporter's record type here, not the template above. A repeated run replaces the
    // earlier time under its name.
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// A member not listed here is shown with the 0.25 goal, so a new 32-bit one has to be added.
bool Wide(const std::string& member) {
  return member == "IntToDouble" || member == "IntToFloat" || member == "DoubleToInt" || member == "FloatToInt";
}

void PrintRatios(const std::map<std::string, double>& times) {
  auto time = [&](const std::string& key) {
    auto it = times.find(key);
    return it == times.end() ? 0.0 : it->second;
  };
  std::printf("\nKernel time / plain loop time (goals in bench/goals.tsv):\n%-14s %6s", "member", "goal");
  // build + 4 skips the sig_ prefix. Size is the outer loop and build the inner one, as in the
  // value loops below, which keeps the columns under their headings.
  for (int64_t size : kSizes)
    for (const char* build : kBuilds) std::printf(" %6s/%-4s", build + 4, size == (4 << 10) ? "4K" : "256K");
  std::printf("\n");
  for (const std::string& m : gMembers) {
    std::printf("%-14s %6s", m.c_str(), Wide(m) ? "<=0.5" : "<=0.25");
    for (int64_t size : kSizes) {
      const std::string arg = "/" + std::to_string(size);
      const double plain = time("convert/" + m + "/plain" + arg);
      for (const char* build : kBuilds) {
        const double ours = time("convert/" + m + "/" + build + arg);
        // Times are divided, so smaller is better: 25 against 100 prints 0.250. A run left out by
        // a command-line filter has no entry and prints 0.000.
        std::printf(" %11.3f", plain > 0 ? ours / plain : 0.0);
      }
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter.times);
  return 0;
}
