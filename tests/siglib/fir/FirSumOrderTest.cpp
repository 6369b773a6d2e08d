// The orders of addition of the FIR kernels of builds 1 to 5 and of the polyphase mode routines,
// bit for bit: each kernel against a model that adds in the order its contract gives, on inputs
// whose sums change their last bits (doubles) or their float value (the polyphase outputs) under
// any other grouping. The mode routines run on hand-made tables and taps, so that their
// bookkeeping is tested apart from the state builder.
#include "siglib/fir/FirFilterKernels.h"
#include "siglib/fir/FirStateLayout.h"
#include "tests/siglib/core/SigTestSupport.h"
#include "tests/siglib/fir/FirTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using sigtest::PlacedBuffer;

// Magnitudes spread over 2^-20 .. 2^20 and both signs: a sum of such values keeps different last
// bits for different groupings.
double Mixed(std::mt19937& rng) {
  std::uniform_real_distribution<double> m(1.0, 2.0);
  std::uniform_int_distribution<int> e(-20, 20), sign(0, 1);
  return (sign(rng) ? -1.0 : 1.0) * std::ldexp(m(rng), e(rng));
}
std::vector<double> MixedValues(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<double> v(n);
  for (double& x : v) x = Mixed(rng);
  return v;
}

// Taps whose products with samples of 1 sum to a small integer: pairs of +2^60 and -2^60 among small
// integers. A small term added while the running sum is large is lost, so every grouping gives
// its own integer, which a float holds exactly.
std::vector<double> CancellingTaps(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> small(1, 60);
  std::vector<double> t(n);
  for (double& v : t) v = small(rng);
  for (int k = 0; k + 1 < n; k += 3) {
    t[k] = std::ldexp(1.0, 60);
    t[std::min(n - 1, k + 1 + static_cast<int>(rng() % 2))] = -std::ldexp(1.0, 60);
  }
  return t;
}

struct KernelBuild {
  const char* name;
  void (*dot)(const double*, const double*, double*, int, int, int);
  void (*tail)(const double*, const float*, double*, int, int);
  int (*sample)(FirState*, float, float*);
  int (*sampleDouble)(FirState*, double, double*);
  int (*resample)(const double*, const float*, float*, int, const int*, const int*, int, int);
};
void PrintTo(const KernelBuild& b, std::ostream* os) { *os << b.name; }
#define SUM_ORDER_BUILD(ns) \
  KernelBuild { #ns, &ns::FirDotKernel, &ns::FirTailKernel, &ns::FirSampleKernel, &ns::FirSampleDoubleKernel, &ns::FirResampleKernel }
const KernelBuild kKernelBuilds[] = {SUM_ORDER_BUILD(sig_sse2), SUM_ORDER_BUILD(sig_sse3), SUM_ORDER_BUILD(sig_ssse3)};

class FirSumOrder : public testing::TestWithParam<KernelBuild> {};

// The products of output i: a(k) = h[k] times the sample that pairs with it.
struct Products {
  const std::vector<double>& h;
  const std::vector<double>& x;
  int L;
  double a(int i, int k) const { return h[k] * x[i + L - 1 - k]; }
  // One output alone: a(L - 1) first, down to a(0).
  double Single(int i) const {
    double s = 0.0;
    for (int k = L - 1; k >= 0; --k) s += a(i, k);
    return s;
  }
};

// The paired-tap sums of c outputs from output `from`, with the grouping of a source 8 bytes past
// a 16-byte boundary (eightPast) or of any other source.
void PairedOrder(const Products& w, int from, int c, bool eightPast, std::vector<double>& out) {
  const int L = w.L;
  for (int j = 0; j < c; ++j) {
    const int i = from + j;
    auto a = [&](int k) { return w.a(i, k); };
    double s = 0.0;
    if (L == 1) {
      s = a(0);
    } else if (L == 2) {
      s = a(1) + a(0);
    } else if (L == 3) {
      s = !eightPast && j < (c & ~7) ? a(2) + (a(0) + a(1)) : (a(2) + a(1)) + a(0);
    } else if (L == 4) {
      s = (a(3) + a(2)) + (a(0) + a(1));
    } else if (j >= (c & ~3)) {
      s = w.Single(i);
    } else {
      const bool firstTwo = j % 4 < 2;
      for (int p = 0; p < L / 4; ++p) {
        const double e1 = a(L - 1 - 4 * p), e2 = a(L - 2 - 4 * p), e3 = a(L - 3 - 4 * p), e4 = a(L - 4 - 4 * p);
        s = !firstTwo ? s + ((e1 + e2) + (e3 + e4)) : eightPast ? (s + (e1 + e2)) + (e3 + e4) : ((s + e1) + e2) + (e3 + e4);
      }
      if (L % 4 == 1) s = s + a(0);
      if (L % 4 == 2) s = s + (a(1) + a(0));
      if (L % 4 == 3) s = s + ((a(2) + a(1)) + a(0));
    }
    out[i] = s;
  }
}

// h[k] twice in a row, 16-byte aligned.
struct PairedTaps {
  PlacedBuffer p;
  explicit PairedTaps(const std::vector<double>& h) : p(0, 16 * h.size()) {
    for (size_t k = 0; k < h.size(); ++k) p.as<double>()[2 * k] = p.as<double>()[2 * k + 1] = h[k];
  }
  const double* data() const { return p.as<double>(); }
};

void ExpectBits(const double* got, const std::vector<double>& want, int count) {
  for (int i = 0; i < count; ++i) {
    double g;
    std::memcpy(&g, got + i, sizeof g);
    ASSERT_EQ(g, want[i]) << "output " << i;
  }
}

const int kTapCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13};

