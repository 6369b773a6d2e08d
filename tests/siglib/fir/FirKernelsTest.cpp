// The kernels of builds 1 to 5 at every count around their blocks, for every alignment they take,
// in buffers that end where their allocation ends (so the address sanitizer sees any overrun),
// against long-double sums; the orders of addition that the edge cases pin; the single-sample
// kernels continuing a block-filtered stream; the tone recurrence at every alignment.
#include "siglib/fir/FirStateLayout.h"
#include "tests/siglib/core/SigTestSupport.h"
#include "tests/siglib/fir/FirTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using sigtest::PlacedBuffer;

// One build's kernels as function pointers, so that each TEST_P body runs unchanged on whichever
// build GetParam() returns. The table is filled by position from KERNEL_BUILD, so the fields must
// keep the macro's order. interpolate and resample share one signature, as do their double forms,
// and swapping two such fields would still compile and quietly test the wrong kernel.
struct KernelBuild {
  const char* name;
  // Taps, source, destination, output count, tap count, then the tap layout: the tests below pass
  // 0 with paired taps and 1 with the two rows of a state's taps region.
  void (*dot)(const double*, const double*, double*, int, int, int);
  void (*tail)(const double*, const float*, double*, int, int);
  // The sample kernels return 0 in these tests, store the new input in the state's delay line and
  // step its index. A test that wants both precisions on the same history must therefore put the
  // line and the index back between the calls.
  int (*sample)(FirState*, float, float*);
  int (*sampleDouble)(FirState*, double, double*);
  // The polyphase kernels return the source position after their last output, which the tests
  // compare as well as the samples.
  int (*interpolate)(const double*, const float*, float*, int, const int*, const int*, int, int);
  int (*decimate)(const double*, const float*, float*, int, int, int, int);
  int (*resample)(const double*, const float*, float*, int, const int*, const int*, int, int);
  int (*interpolateDouble)(const double*, const double*, double*, int, const int*, const int*, int, int);
  int (*decimateDouble)(const double*, const double*, double*, int, int, int, int);
  int (*resampleDouble)(const double*, const double*, double*, int, const int*, const int*, int, int);
  int (*resampleComplex)(const double*, const float*, float*, int, const int*, int, int, int, int);
  int (*resampleComplexDouble)(const double*, const double*, double*, int, const int*, int, int, int, int);
  void (*toneRecurrence)(double*, int, double);
  SigStatus (*stateCreate)(FirState**, const double*, int, const float*);
  SigStatus (*filterInPlace)(float*, int, FirState*);
};
// GoogleTest finds this overload by argument-dependent lookup and prints the build's name in
// failure messages; without it the struct of pointers would show as raw bytes.
void PrintTo(const KernelBuild& b, std::ostream* os) { *os << b.name; }

// The namespace argument does double duty: stringized it becomes the name, and as a qualifier it
// picks that build's copy of each function.
#define KERNEL_BUILD(ns)                                                                          \
  KernelBuild {                                                                                    \
#ns, &ns::FirDotKernel, &ns::FirTailKernel, &ns::FirSampleKernel, &ns::FirSampleDoubleKernel,      \
        &ns::FirInterpolateKernel, &ns::FirDecimateKernel, &ns::FirResampleKernel,                 \
        &ns::FirInterpolateDoubleKernel, &ns::FirDecimateDoubleKernel, &ns::FirResampleDoubleKernel, \
        &ns::FirResampleComplexKernel, &ns::FirResampleComplexDoubleKernel,                        \
        &ns::ToneRecurrenceKernel, &ns::FirStateCreate, &ns::FirFilterInPlace                      \
  }
const KernelBuild kBuilds[] = {KERNEL_BUILD(sig_sse2), KERNEL_BUILD(sig_sse3), KERNEL_BUILD(sig_ssse3)};

class FirKernels : public testing::TestWithParam<KernelBuild> {};

// Taps h and their paired form, 16-byte aligned.
struct Taps {
  // h keeps the taps in natural order for the reference sums; paired holds each tap twice in a
  // row, 16 bytes a tap, for the kernels. The two must stay equal, or Expect would judge a kernel
  // against other taps than it was given.
  std::vector<double> h;
  PlacedBuffer paired;
  explicit Taps(int L, uint32_t seed) : h(L), paired(0, 16 * L) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < L; ++k) h[k] = u(rng);
    for (int k = 0; k < L; ++k) paired.as<double>()[2 * k] = paired.as<double>()[2 * k + 1] = h[k];
  }
  const double* p() const { return paired.as<double>(); }
  // Writes both copies, so the reference and the kernel still agree. With all taps at 1.0 each
  // product is the sample itself, which leaves the additions as the only place where rounding can
  // differ.
  void SetAll(double v) {
    for (size_t k = 0; k < h.size(); ++k) h[k] = paired.as<double>()[2 * k] = paired.as<double>()[2 * k + 1] = v;
  }
};