TEST_P(FirSumOrder, DotAndTailKernelsAddInTheirOrder) {
  const KernelBuild& b = GetParam();
  for (int L : kTapCounts) {
    const std::vector<double> h = MixedValues(L, L);
    const PairedTaps paired(h);
    for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 17, 21}) {
      const int n = count + L - 1;
      const std::vector<double> xd = MixedValues(n, 100 * L + count);
      std::vector<double> xf(n);  // the same samples as floats
      for (int i = 0; i < n; ++i) xf[i] = static_cast<float>(xd[i]);
      for (size_t srcAt : {0, 4, 8, 12}) {
        for (size_t dstAt : {0, 4, 8, 12}) {
          SCOPED_TRACE(testing::Message() << "L " << L << " count " << count << " src " << srcAt << " dst " << dstAt);
          PlacedBuffer src(srcAt, 8 * n), dst(dstAt, 8 * count);
          std::memcpy(src.as<double>(), xd.data(), 8 * n);
          b.dot(paired.data(), src.as<double>(), dst.as<double>(), count, L, 0);
          // A destination 8 bytes past a boundary takes output 0 alone; the source then moves on.
          std::vector<double> want(count);
          const Products w{h, xd, L};
          const bool shift = dstAt == 8;
          if (shift) want[0] = w.Single(0);
          PairedOrder(w, shift ? 1 : 0, count - (shift ? 1 : 0), (srcAt + (shift ? 8 : 0)) % 16 == 8, want);
          ExpectBits(dst.as<double>(), want, count);
          if (dstAt != 0) continue;
          PlacedBuffer srcF(srcAt, 4 * n);
          for (int i = 0; i < n; ++i) srcF.as<float>()[i] = static_cast<float>(xf[i]);
          b.tail(paired.data(), srcF.as<float>(), dst.as<double>(), count, L);
          const Products wf{h, xf, L};
          PairedOrder(wf, 0, count, false, want);
          ExpectBits(dst.as<double>(), want, count);
        }
      }
    }
  }
}