// dst[i] = sum over k of h[k] * src[i + L - 1 - k] and the sum of the magnitudes.
template <typename Sample>
void Expect(const std::vector<double>& h, const Sample* src, const double* dst, int count) {
  const int L = static_cast<int>(h.size());
  for (int i = 0; i < count; ++i) {
    long double s = 0, m = 0;
    for (int k = 0; k < L; ++k) {
      // The window runs oldest to newest, so tap 0 meets its last sample. With L = 3, output 0 is
      // h[0]*src[2] + h[1]*src[1] + h[2]*src[0], and count outputs read count + L - 1 samples.
      const long double p = static_cast<long double>(h[k]) * src[i + L - 1 - k];
      s += p;
      m += std::fabs(p);
    }
    // The bound grows with the tap count and the sum of magnitudes, so it admits any order of
    // adding the L products; the exact grouping is pinned separately in
    // OrdersOfAdditionAtTheEdges. A failed ASSERT here returns from this helper alone, and the
    // calling loop carries on.
    ASSERT_NEAR(dst[i], static_cast<double>(s), 4e-16 * L * static_cast<double>(m)) << "output " << i;
  }
}

const int kTapCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 32, 33};

TEST_P(FirKernels, DotAtEveryCountAndAlignment) {
  const KernelBuild& b = GetParam();
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int L : kTapCounts) {
    const Taps taps(L, L);
    for (int count = 1; count <= 40; ++count) {
      // Source and destination on a 16-byte boundary, 8 bytes past one, and off the 8-byte grid.
      for (size_t srcAt : {0, 8, 4}) {
        for (size_t dstAt : {0, 8, 4}) {
          SCOPED_TRACE(testing::Message() << "L " << L << " count " << count << " src " << srcAt << " dst " << dstAt);
          // Both sizes are exact: 40 outputs of 33 taps get 72 source doubles and 40 destination
          // doubles. A kernel that loads or stores one element too many therefore crosses the end
          // of the allocation.
          PlacedBuffer src(srcAt, 8 * (count + L - 1)), dst(dstAt, 8 * count);
          for (int i = 0; i < count + L - 1; ++i) src.as<double>()[i] = u(rng);
          b.dot(taps.p(), src.as<double>(), dst.as<double>(), count, L, 0);
          Expect(taps.h, src.as<double>(), dst.as<double>(), count);
        }
      }
    }
  }
}

TEST(FirKernelsSsse3, TwoRowPathAtEveryCountAlignmentAndSegment) {
  // The rows are the taps region of a state of builds 3 to 5; 65, 66, 131 and 132 taps are the
  // edges of one, two and three segments of 33 pairs.
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int L : {1, 2, 3, 4, 5, 8, 9, 64, 65, 66, 131, 132}) {
    const std::vector<double> h = firtest::RandomTaps(L, L);
    FirState* raw = nullptr;
    // The rows come from the state's own constructor, not from a hand-made copy, so the kernel is
    // tried on the layout it meets in use. For 3 taps each row has 4 entries: row A is h2 h1 h0 0
    // and row B is 0 h2 h1 h0.
    ASSERT_EQ(sig_ssse3::FirStateCreate(&raw, h.data(), L, nullptr), SigOk);
    firtest::StatePtr s(raw);
    for (int count : {1, 7, 8, 9, 11, 12, 13, 16, 21, 40}) {
      for (size_t srcAt : {0, 8, 4}) {
        SCOPED_TRACE(testing::Message() << "L " << L << " count " << count << " src " << srcAt);
        PlacedBuffer src(srcAt, 8 * (count + L - 1)), dst(8, 8 * count);
        for (int i = 0; i < count + L - 1; ++i) src.as<double>()[i] = u(rng);
        sig_ssse3::FirDotKernel(s->taps, src.as<double>(), dst.as<double>(), count, L, 1);
        Expect(h, src.as<double>(), dst.as<double>(), count);
      }
    }
  }
  // A grouped output multiplies the sample before its window by row B's leading zero: a NaN
  // there makes it NaN, where the paired path keeps it finite.
  const std::vector<double> h = {0.5, 0.25, 0.125};
  FirState* raw = nullptr;
  ASSERT_EQ(sig_ssse3::FirStateCreate(&raw, h.data(), 3, nullptr), SigOk);
  firtest::StatePtr s(raw);
  PlacedBuffer src(0, 8 * 14), dst(0, 8 * 12);
  for (int i = 0; i < 14; ++i) src.as<double>()[i] = 1.0;
  // Output 1's own window is samples 1 to 3, all ones, but row B starts one sample earlier, on
  // this NaN. Its zero tap does not hide it, since 0 times NaN is NaN.
  src.as<double>()[0] = std::nan("");
  sig_ssse3::FirDotKernel(s->taps, src.as<double>(), dst.as<double>(), 12, 3, 1);
  EXPECT_TRUE(std::isnan(dst.as<double>()[1]));
  sig_ssse3::FirDotKernel(s->pairedTaps, src.as<double>(), dst.as<double>(), 12, 3, 0);
  // The paired path reads just the three samples of the window: 0.5 + 0.25 + 0.125 is 0.875, exact
  // in binary, so plain equality is valid.
  EXPECT_EQ(dst.as<double>()[1], 0.875);
}

// Complex taps c_k and their records (c, c, -d, d), 16-byte aligned.
struct ComplexTaps {
  std::vector<std::complex<long double>> c;
  PlacedBuffer records;
  ComplexTaps(int L, uint32_t seed) : c(L), records(0, sizeof(FirComplexTap) * L) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < L; ++k) {
      const double re = u(rng), im = u(rng);
      c[k] = {re, im};
      // This order lets two lane-wise products form a complex one: (c, c) times (xr, xi) plus (-d,
      // d) times (xi, xr). For the tap 2+3i and the sample 1+4i that is (2, 8) + (-12, 3) = (-10,
      // 11), which is the product -10+11i.
      records.as<FirComplexTap>()[k] = {re, re, -im, im};
    }
  }
  const FirComplexTap* r() const { return records.as<FirComplexTap>(); }
};

template <typename Sample>
void ExpectComplex(const ComplexTaps& taps, const Sample* src, const double* dst, int count) {
  const int L = static_cast<int>(taps.c.size());
  for (int i = 0; i < count; ++i) {
    std::complex<long double> s = 0;
    long double m = 0;
    for (int k = 0; k < L; ++k) {
      const int at = i + L - 1 - k;
      s += std::complex<long double>(src[2 * at], src[2 * at + 1]) * taps.c[k];
      // Sums the sample magnitudes without the taps. This bounds the products because ComplexTaps
      // draws both parts of a tap between -1 and 1; larger taps would need their own magnitudes in
      // here.
      m += std::abs(src[2 * at]) + std::abs(src[2 * at + 1]);
    }
    ASSERT_NEAR(dst[2 * i], static_cast<double>(s.real()), 1e-15 * L * static_cast<double>(m)) << "output " << i;
    ASSERT_NEAR(dst[2 * i + 1], static_cast<double>(s.imag()), 1e-15 * L * static_cast<double>(m)) << "output " << i;
  }
}

TEST(FirKernelsSse2, ComplexTailsAtEveryCountAndAlignment) {
  // The float kernel writes a 16-byte aligned destination; the double kernel takes any alignment
  // of source and destination.
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int L : {1, 2, 3, 4, 5, 6, 9}) {
    const ComplexTaps taps(L, L);
    for (int count = 1; count <= 13; ++count) {
      for (size_t srcAt : {0, 4, 8, 12}) {
        for (size_t dstAt : {0, 4, 8, 12}) {
          SCOPED_TRACE(testing::Message() << "L " << L << " count " << count << " src " << srcAt << " dst " << dstAt);
          const int n = 2 * (count + L - 1);
          PlacedBuffer sf(srcAt, 4 * n), sd(srcAt, 8 * n), dst(dstAt, 16 * count);
          // The float is assigned first and then widened, so both buffers hold identical values
          // and the two kernels can be held to the same reference. n counts scalars, two for each
          // complex sample.
          for (int i = 0; i < n; ++i) sd.as<double>()[i] = sf.as<float>()[i] = u(rng);
          if (dstAt == 0) {
            sig_sse2::FirTailComplexKernel(taps.r(), sf.as<float>(), dst.as<double>(), count, L);
            ExpectComplex(taps, sf.as<float>(), dst.as<double>(), count);
          }
          sig_sse2::FirTailComplexDoubleKernel(taps.r(), sd.as<double>(), dst.as<double>(), count, L);
          ExpectComplex(taps, sd.as<double>(), dst.as<double>(), count);
        }
      }
    }
  }
}