TEST(FirSumOrderSsse3, TwoRowPathAddsLanesThenSegments) {
  // Hand-made rows of m = (L + 2) & ~1 doubles: row A h[L - 1 - k] then zeros, row B a zero then
  // h[L - k]. 66, 131 and 132 taps take two and three segments.
  for (int L : {1, 2, 3, 4, 5, 8, 9, 65, 66, 131, 132}) {
    const std::vector<double> h = MixedValues(L, 7 * L);
    const int m = (L + 2) & ~1;
    auto rowA = [&](int k) { return k < L ? h[L - 1 - k] : 0.0; };
    auto rowB = [&](int k) { return k >= 1 && k <= L ? h[L - k] : 0.0; };
    PlacedBuffer rows(0, 16 * m);
    for (int k = 0; k < m; ++k) rows.as<double>()[k] = rowA(k), rows.as<double>()[m + k] = rowB(k);
    for (int count : {7, 8, 9, 11, 12, 16, 21}) {
      const int n = count + L - 1;
      const std::vector<double> x = MixedValues(n, L + 1000 * count);
      const Products w{h, x, L};
      for (size_t srcAt : {0, 8, 4}) {
        SCOPED_TRACE(testing::Message() << "L " << L << " count " << count << " src " << srcAt);
        PlacedBuffer src(srcAt, 8 * n), dst(8, 8 * count);
        std::memcpy(src.as<double>(), x.data(), 8 * n);
        sig_ssse3::FirDotKernel(rows.as<double>(), src.as<double>(), dst.as<double>(), count, L, 1);
        std::vector<double> want(count);
        int i = 0;
        for (size_t at = srcAt; i < count && (at % 16 != 0 || count - i < 8); ++i, at += 8) want[i] = w.Single(i);
        const int grouped = i < count ? 4 * ((count - i) / 4 - 1) : 0;
        for (int g = i; g < i + grouped; g += 4) {
          for (int lane = 0; lane < 4; ++lane) {
            const int start = g + (lane & 2);  // outputs i + 2, i + 3 read two samples on
            double total = 0.0;
            for (int r = L + 1, base = 0; r > 0; r -= 66, base += 66) {
              const int pairs = std::min(33, (r + 1) / 2);
              double even = 0.0, odd = 0.0;
              for (int q = base; q < base + 2 * pairs; q += 2) {
                even += (lane & 1 ? rowB(q) : rowA(q)) * x[start + q];
                odd += (lane & 1 ? rowB(q + 1) : rowA(q + 1)) * x[start + q + 1];
              }
              total = base == 0 ? even + odd : total + (even + odd);
            }
            want[g + lane] = total;
          }
        }
        for (int k = i + grouped; k < count; ++k) want[k] = w.Single(k);
        ExpectBits(dst.as<double>(), want, count);
      }
    }
  }
}

TEST_P(FirSumOrder, SingleSampleSumSplitsEvenAndOddProducts) {
  const KernelBuild& b = GetParam();
  for (int L = 1; L <= 19; ++L) {
    const std::vector<double> taps = MixedValues(L, L);
    for (int index : {0, L / 2, L - 1}) {
      SCOPED_TRACE(testing::Message() << "L " << L << " index " << index);
      // A hand-made state: the reversed taps, a doubled delay line at an 8-byte offset.
      PlacedBuffer t(0, 8 * L), line(8, 16 * L);
      std::memcpy(t.as<double>(), taps.data(), 8 * L);
      const std::vector<double> history = MixedValues(2 * L, 50 + L);
      FirState s{};
      s.tapCount = L;
      s.taps = t.as<double>();
      s.delayLine = line.as<double>();
      std::mt19937 rng(L);
      const float x = static_cast<float>(Mixed(rng));
      // q_j = w[j] * taps[j] over the window after the new sample.
      std::vector<double> w(history);
      w[index] = w[index + L] = x;
      const int next = index + 1 >= L ? 0 : index + 1;
      auto q = [&](int j) { return w[next + j] * taps[j]; };
      double E = 0.0, O = 0.0;
      int j = 0;
      for (; j + 8 <= L; j += 8) {
        E = E + ((q(j) + q(j + 2)) + (q(j + 4) + q(j + 6)));
        O = O + ((q(j + 1) + q(j + 3)) + (q(j + 5) + q(j + 7)));
      }
      if (L & 4) E = E + (q(j) + q(j + 2)), O = O + (q(j + 1) + q(j + 3)), j += 4;
      if (L & 2) E = E + q(j), O = O + q(j + 1), j += 2;
      if (L & 1) E = E + q(j);
      const double want = E + O;
      for (int pass = 0; pass < 2; ++pass) {
        std::memcpy(line.as<double>(), history.data(), 16 * L);
        s.delayIndex = index;
        if (pass == 0) {
          double y = 0.0;
          ASSERT_EQ(b.sampleDouble(&s, x, &y), 0);
          EXPECT_EQ(y, want);
        } else {
          float y = 0.0f;
          ASSERT_EQ(b.sample(&s, x, &y), 0);
          EXPECT_EQ(y, static_cast<float>(want));
        }
        EXPECT_EQ(s.delayIndex, next);
      }
    }
  }
}