TEST(FirKernelsSse2, ComplexSamplesThroughADoubledDelayLine) {
  std::mt19937 rng(14);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int L : {1, 2, 3, 5, 8, 11}) {
    SCOPED_TRACE(L);
    const ComplexTaps taps(L, 50 + L);
    // A state laid out for complex data: 2L complex entries of history, the records in the word
    // that holds a real state's paired taps.
    std::vector<double> line(4 * L, 0.0);
    // Value initialisation starts the delay index at 0 and leaves the fields not set below zero or
    // null. The line, the records and the tap count are all that these two kernels are given to
    // work with.
    FirState s{};
    s.tapCount = L;
    s.delayLine = line.data();
    // The field is a pointer to plain doubles, so the records are passed as four doubles a tap.
    // The cast drops const merely to fit the field's type.
    s.pairedTaps = const_cast<double*>(reinterpret_cast<const double*>(taps.r()));
    // More than three times the line's length, so the index wraps several times and windows that
    // start at each position of the line get tested.
    std::vector<std::complex<float>> x(3 * L + 7);
    for (auto& v : x) v = {u(rng), u(rng)};
    for (size_t t = 0; t < x.size(); ++t) {
      float y[2];
      double yd[2];
      const int index = s.delayIndex;
      // The first kernel call changes both the line and the index, so both are saved and put back
      // to show the float kernel the same history. Assigning a vector of equal size reuses its
      // storage, which keeps s.delayLine pointing at live data.
      const std::vector<double> saved = line;
      ASSERT_EQ(sig_sse2::FirSampleComplexDoubleKernel(&s, x[t].real(), x[t].imag(), yd), 0);
      s.delayIndex = index;
      line = saved;
      ASSERT_EQ(sig_sse2::FirSampleComplexKernel(&s, x[t].real(), x[t].imag(), y), 0);
      // Equality is exact: the float kernel has to add up in double, in the same order as the
      // double kernel, and round once at the end.
      EXPECT_EQ(y[0], static_cast<float>(yd[0]));
      EXPECT_EQ(y[1], static_cast<float>(yd[1]));
      std::complex<long double> want = 0;
      // The line starts as zeros, so before L samples have gone in the missing history adds
      // nothing; the bound k <= t leaves those terms out.
      for (int k = 0; k < L && k <= static_cast<int>(t); ++k) {
        want += std::complex<long double>(x[t - k].real(), x[t - k].imag()) * taps.c[k];
      }
      ASSERT_NEAR(yd[0], static_cast<double>(want.real()), 1e-14) << t;
      ASSERT_NEAR(yd[1], static_cast<double>(want.imag()), 1e-14) << t;
      // The index counts samples modulo L. With L = 3 it reads 1, 2, 0, 1 after the first four
      // samples.
      ASSERT_EQ(s.delayIndex, static_cast<int>((t + 1) % L));
    }
  }
}

TEST_P(FirKernels, TailAtEveryCountAndSourceAlignment) {
  const KernelBuild& b = GetParam();
  std::mt19937 rng(10);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int L : kTapCounts) {
    const Taps taps(L, 100 + L);
    for (int count = 1; count <= 40; ++count) {
      for (size_t srcAt : {0, 4, 8, 12}) {
        SCOPED_TRACE(testing::Message() << "L " << L << " count " << count << " src " << srcAt);
        // The source takes all four positions a float can have within 16 bytes, while the
        // destination stays on a 16-byte boundary throughout.
        PlacedBuffer src(srcAt, 4 * (count + L - 1)), dst(0, 8 * count);
        for (int i = 0; i < count + L - 1; ++i) src.as<float>()[i] = u(rng);
        b.tail(taps.p(), src.as<float>(), dst.as<double>(), count, L);
        Expect(taps.h, src.as<float>(), dst.as<double>(), count);
      }
    }
  }
}