TEST_P(FirSumOrder, ResampleStepCombinesItsFourPartialSums) {
  // Taps of 4 or more: lanes of taps i mod 4 in {0, 1} and {2, 3}, a remainder of two then one
  // added to the first, then (s0 + s2) + (s1 + s3); fewer taps one by one. Samples of 1, so each
  // output is its taps' sum; odd tap counts load the taps of every other output unaligned.
  const KernelBuild& b = GetParam();
  const int U = 2, outputs = 4 * U;
  const int table[outputs + 1] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<float> x(200, 1.0f);
  for (int taps : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13}) {
    const std::vector<double> h = CancellingTaps(outputs * taps, taps);
    PlacedBuffer H(0, 8 * h.size());
    std::memcpy(H.as<double>(), h.data(), 8 * h.size());
    for (int count : {1, 3, 8, 13}) {
      SCOPED_TRACE(testing::Message() << "taps " << taps << " count " << count);
      std::vector<float> dst(16, -1.0f);
      b.resample(H.as<double>(), x.data(), dst.data(), count, table, table + outputs, 0, taps);
      for (int o = 0; o < count; ++o) {
        const double* t = h.data() + (o % outputs) * taps;
        double want = 0.0;
        if (taps < 4) {
          for (int i = 0; i < taps; ++i) want += t[i];
        } else {
          double s[4] = {0, 0, 0, 0};
          int i = 0;
          for (; i + 4 <= taps; i += 4) {
            for (int k = 0; k < 4; ++k) s[k] += t[i + k];
          }
          if (taps - i >= 2) s[0] += t[i], s[1] += t[i + 1], i += 2;
          if (i < taps) s[0] += t[i];
          want = (s[0] + s[2]) + (s[1] + s[3]);
        }
        ASSERT_EQ(dst[o], static_cast<float>(want)) << "output " << o;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SimdBuilds, FirSumOrder, testing::ValuesIn(kKernelBuilds));

// Complex taps as records (c, c, -d, d) and complex samples, of mixed magnitudes.
struct ComplexCase {
  std::vector<FirComplexTap> taps;
  std::vector<double> samples;  // (re, im) pairs
  ComplexCase(int L, int n, uint32_t seed) : taps(L), samples(MixedValues(2 * n, seed + 1)) {
    const std::vector<double> v = MixedValues(2 * L, seed);
    for (int k = 0; k < L; ++k) taps[k] = {v[2 * k], v[2 * k], -v[2 * k + 1], v[2 * k + 1]};
  }
  double re(int j) const { return samples[2 * j]; }
  double im(int j) const { return samples[2 * j + 1]; }
  // A sample times a record, each part two products and one sum.
  void Product(int j, int k, double& pr, double& pi) const {
    pr = re(j) * taps[k].t0 + im(j) * taps[k].t2;
    pi = im(j) * taps[k].t1 + re(j) * taps[k].t3;
  }
};

TEST(FirSumOrderSse2, ComplexTailsAddPartByPartAtThreeTaps) {
  for (int L : {1, 2, 3, 4, 5, 6, 9}) {
    for (int count = 1; count <= 11; ++count) {
      const int n = count + L - 1;
      const ComplexCase c(L, n, 31 * L + count);
      std::vector<double> want(2 * count);
      for (int i = 0; i < count; ++i) {
        double r = 0.0, m = 0.0;
        auto add = [&](int k) {  // s = s + p_k, the sample of output i that pairs with R[k]
          double pr, pi;
          c.Product(i + L - 1 - k, k, pr, pi);
          r += pr, m += pi;
        };
        if (L <= 2 || (L == 3 && i < (count & ~3)) || (L >= 4 && i < (count & ~1))) {
          for (int k = L - 1; k >= 0; --k) add(k);
        } else if (L == 3) {
          const auto& R = c.taps;
          const int j = i;  // its oldest sample
          r = (c.re(j) * R[2].t0 + c.re(j + 1) * R[1].t0) +
              ((c.re(j + 2) * R[0].t0 + c.im(j) * R[2].t2) + (c.im(j + 1) * R[1].t2 + c.im(j + 2) * R[0].t2));
          m = (c.im(j) * R[2].t1 + c.im(j + 1) * R[1].t1) +
              ((c.im(j + 2) * R[0].t1 + c.re(j) * R[2].t3) + (c.re(j + 1) * R[1].t3 + c.re(j + 2) * R[0].t3));
        } else {
          for (int k = L - 1; k >= 0; --k) {
            const int j = i + L - 1 - k;
            r += c.re(j) * c.taps[k].t0, m += c.im(j) * c.taps[k].t1;
            r += c.im(j) * c.taps[k].t2, m += c.re(j) * c.taps[k].t3;
          }
        }
        want[2 * i] = r, want[2 * i + 1] = m;
      }
      for (size_t dstAt : {0, 8, 4}) {
        SCOPED_TRACE(testing::Message() << "L " << L << " count " << count << " dst " << dstAt);
        PlacedBuffer R(0, sizeof(FirComplexTap) * L), dst(dstAt, 16 * count), src(8, 16 * n);
        std::memcpy(R.as<FirComplexTap>(), c.taps.data(), sizeof(FirComplexTap) * L);
        std::memcpy(src.as<double>(), c.samples.data(), 16 * n);
        sig_sse2::FirTailComplexDoubleKernel(R.as<FirComplexTap>(), src.as<double>(), dst.as<double>(), count, L);
        ExpectBits(dst.as<double>(), want, 2 * count);
      }
    }
  }
}

TEST(FirSumOrderSse2, ComplexSampleSumsRunsOfFour) {
  // At every alignment of the output: the double kernel's parts, and the float kernel's the same
  // rounded.
  for (int L = 1; L <= 11; ++L) {
    const ComplexCase c(L, 2 * L, 77 * L);
    PlacedBuffer R(0, sizeof(FirComplexTap) * L);
    std::memcpy(R.as<FirComplexTap>(), c.taps.data(), sizeof(FirComplexTap) * L);
    const double xr = 0.75, xi = -1.25;
    ComplexCase w = c;  // the window after the new sample: entries 0 .. L - 1
    w.samples[2 * (L - 1)] = xr, w.samples[2 * (L - 1) + 1] = xi;
    // P_j pairs entry j with record L - 1 - j; runs of four ((P0 + P1) + (P2 + P3)), then a run of
    // two (P0 + P1), then one, each added to the sum.
    double want[2] = {0.0, 0.0};
    for (int j = 0; j < L;) {
      const int len = L - j >= 4 ? 4 : L - j >= 2 ? 2 : 1;
      double a[4][2];
      for (int k = 0; k < len; ++k) w.Product(j + k, L - 1 - (j + k), a[k][0], a[k][1]);
      for (int part = 0; part < 2; ++part) {
        want[part] += len == 4 ? (a[0][part] + a[1][part]) + (a[2][part] + a[3][part])
                      : len == 2 ? a[0][part] + a[1][part] : a[0][part];
      }
      j += len;
    }
    for (size_t at : {0, 4, 8, 12}) {
      SCOPED_TRACE(testing::Message() << "L " << L << " output at " << at);
      for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> line(c.samples);
        FirState s{};
        s.tapCount = L;
        s.delayLine = line.data();
        s.pairedTaps = R.as<double>();
        s.delayIndex = L - 1;
        PlacedBuffer y(at, pass == 0 ? 16 : 8);
        if (pass == 0) {
          ASSERT_EQ(sig_sse2::FirSampleComplexDoubleKernel(&s, xr, xi, y.as<double>()), 0);
          ExpectBits(y.as<double>(), {want[0], want[1]}, 2);
        } else {
          ASSERT_EQ(sig_sse2::FirSampleComplexKernel(&s, static_cast<float>(xr), static_cast<float>(xi), y.as<float>()), 0);
          EXPECT_EQ(y.as<float>()[0], static_cast<float>(want[0]));
          EXPECT_EQ(y.as<float>()[1], static_cast<float>(want[1]));
        }
        EXPECT_EQ(s.delayIndex, 0);
      }
    }
  }
}

// ---- Polyphase mode routines on hand-made states ------------------------------------------------

struct ModeBuild {
  const char* name;
  bool byLane;        // build 0's tap order
  int singleStep;     // taps a step of mode 2's one-at-a-time sums (0: one by one)
  SigStatus (*mode[3])(FirState*, const float*, float*, int);
};
void PrintTo(const ModeBuild& b, std::ostream* os) { *os << b.name; }
#define MODE_BUILD(ns, byLane, step) \
  ModeBuild { #ns, byLane, step, {&ns::FirMultirateMode1, &ns::FirMultirateMode2, &ns::FirMultirateMode3} }
const ModeBuild kModeBuilds[] = {MODE_BUILD(sig_generic, true, 0), MODE_BUILD(sig_sse2, false, 2),
                                 MODE_BUILD(sig_sse3, false, 8), MODE_BUILD(sig_ssse3, false, 8)};

class FirModeRoutines : public testing::TestWithParam<ModeBuild> {};

// One polyphase filter by hand: its table, the tap of (cycle position e, window element i), and
// the numbers of the state.
struct HandMade {
  int mode, U, D, N, W, P;
  std::vector<int> G;
};

// Tap i of output position e: distinct powers of two times a small odd factor, so that every sum of
// small integer samples is exact whatever its order, and names the samples and taps it met.
double HandTap(int e, int i) { return std::ldexp(static_cast<double>(2 * e + 1), -5 * i); }

struct HandState {
  FirState s{};
  PlacedBuffer H, G, B;
  HandState(const HandMade& m, bool byLane)
      : H(0, 8 * 4 * m.U * m.N + 8), G(0, 4 * m.G.size()), B(0, 4 * (m.N + m.W)) {
    std::memcpy(G.as<int>(), m.G.data(), 4 * m.G.size());
    double* h = H.as<double>();
    const int cycle = 4 * m.U;
    for (int e = 0; e < cycle; ++e) {
      for (int i = 0; i < m.N; ++i) {
        if (m.mode == 2) {
          // The one filter in every lane (tap e of it is HandTap(0, i)).
          if (e < 4) h[byLane ? 4 * i + e : e * m.N + i] = HandTap(0, i);
        } else if (m.mode == 1 || byLane) {
          h[((e >> 2) * m.N + i) * 4 + (e & 3)] = HandTap(e, i);
        } else {
          h[e * m.N + i] = HandTap(e, i);
        }
      }
    }
    for (int t = 0; t < m.N + m.W; ++t) B.as<float>()[t] = std::numeric_limits<float>::quiet_NaN();
    for (int t = 0; t < m.N; ++t) B.as<float>()[t] = static_cast<float>(t % 5 - 2);
    s.magic = FirMagicMultirate;
    s.delayLine = B.as<double>();
    s.upFactor = m.U;
    s.downFactor = m.D;
    s.headLimit = m.W;
    s.headOutputs = m.P;
    s.phaseTable = G.as<int>();
    s.pairedTaps = h;
    s.phaseTapCount = m.N;
    s.multirateMode = m.mode;
    s.tapCountCopy = m.N;
  }
};

// Output o of a call over the sequence x (history, then the call's samples; n = N + I), from the
// formulas of each mode; modes 1 and 3 leave out the terms past the end of the sequence.
double ModeOutput(const HandMade& m, const std::vector<double>& x, int o) {
  const int n = static_cast<int>(x.size()), cycle = 4 * m.U;
  int start = 0, e = o % cycle;
  if (m.mode == 2) {
    start = m.G[0] + o * (m.G[1] - m.G[0]);
    e = 0;
  } else if (m.mode == 3) {
    start = o / cycle * m.G[cycle] + m.G[e];
  } else {
    const int g = o / 4;
    for (int k = 0; k <= g; ++k) start += m.G[k % m.U];
    start += g / m.U * m.G[m.U];
  }
  double sum = 0.0;
  for (int i = 0; i < m.N && (m.mode == 2 || start + i < n); ++i) sum += x[start + i] * HandTap(e, i);
  return sum;
}

TEST_P(FirModeRoutines, HandMadeTablesGiveEachOutputItsWindowAndTaps) {
  const ModeBuild& b = GetParam();
  // Each table keeps the streaming invariants for its P and W (the first P outputs read the
  // buffer, later windows start at N or later). In modes 1 and 3 some one-at-a-time windows run
  // past the end of their call's sequence: the samples there are NaN, so a sum that does not stop
  // is NaN.
  const HandMade cases[] = {
      {1, 2, 3, 3, 12, 8, {0, 10, 4}},
      {2, 1, 2, 5, 8, 4, {2, 4}},
      {2, 1, 2, 2, 8, 4, {2, 4}},
      {3, 2, 3, 3, 10, 8, {0, 4, 3, 4, 6, 10, 9, 10, 12}},
  };
  for (const HandMade& m : cases) {
    HandState hs(m, b.byLane);
    std::vector<double> history(m.N);
    for (int t = 0; t < m.N; ++t) history[t] = hs.B.as<float>()[t];
    // Buffered calls (with and without one-at-a-time outputs), then streaming ones.
    int seed = 0;
    for (int units : {1, 2, 3, 4, 5, 6, 9, 13, 3, 16}) {
      const int I = units * m.D, T = units * m.U;
      SCOPED_TRACE(testing::Message() << "mode " << m.mode << " taps " << m.N << " units " << units);
      // The call's samples, then NaN where a window that did not stop would read.
      std::vector<float> src(I + 8, std::numeric_limits<float>::quiet_NaN());
      std::vector<double> x(history);
      for (int k = 0; k < I; ++k) {
        src[k] = static_cast<float>((k * 7 + seed++) % 17 - 8);
        x.push_back(src[k]);
      }
      std::vector<float> dst(T + 4, 99.0f);
      ASSERT_EQ(b.mode[m.mode - 1](&hs.s, src.data(), dst.data(), units), SigOk);
      for (int o = 0; o < T; ++o) ASSERT_EQ(dst[o], static_cast<float>(ModeOutput(m, x, o))) << "output " << o;
      for (int o = T; o < T + 4; ++o) ASSERT_EQ(dst[o], 99.0f) << "written past the outputs";
      history.assign(x.end() - m.N, x.end());
      for (int t = 0; t < m.N; ++t) ASSERT_EQ(hs.B.as<float>()[t], history[t]) << "history " << t;
      // The stale samples past a buffered call stay NaN for the next one.
      for (int t = m.N; t < m.N + m.W; ++t) hs.B.as<float>()[t] = std::numeric_limits<float>::quiet_NaN();
    }
  }
}

TEST_P(FirModeRoutines, ModeTwoSumsItsOneAtATimeOutputsInSteps) {
  // Seven units of N samples on a state with no head and no buffer: no groups, seven
  // one-at-a-time outputs of the one filter over samples of 1, so each is its taps' sum in the
  // build's order. Taps at a
  // 16-byte boundary, 8 bytes past one (one tap alone first) and off the 8-byte grid (one by one).
  const ModeBuild& b = GetParam();
  for (int N : {1, 2, 3, 7, 8, 9, 10, 15, 16, 17, 25}) {
    const std::vector<double> h = CancellingTaps(N, N);
    for (size_t at : {0, 8, 4}) {
      SCOPED_TRACE(testing::Message() << "taps " << N << " at " << at);
      const HandMade m{2, 1, N, N, 0, 0, {N, N + 1}};
      HandState hs(m, b.byLane);
      PlacedBuffer H(at, 8 * 4 * N);
      for (int i = 0; i < N; ++i) {
        for (int lane = 0; lane < 4; ++lane) H.as<double>()[b.byLane ? 4 * i + lane : lane * N + i] = h[i];
      }
      hs.s.pairedTaps = H.as<double>();
      const std::vector<float> src(7 * N, 1.0f);
      std::vector<float> dst(7);
      ASSERT_EQ(b.mode[1](&hs.s, src.data(), dst.data(), 7), SigOk);
      double want = 0.0;
      int i = 0;
      const int step = b.singleStep;
      if (step > 0 && at == 8) want = h[0], i = 1;
      if (step > 0 && at % 8 == 0 && N - i >= step) {
        double even = 0.0, odd = 0.0;
        for (; N - i >= step; i += step) {
          if (step == 2) {
            even += h[i], odd += h[i + 1];
          } else {
            even = even + ((h[i] + h[i + 2]) + (h[i + 4] + h[i + 6]));
            odd = odd + ((h[i + 1] + h[i + 3]) + (h[i + 5] + h[i + 7]));
          }
        }
        want += even + odd;
      }
      for (; i < N; ++i) want += h[i];
      for (int o = 0; o < 7; ++o) ASSERT_EQ(dst[o], static_cast<float>(want)) << "output " << o;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, FirModeRoutines, testing::ValuesIn(kModeBuilds));

}  // namespace