TEST_P(FirKernels, OrdersOfAdditionAtTheEdges) {
  const KernelBuild& b = GetParam();
  // Values whose sums round differently by grouping: a large term cancelling another.
  const double big = 1e16;
  {
    // Four taps, destination 8 bytes past a boundary: output 0 alone, ((a3 + a2) + a1) + a0; the
    // others (a3 + a2) + (a0 + a1).
    Taps taps(4, 1);
    taps.SetAll(1.0);
    PlacedBuffer src(0, 8 * 6), dst(8, 8 * 3);
    const double x[6] = {big, -big, 1.0, 1.0, -big, big};
    std::memcpy(src.as<double>(), x, sizeof x);
    b.dot(taps.p(), src.as<double>(), dst.as<double>(), 3, 4, 0);
    // Output i's a3 .. a0 are x[i] .. x[i + 3].
    EXPECT_EQ(dst.as<double>()[0], ((x[0] + x[1]) + x[2]) + x[3]);
    EXPECT_EQ(dst.as<double>()[1], (x[1] + x[2]) + (x[4] + x[3]));
    EXPECT_EQ(dst.as<double>()[2], (x[2] + x[3]) + (x[5] + x[4]));
  }
  {
    // Three taps, thirteen outputs from a source on a boundary: the blocks of eight sum
    // a2 + (a0 + a1), the rest (a2 + a1) + a0.
    Taps taps(3, 2);
    taps.SetAll(1.0);
    PlacedBuffer src(0, 8 * 15), dst(0, 8 * 13);
    double* x = src.as<double>();
    // Near 1e16 doubles are 2 apart, so adding 1 to big or -big is lost. Output 1 sums 1, -big,
    // big: 1 + (big - big) is 1, while left to right gives 0. Output 8 sums -big, big, 1: left to
    // right gives 1, while the other grouping gives 0. Each part of the run thus has outputs that
    // expose a changed order.
    for (int i = 0; i < 15; ++i) x[i] = (i % 3 == 0) ? big : (i % 3 == 1 ? 1.0 : -big);
    b.dot(taps.p(), x, dst.as<double>(), 13, 3, 0);
    for (int i = 0; i < 13; ++i) {
      const double a2 = x[i], a1 = x[i + 1], a0 = x[i + 2];
      EXPECT_EQ(dst.as<double>()[i], i < 8 ? a2 + (a0 + a1) : (a2 + a1) + a0) << i;
    }
  }
}

TEST_P(FirKernels, SingleSamplesContinueABlockFilteredStream) {
  const KernelBuild& b = GetParam();
  for (int L : {1, 2, 7, 8, 15, 40}) {
    SCOPED_TRACE(testing::Message() << "L " << L);
    const Taps taps(L, L);
    const std::vector<float> x = firtest::RandomSignal(300, L);
    FirState* raw = nullptr;
    ASSERT_EQ(b.stateCreate(&raw, taps.h.data(), L, nullptr), SigOk);
    // The generic build's destroy function serves as the deleter whichever build made the state.
    std::unique_ptr<FirState, SigStatus (*)(FirState*)> s(raw, &sig_generic::FirStateDestroy);
    // Block, then single samples (more than L, so the index wraps), then a block again.
    std::vector<float> y = x;
    // Filtering is in place, so it works on the copy y; x stays intact as input for the single
    // samples and for the reference.
    ASSERT_EQ(b.filterInPlace(y.data(), 100, s.get()), SigOk);
    for (int t = 100; t < 200; ++t) {
      ASSERT_EQ(b.sample(s.get(), x[t], &y[t]), 0);
      ASSERT_LT(s->delayIndex, L);
      // This holds because the block filter leaves the index at 0, so the first single sample
      // starts a full turn of the line.
      if ((t - 100 + 1) % L == 0) {
        ASSERT_EQ(s->delayIndex, 0);  // back where it started after L samples
      }
    }
    // The index need not be 0 here: with L = 7 the 100 single samples leave it at 2. The block
    // filter must pick up the history from the middle of the line, which the reference over all
    // 300 outputs then checks.
    ASSERT_EQ(b.filterInPlace(y.data() + 200, 100, s.get()), SigOk);
    for (int t = 0; t < 300; ++t) {
      long double want = 0, mag = 0;
      for (int j = 0; j < L && j <= t; ++j) {
        want += static_cast<long double>(taps.h[j]) * x[t - j];
        mag += std::fabs(static_cast<long double>(taps.h[j]) * x[t - j]);
      }
      // The first term allows for the one rounding to float, about half a unit in the last place
      // (2^-24 is near 6e-8); the second covers the additions in double.
      ASSERT_NEAR(y[t], static_cast<double>(want), 6e-8 * std::fabs(static_cast<double>(want)) + 1e-14 * static_cast<double>(mag)) << t;
    }
    // The double kernel on the same window gives the float kernel's sum before its rounding.
    double yd = 0;
    float yf = 0;
    const int index = s->delayIndex;
    // The line is 2L doubles long and all of it is restored, since the float kernel must see
    // exactly what the double kernel saw. The input 0.5 is exact in both types.
    std::vector<double> line(s->delayLine, s->delayLine + 2 * L);
    ASSERT_EQ(b.sampleDouble(s.get(), 0.5, &yd), 0);
    s->delayIndex = index;
    std::copy(line.begin(), line.end(), s->delayLine);
    ASSERT_EQ(b.sample(s.get(), 0.5f, &yf), 0);
    EXPECT_EQ(yf, static_cast<float>(yd));
  }
}

TEST_P(FirKernels, PolyphaseStepsOfNoOutputsWriteNothing) {
  const KernelBuild& b = GetParam();
  alignas(16) double h[16] = {};
  const int table[5] = {1, 2, 3, 4, 4};
  float x[32] = {};
  float dst[4] = {9, 9, 9, 9};
  // With a count of 0 the start position must come back unchanged (7, 5 and 3 here), because a
  // caller continues from the returned value. The nines in dst would show a stray write.
  EXPECT_EQ(b.interpolate(h, x, dst, 0, table, table + 1, 7, 4), 7);
  EXPECT_EQ(b.decimate(h, x, dst, 0, 5, 4, 2), 5);
  EXPECT_EQ(b.resample(h, x, dst, 0, table, table + 4, 3, 4), 3);
  for (float v : dst) EXPECT_EQ(v, 9.0f);
}

TEST_P(FirKernels, DoublePolyphaseStepsGiveTheFloatStepsSums) {
  // On samples that floats hold exactly, the double steps form the float steps' sums: the float
  // outputs are those sums rounded. Both return the same bookkeeping.
  const KernelBuild& b = GetParam();
  const std::vector<float> xf = firtest::RandomSignal(600, 6);
  const std::vector<double> xd(xf.begin(), xf.end());
  const int table[9] = {1, 3, 2, 5, 0, 4, 1, 2, 6};
  // Counts from 4 to 7 are left out on purpose: there the float and double decimation steps add in
  // different orders, and the exact comparison in same() would not have to hold.
  for (int taps : {1, 2, 3, 8, 9, 33}) {
    SCOPED_TRACE(taps);
    PlacedBuffer hb(0, 8 * 4 * 2 * taps);
    const std::vector<double> h = firtest::RandomTaps(4 * 2 * taps, taps);
    std::copy(h.begin(), h.end(), hb.as<double>());
    const double* H = hb.as<double>();
    std::vector<float> of(32);
    std::vector<double> od(32);
    auto same = [&] {
      // Compares without tolerance, so each float output must be the double sum rounded once.
      for (int i = 0; i < 32; ++i) ASSERT_EQ(of[i], static_cast<float>(od[i])) << i;
    };
    EXPECT_EQ(b.interpolate(H, xf.data(), of.data(), 32, table, table + 2, 0, taps),
              b.interpolateDouble(H, xd.data(), od.data(), 32, table, table + 2, 0, taps));
    same();
    // An odd count ends on a single output after the pairs.
    EXPECT_EQ(b.resample(H, xf.data(), of.data(), 31, table, table + 8, 0, taps),
              b.resampleDouble(H, xd.data(), od.data(), 31, table, table + 8, 0, taps));
    // Resampling wrote 31 outputs, so the last slot still holds the interpolated values, which
    // same() has already found equal.
    same();
    // From 4 to 7 taps the float step sums one tap at a time, the double step in two lanes.
    EXPECT_EQ(b.decimate(H, xf.data(), of.data(), 32, 3, taps, 5), b.decimateDouble(H, xd.data(), od.data(), 32, 3, taps, 5));
    same();
  }
}

TEST_P(FirKernels, ComplexPolyphaseStepsWalkTheirTablesAndBanks) {
  const KernelBuild& b = GetParam();
  const std::vector<float> xf = firtest::RandomSignal(2 * 400, 15);
  const std::vector<double> xd(xf.begin(), xf.end());
  for (int phases : {1, 2, 3}) {
    for (int half : {1, 2, 3, 5}) {
      for (int stride : {1, 3}) {
        for (int count : {1, 2, 5, 8}) {
          SCOPED_TRACE(testing::Message() << "phases " << phases << " half " << half << " stride " << stride
                                          << " count " << count);
          // Advances of 0 to 3 samples a window, 5 a cycle; bytes of float pairs (8) and of
          // double pairs (16).
          std::vector<int> samples(4 * phases + 1);
          // For two phases the table is 1, 0, 3, 2, 1, 0, 3, 2 and then 5: four entries a phase,
          // plus a closing entry applied when the table starts over.
          for (int e = 0; e < 4 * phases; ++e) samples[e] = (3 * e + 1) % 4;
          samples[4 * phases] = 5;
          std::vector<int> tf(samples.size()), td(samples.size());
          for (size_t e = 0; e < samples.size(); ++e) tf[e] = 8 * samples[e], td[e] = 16 * samples[e];
          // Distances in the tap array: L taps in a window, Q from the taps of an output's first
          // component to those of its second, and S2 between the two windows of a pair. run below
          // is the step from pair to pair, L rounded up to a multiple of 4 plus S2: half 3 and
          // stride 1 give 8 + 2 = 10.
          const int L = 2 * half, Q = 8 * stride * phases, S2 = 2 * stride;
          const int run = 4 * ((L + 3) / 4) + S2;
          const std::vector<double> h = firtest::RandomTaps(2 * phases * run + S2 + L + Q + 8, half);
          // Outputs are made in pairs, so an odd count writes one extra: count 5 gives 6 complex
          // outputs. A buffer of just count entries would be overrun.
          std::vector<float> of(2 * (count + 1), -3.0f);
          std::vector<double> od(2 * (count + 1), -3.0);
          const int endF = b.resampleComplex(h.data(), xf.data(), of.data(), count, tf.data(), phases, 2, half, stride);
          const int endD = b.resampleComplexDouble(h.data(), xd.data(), od.data(), count, td.data(), phases, 2, half, stride);
          // The same walk in long double, by sample indices.
          const int outputs = (count + 1) / 2 * 2;
          int pos = 2, e = 0, tap = 0;
          int w1 = 2 + (phases == 1 ? samples[0] : 0);
          for (int o = 0; o < outputs; o += 2) {
            int wa, wb, ta, tb;
            if (phases == 1) {
              // With one phase the walk uses only the first two table entries and stays on the
              // same taps; the first entry is a lead-in applied once, before the loop.
              wa = w1, wb = w1 + samples[1], ta = tb = 0;
              w1 += 2 * samples[1];
            } else {
              wa = pos + samples[e], wb = wa + samples[e + 1], ta = tap, tb = tap + S2;
              pos = wb;
              tap += run;
              e += 2;
              // After 4 * phases entries the closing advance is added and table and taps begin
              // again. With 2 phases and count 8 the position goes from 2 through 3, 3, 6, 8, 9,
              // 9, 12, 14 and ends at 14 + 5 = 19.
              if (e == 4 * phases) pos += samples[e], e = 0, tap = 0;
            }
            for (int k = 0; k < 2; ++k) {
              const int w = k == 0 ? wa : wb, t = k == 0 ? ta : tb;
              for (int part = 0; part < 2; ++part) {
                long double sum = 0;
                // w counts complex samples, hence 2 * w in the float array. Both components of an
                // output read the same samples and differ in their taps, which lie Q apart.
                for (int f = 0; f < L; ++f) sum += static_cast<long double>(xf[2 * w + f]) * h[t + part * Q + f];
                ASSERT_NEAR(od[2 * (o + k) + part], static_cast<double>(sum), 1e-14) << "output " << o + k;
                ASSERT_EQ(of[2 * (o + k) + part], static_cast<float>(od[2 * (o + k) + part]));
              }
            }
          }
          // The returned position leaves out the one-phase lead-in, so it is taken off again
          // before comparing.
          const int end = phases == 1 ? w1 - samples[0] : pos;
          EXPECT_EQ(endF, end);
          EXPECT_EQ(endD, end);
        }
      }
    }
  }
}

TEST_P(FirKernels, OutputsMayLieAnywhere) {
  // The single-sample and polyphase kernels write the same values, and nothing past them, on a
  // 16-byte boundary and 4, 8 or 12 bytes past one. (The dot kernel's grouping follows its
  // destination: FirSumOrderTest pins it at every alignment.)
  const KernelBuild& b = GetParam();
  const int taps = 9, count = 13;
  const std::vector<float> xf = firtest::RandomSignal(2 * 400, 16);
  const std::vector<double> xd(xf.begin(), xf.end());
  PlacedBuffer hb(0, 8 * 4 * 2 * taps * 4);
  const std::vector<double> h = firtest::RandomTaps(4 * 2 * taps * 4, 17);
  std::copy(h.begin(), h.end(), hb.as<double>());
  const double* H = hb.as<double>();
  const Taps paired(taps, 18);
  const int table[9] = {1, 3, 2, 5, 0, 4, 1, 2, 6};
  const int bytesTable[9] = {8, 24, 16, 40, 0, 32, 8, 16, 48};
  FirState* raw = nullptr;
  ASSERT_EQ(b.stateCreate(&raw, paired.h.data(), taps, nullptr), SigOk);
  firtest::StatePtr state(raw);
  const std::vector<double> line = firtest::RandomTaps(2 * taps, 19);
  // The sample kernels alter the line and the index, so each run starts again from the same
  // history and index 3. Otherwise the outputs would differ between alignments for reasons
  // unrelated to alignment.
  auto fresh = [&] {
    std::copy(line.begin(), line.end(), state->delayLine);
    state->delayIndex = 3;
    return state.get();
  };
  struct Case {
    const char* name;
    // The exact number of bytes written, which sizes the buffer so that it ends with the last
    // output. The complex cases ask for 5 outputs but allow for 6, as these are written in pairs.
    size_t bytes;
    std::function<void(void*)> run;
  };
  const Case cases[] = {
      {"sample", 4, [&](void* d) { b.sample(fresh(), 0.5f, static_cast<float*>(d)); }},
      {"sample double", 8, [&](void* d) { b.sampleDouble(fresh(), 0.5, static_cast<double*>(d)); }},
      {"interpolate", 4 * 32, [&](void* d) { b.interpolate(H, xf.data(), static_cast<float*>(d), 32, table, table + 2, 0, taps); }},
      {"interpolate double", 8 * 32,
       [&](void* d) { b.interpolateDouble(H, xd.data(), static_cast<double*>(d), 32, table, table + 2, 0, taps); }},
      {"decimate", 4 * 32, [&](void* d) { b.decimate(H, xf.data(), static_cast<float*>(d), 32, 3, taps, 5); }},
      {"decimate double", 8 * 32, [&](void* d) { b.decimateDouble(H, xd.data(), static_cast<double*>(d), 32, 3, taps, 5); }},
      {"resample", 4 * count,
       [&](void* d) { b.resample(H, xf.data(), static_cast<float*>(d), count, table, table + 8, 0, taps); }},
      {"resample double", 8 * count,
       [&](void* d) { b.resampleDouble(H, xd.data(), static_cast<double*>(d), count, table, table + 8, 0, taps); }},
      {"resample complex", 4 * 2 * 6,
       [&](void* d) { b.resampleComplex(H, xf.data(), static_cast<float*>(d), 5, bytesTable, 2, 2, 3, 1); }},
      {"resample complex double", 8 * 2 * 6, [&](void* d) {
         // The same advances as bytesTable, in bytes of double pairs: 16 for each complex sample
         // instead of 8.
         const int t[9] = {16, 48, 32, 80, 0, 64, 16, 32, 96};
         b.resampleComplexDouble(H, xd.data(), static_cast<double*>(d), 5, t, 2, 2, 3, 1);
       }},
  };
  for (const Case& c : cases) {
    PlacedBuffer first(0, c.bytes);
    c.run(first.data());
    for (size_t at : {4, 8, 12}) {
      PlacedBuffer other(at, c.bytes);
      c.run(other.data());
      // Compares bit patterns, which is stricter than comparing values: even a zero of the other
      // sign would fail.
      EXPECT_EQ(std::memcmp(first.data(), other.data(), c.bytes), 0) << c.name << " at " << at;
    }
  }
}

TEST_P(FirKernels, ToneRecurrenceAtEveryAlignment) {
  const KernelBuild& b = GetParam();
  const double c = 2.0 * std::cos(0.3);
  for (size_t at : {0, 8, 4}) {
    for (int count = 1; count <= 13; ++count) {
      SCOPED_TRACE(testing::Message() << "at " << at << " count " << count);
      PlacedBuffer buf(at, 8 * (8 + count));
      double* d = buf.as<double>();
      std::vector<double> want(8 + count);
      for (int k = 0; k < 8; ++k) d[k] = want[k] = std::cos(0.1 * k);
      // The scalar form of the recurrence, which the kernel must match bit for bit. Each value
      // needs those 4 and 8 places back, so from index 12 on it builds on results computed here:
      // want[12] uses want[8] and want[4].
      for (int k = 8; k < 8 + count; ++k) want[k] = c * want[k - 4] - want[k - 8];
      // The kernel gets a pointer past the eight seeds and reads backwards from it, so those eight
      // values must exist before the call. The check below starts at 0 to confirm that they are
      // left unchanged.
      b.toneRecurrence(d + 8, count, c);
      for (int k = 0; k < 8 + count; ++k) ASSERT_EQ(d[k], want[k]) << k;
    }
  }
}

// Repeats the TEST_P cases for each entry of kBuilds; the FirKernelsSse2 and FirKernelsSsse3 tests
// run once and name their kernels directly.
INSTANTIATE_TEST_SUITE_P(SimdBuilds, FirKernels, testing::ValuesIn(kBuilds));

}  // namespace
