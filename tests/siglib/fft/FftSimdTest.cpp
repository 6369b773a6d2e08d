// The FFT engine of builds 1 to 5 (SSE2, SSE3, and the one SSSE3 code of builds 3 to 5, which builds
// 4 and 5 run over split tables of their own): state sizes and statuses, the real transforms of every
// order against outside references and against build 0, every scaling flag, the work-buffer rules,
// the complex transforms and real steps on their own, the filter's road, and the large-order
// machinery (sizes, tile tables, every road of the bit reversal, the tile copies).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftReal.h"
#include "siglib/fft/FftSimd.h"
#include "tests/siglib/fft/FftOracle.h"
#include "tests/siglib/fft/FftTestHeap.h"

using namespace fft_test;

namespace {

// One build's routines, as a test reaches them.
struct Build {
  const char* name;
  const char* feature;  // instruction set its code may use beyond SSE2, or null
  int firstLargeOrder;  // first real order of the large-order split
  SigStatus (*getSize)(int, int, int, int*, int*, int*);
  SigStatus (*init)(FftRealState**, int, int, int, void*, void*);
  SigStatus (*create)(FftRealState**, int, int, int);
  SigStatus (*forward)(const double*, double*, const FftRealState*, void*);
  SigStatus (*inverse)(const double*, double*, const FftRealState*, void*);
  SigStatus (*multiply)(const double*, double*, int);
  SigStatus (*forwardMultiply)(const double*, double*, const double*, const FftRealState*, void*);
  void (*complexForward)(const double*, double*, int, const double*, const int32_t*, double*);
  void (*complexInverse)(const double*, double*, int, const double*, const int32_t*, double*);
  void (*forwardPasses)(double*, int, const double*, double*, int);
  void (*bitReverseCopy)(const void*, void*, int, const int32_t*);
  void (*splitForward)(const double*, const double*, double*, double*, int, const double*, const int32_t*, double*);
  void (*splitInverse)(const double*, const double*, double*, double*, int, const double*, const int32_t*, double*);
  void (*splitForwardPasses)(double*, double*, int, const double*, double*);
  void* (*buildOffsets)(int, int32_t*);
  void* (*buildTwiddles)(int, const double*, int, double*);
  void* (*buildRealForward)(int, const double*, int, double*);
  void* (*buildRealInverse)(int, const double*, int, double*);
  void (*post)(double*, int, int, const double*);
  void (*pre)(const double*, double*, int, int, const double*);
  SigStatus (*scale)(double, double*, int);
  double* (*sineTable)(int, double*);
  SigStatus (*zeroBytes)(void*, int);
  void (*inversePasses)(double*, int, const double*, double*, int);
  void (*splitInversePasses)(double*, double*, int, const double*, double*);
};

#define FFT_TEST_BUILD(ns, label, feature, large)                                                  \
  Build {                                                                                          \
    label, feature, large, &ns::FftRealGetSize, &ns::FftRealInit, &ns::FftRealCreate,              \
        &ns::FftRealForward, &ns::FftRealInverse, &ns::FftSpectrumMultiply,                        \
        &ns::FftRealForwardMultiply, &ns::FftComplexForward, &ns::FftComplexInverse,               \
        &ns::FftComplexForwardPasses, &ns::FftBitReverseCopy, &ns::FftSplitForward,                \
        &ns::FftSplitInverse, &ns::FftSplitForwardPasses, &ns::FftBuildBitReverseTable,            \
        &ns::FftBuildRadix4Twiddles, &ns::FftBuildRealForwardTwiddles,                             \
        &ns::FftBuildRealInverseTwiddles, &ns::FftRealForwardPost, &ns::FftRealInversePre,         \
        &ns::VecScaleDoubles, &ns::FftBuildSineTable, &ns::VecZeroBytesChecked,                   \
        &ns::FftComplexInversePasses, &ns::FftSplitInversePasses                                   \
  }

const Build kBuilds[] = {
    FFT_TEST_BUILD(sig_sse2, "sse2", nullptr, sig_sse2::FftInCoreMaxOrder + 2),
    FFT_TEST_BUILD(sig_sse3, "sse3", "sse3", sig_sse3::FftInCoreMaxOrder + 2),
    FFT_TEST_BUILD(sig_ssse3, "ssse3", "ssse3", sig_ssse3::FftBitReverseMaxOrder + 2),
    FFT_TEST_BUILD(sig_ssse3bc, "ssse3bc", "ssse3", sig_ssse3bc::FftBitReverseMaxOrder + 2),
};

bool Supported(const Build& b) {
  if (!b.feature) return true;
  __builtin_cpu_init();
  return std::string(b.feature) == "sse3" ? __builtin_cpu_supports("sse3") : __builtin_cpu_supports("ssse3");
}

#define SKIP_WITHOUT_SET(b)                                                                       \
  if (!Supported(b)) GTEST_SKIP() << "this processor lacks " << (b).feature << "; build " << (b).name \
                                  << " not run"

struct State {
  FftRealState* p = nullptr;
  const Build& b;
  State(const Build& build, int order, int flag) : b(build) {
    EXPECT_EQ(b.create(&p, order, flag, 0), SigOk) << b.name << " order " << order;
  }
  ~State() {
    if (p) FftRealDestroy(p);
  }
};

std::string BuildName(const ::testing::TestParamInfo<int>& info) { return kBuilds[info.param].name; }

class FftSimdBuild : public ::testing::TestWithParam<int> {
 protected:
  const Build& B() const { return kBuilds[GetParam()]; }
};

bool ValidFlag(int flag) { return flag == 1 || flag == 2 || flag == 4 || flag == 8; }
int RoundUp32(int x) { return (x + 31) & ~31; }

// Orders -1 to 31 against every flag: build 0's checks and small sizes, the build's own sizes above
// them; creation of every valid state up to order 16 and release of everything.
TEST_P(FftSimdBuild, SizesAndStatusesForEveryOrder) {
  const Build& b = B();
  TestHeap heap;
  for (int order = -1; order <= 31; ++order) {
    for (int flag : {0, 1, 2, 3, 4, 8, 16}) {
      SCOPED_TRACE(::testing::Message() << "order " << order << " flag " << flag);
      SigStatus want = SigOk;
      if (order < 0 || order > 30) want = SigBadTransformOrder;
      else if (!ValidFlag(flag)) want = SigBadScaleFlag;
      else if (order > FftMaxRealOrder) want = SigBadTransformOrder;
      int s = -1, i = -1, w = -1;
      ASSERT_EQ(b.getSize(order, flag, 0, &s, &i, &w), want);
      if (order >= 0 && order <= 30) {
        EXPECT_EQ(b.getSize(order, flag, 0, &s, nullptr, &w), SigNullPointer);
      }
      if (want != SigOk) {
        FftRealState* out = nullptr;
        EXPECT_EQ(b.create(&out, order, flag, 0), want);
        EXPECT_EQ(out, nullptr);
        continue;
      }
      int gs, gi, gw;
      ASSERT_EQ(sig_generic::FftRealGetSize(order, flag, 0, &gs, &gi, &gw), SigOk);
      const int n = order >= 1 ? 1 << (order - 1) : 0;
      if (order <= 6) {
        EXPECT_EQ(s, gs);
        EXPECT_EQ(i, gi);
        EXPECT_EQ(w, gw);
      } else {
        EXPECT_EQ(i, order <= 10 ? 0 : RoundUp32(4 * n + 8) + 32);  // the sine table alone
        if (order < b.firstLargeOrder) {
          EXPECT_EQ(s, RoundUp32(16 * n + 16) + RoundUp32(n + 4) + 2 * RoundUp32(8 * n) + 128);
          EXPECT_EQ(w, 16 * n + 32);
        } else {
          // Column twiddles for all but the leaves' share of the values, and a tile of work.
          EXPECT_GT(s, 16 * n);
          EXPECT_GE(w, 16 * 256 + 32);
        }
      }
      if (order > 16) continue;  // large states are built by the transform tests
      FftRealState* out = nullptr;
      ASSERT_EQ(b.create(&out, order, flag, 0), SigOk);
      int bytes = -1;
      EXPECT_EQ(FftRealGetWorkSize(out, &bytes), SigOk);
      EXPECT_EQ(bytes, w);
      EXPECT_EQ(FftRealDestroy(out), SigOk);
    }
  }
  EXPECT_EQ(heap.Live(), 0);
}

// A state fits its reported size from the worst start (a canary behind the block stays intact), the
// tables lie on 32-byte boundaries inside it, and refusals leave nothing that reads as a state.
TEST_P(FftSimdBuild, InitFitsAndRefusals) {
  const Build& b = B();
  for (int order : {0, 5, 6, 7, 10, 11, 12, 14, 15, 16, 17, 18, 19, 22}) {
    SCOPED_TRACE(order);
    int s, i, w;
    ASSERT_EQ(b.getSize(order, FftScaleSqrt, 0, &s, &i, &w), SigOk);
    std::vector<char> raw(s + 64 + 256, '\x5a');
    char* mem = raw.data() + (32 - reinterpret_cast<uintptr_t>(raw.data()) % 32) + 1;  // 31 short
    std::vector<char> init(i + 1);
    FftRealState* out = nullptr;
    ASSERT_EQ(b.init(&out, order, FftScaleSqrt, 3, mem, i ? init.data() + 1 : nullptr), SigOk);
    EXPECT_EQ(reinterpret_cast<char*>(out), mem + 31);
    EXPECT_EQ(out->id, FftRealStateId);
    EXPECT_EQ(out->hint, 3);
    EXPECT_EQ(w, out->workBytes > 0 ? out->workBytes + 32 : 0);
    for (const double* t : {out->twiddles, out->realForwardTwiddles, out->realInverseTwiddles,
                            out->columnTwiddles[0], out->columnTwiddles[1]}) {
      if (!t) continue;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 32, 0u);
      EXPECT_LT(reinterpret_cast<const char*>(t), mem + s);
    }
    if (order <= 5) {
      EXPECT_EQ(out->realForwardTwiddles, nullptr);
    }
    for (size_t k = mem + s - raw.data(); k < raw.size(); ++k) ASSERT_EQ(raw[k], '\x5a') << "past the block";
  }
  alignas(32) static char mem[1 << 16];
  auto* rec = reinterpret_cast<FftRealState*>(mem);
  FftRealState* out = nullptr;
  for (int flag : {0, 3, 16}) {
    rec->id = FftRealStateId;
    EXPECT_EQ(b.init(&out, 8, flag, 0, mem, nullptr), SigBadScaleFlag);
    EXPECT_EQ(rec->id, 0);
  }
  // Without its init buffer an order-11 state cannot be completed, and must not read as one.
  rec->id = FftRealStateId;
  EXPECT_EQ(b.init(&out, 11, FftScaleInverse, 0, mem, nullptr), SigNullPointer);
  EXPECT_EQ(rec->id, 0);
  double x[2048] = {};
  EXPECT_EQ(b.forward(x, x, rec, nullptr), SigWrongObject);
  EXPECT_EQ(b.init(&out, 28, 3, 0, mem, nullptr), SigBadTransformOrder);
  EXPECT_EQ(b.init(nullptr, 8, 1, 0, mem, nullptr), SigNullPointer);
  EXPECT_EQ(b.init(&out, 8, 1, 0, nullptr, nullptr), SigNullPointer);
  EXPECT_EQ(out, nullptr);
}

// Creation with its allocations failing, and a transform whose own work buffer cannot be had.
TEST_P(FftSimdBuild, AllocationFailures) {
  const Build& b = B();
  TestHeap heap;
  struct Case {
    int order, skip;
  } cases[] = {{3, 0}, {8, 0}, {12, 0}, {12, 1}, {20, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "order " << c.order << " skip " << c.skip);
    FftRealState* out = nullptr;
    heap.FailAfter(c.skip, 1);
    EXPECT_EQ(b.create(&out, c.order, FftScaleInverse, 0), SigOutOfMemory);
    heap.FailAfter(0, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(heap.Live(), 0);
  }
  for (int order : {7, 12}) {
    FftRealState* st = nullptr;
    ASSERT_EQ(b.create(&st, order, FftScaleInverse, 0), SigOk);
    const int N = 1 << order;
    std::vector<double> x(N, 1.0), dst(N, 7.0);
    heap.FailAfter(0, 1);
    EXPECT_EQ(b.forward(x.data(), dst.data(), st, nullptr), SigOutOfMemory);
    heap.FailAfter(0, 1);
    EXPECT_EQ(b.inverse(x.data(), dst.data(), st, nullptr), SigOutOfMemory);
    for (double v : dst) ASSERT_EQ(v, 7.0);
    EXPECT_EQ(b.forward(x.data(), dst.data(), st, nullptr), SigOk);
    EXPECT_EQ(FftRealDestroy(st), SigOk);
    EXPECT_EQ(heap.Live(), 0);
  }
}

// Every order to 22: forward against the outside reference and against build 0, src untouched, in
// place and with the caller's (misaligned) work buffer bit for bit the out-of-place own-buffer result,
// and the inverse back to the input by every road.
TEST_P(FftSimdBuild, EveryOrderAgainstReferenceAndBuild0) {
  const Build& b = B();
  SKIP_WITHOUT_SET(b);
  for (int order = 0; order <= 22; ++order) {
    SCOPED_TRACE(::testing::Message() << "order " << order);
    const int N = 1 << order;
    State st(b, order, FftScaleInverse);
    FftRealState* g = nullptr;
    ASSERT_EQ(sig_generic::FftRealCreate(&g, order, FftScaleInverse, 0), SigOk);
    int workBytes = 0;
    ASSERT_EQ(FftRealGetWorkSize(st.p, &workBytes), SigOk);
    std::vector<char> workMem(workBytes + 1);
    void* work = workBytes ? workMem.data() + 1 : nullptr;

    const std::vector<double> x = RandomSignal(N, 300 + order);
    std::vector<double> src = x, X(N), inPlace = x, withWork(N), G(N);
    ASSERT_EQ(b.forward(src.data(), X.data(), st.p, nullptr), SigOk);
    ASSERT_EQ(b.forward(inPlace.data(), inPlace.data(), st.p, work), SigOk);
    ASSERT_EQ(b.forward(x.data(), withWork.data(), st.p, work), SigOk);
    ASSERT_EQ(sig_generic::FftRealForward(x.data(), G.data(), g, nullptr), SigOk);
    for (int i = 0; i < N; ++i) {
      ASSERT_EQ(Bits(src[i]), Bits(x[i])) << "source changed at " << i;
      ASSERT_EQ(Bits(inPlace[i]), Bits(X[i])) << "in place differs at " << i;
      ASSERT_EQ(Bits(withWork[i]), Bits(X[i])) << "caller's work differs at " << i;
    }
    Real err, mag;
    const std::vector<Real> ref = Reference(x, order);
    if (!ref.empty()) {
      MaxErr(X, ref, N, err, mag);
      EXPECT_LE(err, Bound(order, mag)) << "against the reference";
    }
    MaxErr(X, G, N, err, mag);
    EXPECT_LE(err, Bound(order, mag, 2)) << "against build 0";

    std::vector<double> back(N), backInPlace = X;
    ASSERT_EQ(b.inverse(X.data(), back.data(), st.p, work), SigOk);
    ASSERT_EQ(b.inverse(backInPlace.data(), backInPlace.data(), st.p, nullptr), SigOk);
    MaxErr(back, x, N, err, mag);
    EXPECT_LE(err, Bound(order, mag, 2));
    for (int i = 0; i < N; ++i) ASSERT_EQ(Bits(backInPlace[i]), Bits(back[i])) << "inverse in place at " << i;
    FftRealDestroy(g);
  }
}

// Buffers only 8-byte aligned give the bits of 16-byte aligned ones on every road: the passes then
// run through the work area and the tile copies move halves.
TEST_P(FftSimdBuild, UnalignedBuffersSameBits) {
  const Build& b = B();
  SKIP_WITHOUT_SET(b);
  for (int order : {6, 9, 14, b.firstLargeOrder - 1, b.firstLargeOrder, b.firstLargeOrder + 3}) {
    SCOPED_TRACE(order);
    const int N = 1 << order;
    State st(b, order, FftScaleSqrt);
    const std::vector<double> x = RandomSignal(N, 80 + order);
    std::vector<double> alignedMem(N + 2), oddMem(N + 2);
    double* aligned = alignedMem.data() + (reinterpret_cast<uintptr_t>(alignedMem.data()) % 16 ? 1 : 0);
    double* odd = oddMem.data() + (reinterpret_cast<uintptr_t>(oddMem.data()) % 16 ? 0 : 1);
    ASSERT_EQ(b.forward(x.data(), aligned, st.p, nullptr), SigOk);
    ASSERT_EQ(b.forward(x.data(), odd, st.p, nullptr), SigOk);
    for (int i = 0; i < N; ++i) ASSERT_EQ(Bits(odd[i]), Bits(aligned[i])) << "forward at " << i;
    ASSERT_EQ(b.inverse(aligned, aligned, st.p, nullptr), SigOk);
    ASSERT_EQ(b.inverse(odd, odd, st.p, nullptr), SigOk);
    for (int i = 0; i < N; ++i) ASSERT_EQ(Bits(odd[i]), Bits(aligned[i])) << "inverse at " << i;
  }
}

// The largest orders on a sparse input against its closed form, then a round trip in place.
TEST_P(FftSimdBuild, LargestOrders) {
  const Build& b = B();
  SKIP_WITHOUT_SET(b);
  for (int order : {FftMaxRealOrder}) {
    SCOPED_TRACE(order);
    const int N = 1 << order;
    State st(b, order, FftScaleInverse);
    ASSERT_NE(st.p, nullptr);
    std::vector<double> x(N);
    Sparse sp(order, 17 + order);
    sp.Fill(x.data(), N);
    ASSERT_EQ(b.forward(x.data(), x.data(), st.p, nullptr), SigOk);
    ExpectSparseSpectrum(sp, x.data(), order);
    ASSERT_EQ(b.inverse(x.data(), x.data(), st.p, nullptr), SigOk);
    // Back to the sparse input: subtract its few samples, and the rest must be near zero.
    for (size_t k = 0; k < sp.pos.size(); ++k) x[sp.pos[k]] -= sp.val[k];
    double worst = 0;
    for (int i = 0; i < N; ++i) worst = std::max(worst, std::fabs(x[i]));
    EXPECT_LE(worst, static_cast<double>(Bound(order, sp.MaxMagnitude(), 2)));
  }
}

// Every flag on every road of the build: scaled results are the unscaled ones times the scale, and
// each pair of directions returns the input (times N without scaling).
TEST_P(FftSimdBuild, EveryScalingFlag) {
  const Build& b = B();
  SKIP_WITHOUT_SET(b);
  const int flags[] = {FftScaleForward, FftScaleInverse, FftScaleSqrt, FftScaleNone};
  for (int order : {0, 2, 5, 6, 7, 12, 14, 15, 16, 17, 18}) {
    const int N = 1 << order;
    const std::vector<double> x = RandomSignal(N, 7 * order + 3);
    State plain(b, order, FftScaleNone);
    std::vector<double> Xplain(N);
    ASSERT_EQ(b.forward(x.data(), Xplain.data(), plain.p, nullptr), SigOk);
    for (int flag : flags) {
      SCOPED_TRACE(::testing::Message() << "order " << order << " flag " << flag);
      State st(b, order, flag);
      std::vector<double> X(N), back(N);
      ASSERT_EQ(b.forward(x.data(), X.data(), st.p, nullptr), SigOk);
      const double fs = st.p->scaleForward ? st.p->scale : 1.0;
      std::vector<Real> expected(Xplain.begin(), Xplain.end());
      for (auto& v : expected) v *= fs;
      Real err, mag;
      MaxErr(X, expected, N, err, mag);
      EXPECT_LE(err, Bound(order, mag));
      ASSERT_EQ(b.inverse(X.data(), back.data(), st.p, nullptr), SigOk);
      std::vector<Real> want(x.begin(), x.end());
      for (auto& v : want) v *= flag == FftScaleNone ? N : 1;
      MaxErr(back, want, N, err, mag);
      EXPECT_LE(err, Bound(order, mag, 2));
    }
  }
}

// The filter's road at order 11: forward both sequences, multiply the packed spectra, inverse; the
// circular convolution against a long-double direct one. Then the multiply's own cases.
TEST_P(FftSimdBuild, RoadAndSpectrumMultiply) {
  const Build& b = B();
  SKIP_WITHOUT_SET(b);
  const int N = 2048;
  State st(b, 11, FftScaleInverse);
  std::vector<double> taps(N, 0.0), signal = RandomSignal(N, 52);
  const std::vector<double> h = RandomSignal(512, 53);
  std::copy(h.begin(), h.end(), taps.begin());
  std::vector<Real> want(N, 0);
  for (int n = 0; n < N; ++n)
    for (int k = 0; k < 512; ++k) want[n] += static_cast<Real>(h[k]) * signal[(n - k + N) % N];
  ASSERT_EQ(b.forward(taps.data(), taps.data(), st.p, nullptr), SigOk);
  ASSERT_EQ(b.forward(signal.data(), signal.data(), st.p, nullptr), SigOk);
  ASSERT_EQ(b.multiply(taps.data(), signal.data(), N), SigOk);
  ASSERT_EQ(b.inverse(signal.data(), signal.data(), st.p, nullptr), SigOk);
  Real err, mag;
  MaxErr(signal, want, N, err, mag);
  EXPECT_LE(err, Bound(11, mag, 16));

  struct Case {
    int n;
    std::vector<double> a, c, want;
  } cases[] = {
      {1, {2}, {3}, {6}},
      {2, {2, 5}, {3, 7}, {6, 35}},
      {3, {2, 1, 2}, {3, 3, 4}, {6, 3 - 8, 6 + 4}},
      {6, {2, 5, 1, 2, 0, 1}, {3, 7, 3, 4, 2, 2}, {6, 35, 3 - 8, 6 + 4, 0 - 2, 2 + 0}},
  };
  for (const Case& c : cases) {
    std::vector<double> out = c.c;
    ASSERT_EQ(b.multiply(c.a.data(), out.data(), c.n), SigOk);
    EXPECT_EQ(out, c.want) << "n " << c.n;
  }
  double v[2] = {1, 2};
  EXPECT_EQ(b.multiply(v, v, 0), SigBadLength);
  EXPECT_EQ(b.multiply(nullptr, v, 0), SigNullPointer);
  EXPECT_EQ(b.multiply(v, nullptr, 2), SigNullPointer);
  EXPECT_EQ(v[1], 2);
}

// The forward transform with the spectrum multiply folded in gives the bits of the two calls, on
// the kernel, in-core, bit-reversal and large-order roads; a null spectrum is refused before any write.
TEST_P(FftSimdBuild, ForwardMultiplyIsForwardThenMultiply) {
  const Build& b = B();
  SKIP_WITHOUT_SET(b);
  for (int order : {0, 1, 3, 6, 7, 11, 16, 17, 18}) {
    SCOPED_TRACE(order);
    const int N = 1 << order;
    State st(b, order, FftScaleInverse);
    const std::vector<double> x = RandomSignal(N, 60 + order), h = RandomSignal(N, 61 + order);
    std::vector<double> twoCalls(N), fused = x;
    ASSERT_EQ(b.forward(x.data(), twoCalls.data(), st.p, nullptr), SigOk);
    ASSERT_EQ(b.multiply(h.data(), twoCalls.data(), N), SigOk);
    ASSERT_EQ(b.forwardMultiply(fused.data(), fused.data(), h.data(), st.p, nullptr), SigOk);
    for (int i = 0; i < N; ++i) ASSERT_EQ(Bits(fused[i]), Bits(twoCalls[i])) << i;
  }
  State st(b, 8, FftScaleInverse);
  std::vector<double> x(256, 1.0), dst(256, 4.0);
  EXPECT_EQ(b.forwardMultiply(x.data(), dst.data(), nullptr, st.p, nullptr), SigNullPointer);
  EXPECT_EQ(b.forwardMultiply(x.data(), dst.data(), x.data(), nullptr, nullptr), SigNullPointer);
  for (double v : dst) ASSERT_EQ(v, 4.0);
}

// Builds 1 to 5 agree bit for bit wherever they all run their own in-core transforms.
TEST(FftSimdAgreement, InCoreOrdersBitForBit) {
  for (const Build& b : kBuilds)
    if (!Supported(b)) GTEST_SKIP() << "this processor lacks " << b.feature;
  for (int order = 6; order <= sig_sse2::FftInCoreMaxOrder + 1; ++order) {
    SCOPED_TRACE(order);
    const int N = 1 << order;
    const std::vector<double> x = RandomSignal(N, order);
    std::vector<std::vector<double>> out;
    for (const Build& b : kBuilds) {
      State st(b, order, FftScaleSqrt);
      out.emplace_back(N);
      ASSERT_EQ(b.forward(x.data(), out.back().data(), st.p, nullptr), SigOk);
      ASSERT_EQ(b.inverse(out.back().data(), out.back().data(), st.p, nullptr), SigOk);
    }
    for (size_t k = 1; k < out.size(); ++k)
      for (int i = 0; i < N; ++i) ASSERT_EQ(Bits(out[k][i]), Bits(out[0][i])) << kBuilds[k].name << " at " << i;
  }
}

// A state is read only by the code that laid out its tables: every transform of every other code
// refuses it as a wrong object and writes nothing, at the orders of each road (fixed kernels, in core,
// bit reversal plus passes, large order where builds 3 and 4/5 split apart); its own code takes it.
TEST(FftSimdAgreement, EveryMakerRefusedByEveryOtherUser) {
  struct Code {
    const char* name;
    const char* feature;
    SigStatus (*create)(FftRealState**, int, int, int);
    SigStatus (*forward)(const double*, double*, const FftRealState*, void*);
    SigStatus (*inverse)(const double*, double*, const FftRealState*, void*);
    SigStatus (*forwardMultiply)(const double*, double*, const double*, const FftRealState*, void*);
  };
  std::vector<Code> codes = {{"generic", nullptr, &sig_generic::FftRealCreate, &sig_generic::FftRealForward,
                              &sig_generic::FftRealInverse, &sig_generic::FftRealForwardMultiply}};
  for (const Build& b : kBuilds) {
    if (Supported(b)) codes.push_back({b.name, b.feature, b.create, b.forward, b.inverse, b.forwardMultiply});
  }
  for (int order : {3, 8, 15, 20}) {
    const int N = 1 << order;
    const std::vector<double> x = RandomSignal(N, order);
    std::vector<double> dst(N);
    for (const Code& maker : codes) {
      FftRealState* st = nullptr;
      ASSERT_EQ(maker.create(&st, order, FftScaleInverse, 0), SigOk);
      for (const Code& user : codes) {
        SCOPED_TRACE(::testing::Message() << "order " << order << ", made by " << maker.name << ", used by "
                                          << user.name);
        const SigStatus want = &user == &maker ? SigOk : SigWrongObject;
        std::fill(dst.begin(), dst.end(), 7.0);
        EXPECT_EQ(user.forward(x.data(), dst.data(), st, nullptr), want);
        EXPECT_EQ(user.inverse(x.data(), dst.data(), st, nullptr), want);
        EXPECT_EQ(user.forwardMultiply(x.data(), dst.data(), x.data(), st, nullptr), want);
        if (want != SigOk) {
          EXPECT_EQ(std::count(dst.begin(), dst.end(), 7.0), N) << "a refused call wrote";
        }
      }
      int bytes;
      EXPECT_EQ(FftRealGetWorkSize(st, &bytes), SigOk);  // one routine for every build
      EXPECT_EQ(FftRealDestroy(st), SigOk);
    }
  }
}

// The complex transforms alone: the DFT at the smallest sizes (the 8-point path, first pass straight
// into the final one) and beyond; every alignment and in place give the same bits; an aligned
// distinct destination leaves the work area alone; the passes on bit-reversed input equal the
// natural-order transform; the inverse of the forward is n times the input.
TEST_P(FftSimdBuild, ComplexTransforms) {
  const Build& b = B();
  for (int f : {3, 4, 5, 6, 7, 10, 11, 14}) {
    SCOPED_TRACE(f);
    const int n = 1 << f;
    const int sineOrder = std::max(10, f + 1);
    std::vector<double> sine(((1 << sineOrder) / 4 + 1) + 8);
    sig_generic::FftBuildSineTable(sineOrder, sine.data());
    std::vector<int32_t> offsets(n / 4 + 16);
    alignas(16) static double tw[3 * (1 << 14)];  // 16n bytes for the largest n
    b.buildOffsets(f, offsets.data());
    b.buildTwiddles(f, sine.data(), sineOrder, tw);

    const std::vector<double> z = RandomSignal(2 * n, 900 + f);
    std::vector<double> work(2 * n + 2, 0.25), aligned(2 * n + 2), unaligned(2 * n + 2);
    double* dst = aligned.data() + (reinterpret_cast<uintptr_t>(aligned.data()) % 16 ? 1 : 0);
    double* odd = unaligned.data() + (reinterpret_cast<uintptr_t>(unaligned.data()) % 16 ? 0 : 1);
    double* w = work.data() + (reinterpret_cast<uintptr_t>(work.data()) % 16 ? 1 : 0);
    b.complexForward(z.data(), dst, n, tw, offsets.data(), w);
    for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(w[i], 0.25) << "work touched";
    if (n <= 2048) {
      const std::vector<Real> ref = NaiveComplexDft(z.data(), n, -1);
      Real err, mag;
      MaxErr(dst, ref, 2 * n, err, mag);
      EXPECT_LE(err, Bound(f, mag));
    }
    // Unaligned source and destination, and in place, through the work area.
    std::copy(z.begin(), z.end(), odd);
    std::vector<double> out2(2 * n);
    b.complexForward(odd, out2.data() + 0, n, tw, offsets.data(), w);
    b.complexForward(odd, odd, n, tw, offsets.data(), w);
    for (int i = 0; i < 2 * n; ++i) {
      ASSERT_EQ(Bits(out2[i]), Bits(dst[i])) << i;
      ASSERT_EQ(Bits(odd[i]), Bits(dst[i])) << "in place at " << i;
    }
    if (n >= 16) {
      std::vector<double> rev(2 * n + 2);
      double* r = rev.data() + (reinterpret_cast<uintptr_t>(rev.data()) % 16 ? 1 : 0);
      b.bitReverseCopy(z.data(), r, n, offsets.data());
      b.forwardPasses(r, n, tw, w, 1);
      for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(Bits(r[i]), Bits(dst[i])) << "passes at " << i;
      b.bitReverseCopy(z.data(), odd, n, offsets.data());
      b.forwardPasses(odd, n, tw, w, 1);
      for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(Bits(odd[i]), Bits(dst[i])) << "unaligned passes at " << i;
      // Block output: (re k, re k+1, im k, im k+1).
      b.bitReverseCopy(z.data(), r, n, offsets.data());
      b.forwardPasses(r, n, tw, w, 0);
      for (int k = 0; k < n; k += 2) {
        ASSERT_EQ(Bits(r[2 * k + 1]), Bits(dst[2 * k + 2])) << k;
        ASSERT_EQ(Bits(r[2 * k + 2]), Bits(dst[2 * k + 1])) << k;
      }
    }
    std::vector<double> back(2 * n);
    b.complexInverse(dst, back.data(), n, tw, offsets.data(), w);
    Real err, mag;
    std::vector<Real> want(z.begin(), z.end());
    for (auto& v : want) v *= n;
    MaxErr(back, want, 2 * n, err, mag);
    EXPECT_LE(err, Bound(f, mag, 2));
  }
}

// The split-format transforms against their interleaved twins: the same bits at n = 8, at even
// orders and (build 1, whose odd orders start with 8-point butterflies too) at odd ones; the DFT
// to rounding otherwise; the passes give the interleaved passes' bits at every order; in place
// equals out of place; the inverse of the forward is n times the input.
TEST_P(FftSimdBuild, SplitFormatTransforms) {
  const Build& b = B();
  for (int f : {3, 4, 5, 6, 7, 10, 11}) {
    SCOPED_TRACE(f);
    const int n = 1 << f;
    std::vector<double> sine((1 << 12) / 4 + 8);
    sig_generic::FftBuildSineTable(12, sine.data());
    std::vector<int32_t> offsets(n / 4 + 16);
    alignas(16) static double tw[2 * 2048 + 64];
    alignas(16) static double work[2 * 2048];
    b.buildOffsets(f, offsets.data());
    b.buildTwiddles(f, sine.data(), 12, tw);
    const std::vector<double> z = RandomSignal(2 * n, 700 + f);
    std::vector<double> re(n), im(n), outRe(n + 1), outIm(n + 1), twin(2 * n);
    for (int j = 0; j < n; ++j) {
      re[j] = z[2 * j];
      im[j] = z[2 * j + 1];
    }
    b.complexForward(z.data(), twin.data(), n, tw, offsets.data(), work);
    b.splitForward(re.data(), im.data(), outRe.data() + 1, outIm.data(), n, tw, offsets.data(), work);
    const bool sameBits = f == 3 || f % 2 == 0 || std::string(b.name) == "sse2";
    Real err, mag;
    std::vector<double> joined(2 * n);
    for (int j = 0; j < n; ++j) {
      joined[2 * j] = outRe[j + 1];
      joined[2 * j + 1] = outIm[j];
    }
    if (sameBits) {
      for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(Bits(joined[i]), Bits(twin[i])) << i;
    } else {
      MaxErr(joined, NaiveComplexDft(z.data(), n, -1), 2 * n, err, mag);
      EXPECT_LE(err, Bound(f, mag));
    }
    std::vector<double> inRe = re, inIm = im;
    b.splitForward(inRe.data(), inIm.data(), inRe.data(), inIm.data(), n, tw, offsets.data(), work);
    for (int j = 0; j < n; ++j) {
      ASSERT_EQ(Bits(inRe[j]), Bits(outRe[j + 1])) << "in place at " << j;
      ASSERT_EQ(Bits(inIm[j]), Bits(outIm[j])) << "in place at " << j;
    }
    std::vector<double> backRe(n), backIm(n), back(2 * n);
    b.splitInverse(inRe.data(), inIm.data(), backRe.data(), backIm.data(), n, tw, offsets.data(), work);
    for (int j = 0; j < n; ++j) {
      back[2 * j] = backRe[j];
      back[2 * j + 1] = backIm[j];
    }
    std::vector<Real> want(z.begin(), z.end());
    for (auto& v : want) v *= n;
    MaxErr(back, want, 2 * n, err, mag);
    EXPECT_LE(err, Bound(f, mag, 2));
    if (n < 16) continue;
    std::vector<double> rev(2 * n);
    b.bitReverseCopy(z.data(), rev.data(), n, offsets.data());
    for (int j = 0; j < n; ++j) {
      re[j] = rev[2 * j];
      im[j] = rev[2 * j + 1];
    }
    // The passes on bit-reversed split input: the interleaved passes' bits, both directions.
    for (bool fwd : {true, false}) {
      SCOPED_TRACE(fwd ? "forward passes" : "inverse passes");
      std::vector<double> pairs = rev, sre(n), sim(n);
      for (int j = 0; j < n; ++j) {
        sre[j] = rev[2 * j];
        sim[j] = rev[2 * j + 1];
      }
      (fwd ? b.forwardPasses : b.inversePasses)(pairs.data(), n, tw, work, 1);
      (fwd ? b.splitForwardPasses : b.splitInversePasses)(sre.data(), sim.data(), n, tw, work);
      for (int j = 0; j < n; ++j) {
        ASSERT_EQ(Bits(sre[j]), Bits(pairs[2 * j])) << j;
        ASSERT_EQ(Bits(sim[j]), Bits(pairs[2 * j + 1])) << j;
      }
      if (!fwd) {
        Real err, mag;
        MaxErr(pairs, NaiveComplexDft(z.data(), n, 1), 2 * n, err, mag);
        EXPECT_LE(err, Bound(f, mag));
      }
    }
  }
}

// Split data where one array of a pair is 16-byte aligned and the other is not, sources and
// destinations, transforms and passes: the bits of the call on aligned arrays.
TEST_P(FftSimdBuild, SplitPairsOfMixedAlignment) {
  const Build& b = B();
  for (int f : {3, 4, 7, 10}) {
    SCOPED_TRACE(f);
    const int n = 1 << f;
    std::vector<double> sine((1 << 12) / 4 + 8);
    sig_generic::FftBuildSineTable(12, sine.data());
    std::vector<int32_t> offsets(n / 4 + 16);
    alignas(16) static double tw[2 * 1024 + 64], work[2 * 1024];
    b.buildOffsets(f, offsets.data());
    b.buildTwiddles(f, sine.data(), 12, tw);
    const std::vector<double> z = RandomSignal(2 * n, 900 + f);
    // Four 16-byte aligned arrays; `shift` moves an array by one double off its boundary.
    alignas(16) static double mem[4][1024 + 2];
    auto at = [](int array, bool shift) { return mem[array] + (shift ? 1 : 0); };
    auto load = [&](double* re, double* im) {
      for (int j = 0; j < n; ++j) {
        re[j] = z[2 * j];
        im[j] = z[2 * j + 1];
      }
    };
    for (bool fwd : {true, false}) {
      SCOPED_TRACE(fwd ? "forward" : "inverse");
      auto transform = fwd ? b.splitForward : b.splitInverse;
      load(at(0, false), at(1, false));
      transform(at(0, false), at(1, false), at(2, false), at(3, false), n, tw, offsets.data(), work);
      const std::vector<double> wantRe(at(2, false), at(2, false) + n), wantIm(at(3, false), at(3, false) + n);
      // Source pair, destination pair: re shifted, im shifted, each of the two.
      for (int mix = 1; mix < 16; ++mix) {
        SCOPED_TRACE(mix);
        const bool s0 = mix & 1, s1 = mix & 2, d0 = mix & 4, d1 = mix & 8;
        load(at(0, s0), at(1, s1));
        std::fill(mem[2], mem[2] + 1026, 5.0);
        std::fill(mem[3], mem[3] + 1026, 5.0);
        transform(at(0, s0), at(1, s1), at(2, d0), at(3, d1), n, tw, offsets.data(), work);
        for (int j = 0; j < n; ++j) {
          ASSERT_EQ(Bits(at(2, d0)[j]), Bits(wantRe[j])) << j;
          ASSERT_EQ(Bits(at(3, d1)[j]), Bits(wantIm[j])) << j;
        }
        // In place on the source pair.
        transform(at(0, s0), at(1, s1), at(0, s0), at(1, s1), n, tw, offsets.data(), work);
        for (int j = 0; j < n; ++j) {
          ASSERT_EQ(Bits(at(0, s0)[j]), Bits(wantRe[j])) << "in place at " << j;
          ASSERT_EQ(Bits(at(1, s1)[j]), Bits(wantIm[j])) << "in place at " << j;
        }
      }
      if (n < 16) continue;
      auto passes = fwd ? b.splitForwardPasses : b.splitInversePasses;
      load(at(0, false), at(1, false));
      passes(at(0, false), at(1, false), n, tw, work);
      const std::vector<double> passRe(at(0, false), at(0, false) + n), passIm(at(1, false), at(1, false) + n);
      for (int mix = 1; mix < 4; ++mix) {
        load(at(0, mix & 1), at(1, mix & 2));
        passes(at(0, mix & 1), at(1, mix & 2), n, tw, work);
        for (int j = 0; j < n; ++j) {
          ASSERT_EQ(Bits(at(0, mix & 1)[j]), Bits(passRe[j])) << "passes, mix " << mix << " at " << j;
          ASSERT_EQ(Bits(at(1, mix & 2)[j]), Bits(passIm[j])) << "passes, mix " << mix << " at " << j;
        }
      }
    }
  }
}

// The real steps against build 0's on the same input and the same sine values, bit for bit; the
// pre-processing in place equals it out of place; element 0 is left alone.
TEST_P(FftSimdBuild, RealStepsMatchBuild0) {
  const Build& b = B();
  for (int order : {6, 7, 10, 13}) {
    SCOPED_TRACE(order);
    const int N = 1 << order, n = N / 2;
    const int sineOrder = std::max(10, order);
    std::vector<double> sine((1 << sineOrder) / 4 + 8);
    const double* table = sig_generic::FftSineTable1024;
    if (order > 10) {
      sig_generic::FftBuildSineTable(order, sine.data());
      table = sine.data();
    }
    alignas(32) static double simdFwd[1 << 13], simdInv[1 << 13], genFwd[1 << 14], genInv[1 << 14];
    b.buildRealForward(order, table, sineOrder, simdFwd);
    b.buildRealInverse(order, table, sineOrder, simdInv);
    sig_generic::FftBuildRealForwardTwiddles(order, table, sineOrder, genFwd);
    sig_generic::FftBuildRealInverseTwiddles(order, table, sineOrder, genInv);

    const std::vector<double> z = RandomSignal(N, 40 + order);
    std::vector<double> mine = z, theirs = z;
    b.post(mine.data(), n, 1, simdFwd);
    sig_generic::FftRealForwardPost(theirs.data(), n, 1, genFwd);
    for (int i = 0; i < N; ++i) ASSERT_EQ(Bits(mine[i]), Bits(theirs[i])) << "post at " << i;

    std::vector<double> out(N, 9.0), inPlace = z;
    theirs.assign(N, 9.0);
    b.pre(z.data(), out.data(), n, -1, simdInv);
    b.pre(inPlace.data(), inPlace.data(), n, -1, simdInv);
    sig_generic::FftRealInversePre(z.data(), theirs.data(), n, -1, genInv);
    EXPECT_EQ(out[0], 9.0);
    EXPECT_EQ(out[1], 9.0);
    for (int i = 2; i < N; ++i) {
      ASSERT_EQ(Bits(out[i]), Bits(theirs[i])) << "pre at " << i;
      ASSERT_EQ(Bits(inPlace[i]), Bits(out[i])) << "pre in place at " << i;
    }
  }
}

// The table builders against worked examples: the bit-reversal list of orders 1 to 6; the stage
// blocks of order 4 over a sine table of order 4 (every negated entry formed as 0.0 - x, so the
// imaginary parts of entry 0 are +0.0), and the sizes of orders 3 to 6; the grouped real twiddles of
// order 4, the last group of order 6, the room of order 11, and the pair layout of orders 0 to 3;
// the sine table and the checked zero fill of the build.
TEST_P(FftSimdBuild, TablesOfTheWorkedExamples) {
  const Build& b = B();
  auto end = [](const void* start, int bytes) {
    return reinterpret_cast<const char*>(start) + RoundUp32(bytes);  // start is 32-byte aligned
  };
  alignas(32) static int32_t list[64];
  EXPECT_EQ(b.buildOffsets(1, list), list);
  const std::vector<int32_t> lists[] = {
      {0, 0},
      {0, 2, 0},
      {0, 4, 2, 6, 0},
      {0, 8, 4, 12, 2, 10, 6, 14, 0},
      {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30, 0},
  };
  for (int f = 2; f <= 6; ++f) {
    const std::vector<int32_t>& want = lists[f - 2];
    std::fill(std::begin(list), std::end(list), -1);
    EXPECT_EQ(b.buildOffsets(f, list), end(list, 4 * static_cast<int>(want.size()))) << f;
    EXPECT_EQ(std::vector<int32_t>(list, list + want.size()), want) << f;
  }

  alignas(32) static double sine[1024 / 4 + 8];
  const double* afterSine = b.sineTable(4, sine);
  EXPECT_EQ(afterSine, reinterpret_cast<const double*>(end(sine, 8 * 5)));
  for (int i = 0; i <= 4; ++i) ASSERT_EQ(Bits(sine[i]), Bits(sig_generic::FftSineTable1024[64 * i])) << i;
  auto sj = [&](int j) { return sine[j]; };
  auto nj = [&](int j) { return 0.0 - sine[j]; };
  const double stage16[24] = {
      sj(4), sj(3), nj(0), nj(1), sj(4), sj(2), nj(0), nj(2), sj(4), sj(1), nj(0), nj(3),
      sj(2), sj(1), nj(2), nj(3), sj(0), nj(2), nj(4), nj(2), nj(2), nj(3), nj(2), sj(1),
  };
  alignas(32) static double tw[2048];
  std::fill(std::begin(tw), std::end(tw), 9.0);
  EXPECT_EQ(b.buildTwiddles(3, sine, 4, tw), tw);
  EXPECT_EQ(tw[0], 9.0);
  EXPECT_EQ(b.buildTwiddles(4, sine, 4, tw), reinterpret_cast<const void*>(end(tw, 16 * 16)));
  for (int i = 0; i < 24; ++i) ASSERT_EQ(Bits(tw[i]), Bits(stage16[i])) << "order 4, double " << i;
  EXPECT_EQ(Bits(tw[2]), Bits(0.0));
  EXPECT_EQ(tw[24], 9.0);
  std::fill(std::begin(tw), std::end(tw), 9.0);
  b.buildTwiddles(5, sig_generic::FftSineTable1024, 10, tw);
  EXPECT_NE(tw[47], 9.0);
  EXPECT_EQ(tw[48], 9.0);  // one block of 8 entries
  std::fill(std::begin(tw), std::end(tw), 9.0);
  EXPECT_EQ(b.buildTwiddles(6, sig_generic::FftSineTable1024, 10, tw), reinterpret_cast<const void*>(end(tw, 1024)));
  EXPECT_NE(tw[119], 9.0);
  EXPECT_EQ(tw[120], 9.0);  // the blocks of 16 and 64 points
  for (int i : {2, 6, 10, 24 + 2, 24 + 6, 24 + 10}) EXPECT_EQ(Bits(tw[i]), Bits(0.0)) << "entry 0 at " << i;
  EXPECT_EQ(Bits(tw[24 + 1]), Bits(sig_generic::FftSineTable1024[256 - 16]));  // cos(2 pi / 64)

  alignas(32) static double real[1024];
  struct RealCase {
    int order, sineOrder;
    bool forward;
    std::vector<double> want;
    int bytes;  // the room the builder reports
  };
  const double* s10 = sig_generic::FftSineTable1024;
  const RealCase cases[] = {
      {4, 4, true, {0.5 * sj(3), 0.5 * sj(2), 0.5 - 0.5 * sj(1), 0.5 - 0.5 * sj(2), 0.5 * sj(1), 0.5 * sj(0),
                    0.5 - 0.5 * sj(3), 0.5 - 0.5 * sj(4)}, 64},
      {4, 4, false, {sj(3), sj(2), nj(1), nj(2), sj(1), sj(0), nj(3), nj(4)}, 64},
      {3, 4, true, {0.5 * sj(4), 0.5 - 0.5 * sj(0), 0.5 * sj(2), 0.5 - 0.5 * sj(2)}, 32},
      {3, 4, false, {sj(4), nj(0), sj(2), nj(2)}, 32},
      {2, 4, true, {0.5, 0.5}, 32},
      {2, 4, false, {1.0, 0.0}, 32},  // +0.0, where build 0 writes -0.0
      {1, 4, true, {}, 32},
      {0, 4, false, {}, 32},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "order " << c.order << (c.forward ? " forward" : " inverse"));
    std::fill(std::begin(real), std::end(real), 9.0);
    const void* e = (c.forward ? b.buildRealForward : b.buildRealInverse)(c.order, sine, c.sineOrder, real);
    EXPECT_EQ(e, reinterpret_cast<const void*>(end(real, c.bytes)));
    for (size_t i = 0; i < c.want.size(); ++i) ASSERT_EQ(Bits(real[i]), Bits(c.want[i])) << i;
    EXPECT_EQ(real[c.want.size()], 9.0);
  }
  // Order 6 (the smallest a state holds): pairs 1 to 16 in 8 groups; order 11: 1024 doubles.
  b.buildRealForward(6, s10, 10, real);
  const double last6[4] = {0.5 * s10[16], 0.0, 0.5 - 0.5 * s10[15 * 16], 0.0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Bits(real[28 + i]), Bits(last6[i])) << i;
  alignas(32) static double sine11[512 + 8], real11[1024 + 8];
  std::fill(std::begin(real11), std::end(real11), 9.0);
  b.sineTable(11, sine11);
  EXPECT_EQ(b.buildRealForward(11, sine11, 11, real11), reinterpret_cast<const void*>(real11 + 1024));
  EXPECT_NE(real11[1023], 9.0);
  EXPECT_EQ(real11[1024], 9.0);

  // The sine table of the build is build 0's, bit for bit, at the static and the computed orders.
  for (int order : {4, 10, 11, 13}) {
    std::vector<double> mine((1 << order) / 4 + 8, 9.0), theirs(mine.size(), 9.0);
    b.sineTable(order, mine.data());
    sig_generic::FftBuildSineTable(order, theirs.data());
    for (size_t i = 0; i < mine.size(); ++i) ASSERT_EQ(Bits(mine[i]), Bits(theirs[i])) << order << " at " << i;
  }
  unsigned char bytes[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(b.zeroBytes(nullptr, 4), SigNullPointer);
  EXPECT_EQ(b.zeroBytes(bytes, 0), SigBadLength);
  EXPECT_EQ(b.zeroBytes(bytes + 1, 3), SigOk);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 5), (std::vector<unsigned char>{1, 0, 0, 0, 5}));
}

TEST_P(FftSimdBuild, ScaleDoubles) {
  const Build& b = B();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> d = {1.5, -0.0, nan, 3.0, 5.0};
  b.scale(1.0, d.data(), 5);
  EXPECT_EQ(Bits(d[1]), Bits(-0.0));
  EXPECT_TRUE(std::isnan(d[2]));
  EXPECT_EQ(b.scale(2.0, d.data() + 1, 4), SigOk);  // an odd start and an odd tail
  EXPECT_EQ(d[0], 1.5);
  EXPECT_EQ(d[3], 6.0);
  EXPECT_EQ(d[4], 10.0);
  EXPECT_EQ(b.scale(-0.0, d.data(), 5), SigOk);
  for (double v : d) EXPECT_EQ(Bits(v), 0u);
  d.assign(5, 1.0);
  b.scale(nan, d.data(), 5);
  for (double v : d) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(b.scale(2.0, d.data(), 0), SigBadLength);
  EXPECT_EQ(b.scale(2.0, nullptr, 0), SigNullPointer);
}

// Builds 3 to 5: two strided driver calls and one combine make the 4n-point transform, interleaved
// and split, both directions; each driver half is the n-point transform of its own residue, untouched
// by the other two; the drivers give the same bits in place and unaligned (through the work area);
// above 512 points they block their early stages (n = 1024: one block for U and one for V; n = 2048:
// two each), with the bits of the plain stage order; a combine over fewer values than a quarter
// writes only those.
TEST(FftSimdStrided, FourTransformsMakeOne) {
  if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "this processor lacks ssse3; builds 3 to 5 not run";
  using namespace sig_ssse3;
  for (int f : {6, 7, 10, 11}) {
    SCOPED_TRACE(f);
    const int n = 1 << f, big = 4 * n;
    std::vector<double> sine((1 << 13) / 4 + 8);
    sig_generic::FftBuildSineTable(13, sine.data());
    std::vector<int32_t> offsets(n / 4 + 16);
    FftBuildBitReverseTable(f, offsets.data());
    alignas(16) static double tw[2 * 8192 + 64], slots[2 * 8192], work[2 * 4096];
    FftBuildRadix4Twiddles(f + 2, sine.data(), 13, tw);  // a table of order f + 2 serves order f
    // The combine's records: the last stage of the order-(f + 2) table.
    const double* last = tw;
    for (int L = (f & 1) ? 8 : 4; L < n; L *= 4) last += 6 * L;
    const std::vector<double> x = RandomSignal(2 * big, 500 + f);
    std::vector<double> re(big), im(big);
    for (int j = 0; j < big; ++j) {
      re[j] = x[2 * j];
      im[j] = x[2 * j + 1];
    }
    for (bool fwd : {true, false}) {
      SCOPED_TRACE(fwd ? "forward" : "inverse");
      const std::vector<Real> want = NaiveComplexDft(x.data(), big, fwd ? -1 : 1);
      Real err, mag;
      // Interleaved: the halves first, against the n-point transforms of their residues.
      (fwd ? FftStridedForward : FftStridedInverse)(x.data(), slots, n, tw, offsets.data(), work);
      (fwd ? FftStridedForward : FftStridedInverse)(x.data() + 4, slots + 4 * n, n, tw, offsets.data(), work);
      for (int r = 0; r < 4; ++r) {
        std::vector<double> sub(2 * n), got(2 * n);
        for (int j = 0; j < n; ++j) {
          sub[2 * j] = x[2 * (4 * j + r)];
          sub[2 * j + 1] = x[2 * (4 * j + r) + 1];
        }
        for (int k = 0; k < n; ++k) {  // slot k of quarter r, from its block
          const double* blk = slots + 2 * (r * n + (k & ~1));
          got[2 * k] = blk[k & 1];
          got[2 * k + 1] = blk[2 + (k & 1)];
        }
        MaxErr(got, NaiveComplexDft(sub.data(), n, fwd ? -1 : 1), 2 * n, err, mag);
        ASSERT_LE(err, Bound(f, mag)) << "residue " << r;
      }
      std::vector<double> out(2 * big, 3.0);
      (fwd ? FftRadix4CombineForward : FftRadix4CombineInverse)(slots, out.data(), n, n, last);
      MaxErr(out, want, 2 * big, err, mag);
      EXPECT_LE(err, Bound(f + 2, mag));
      // The same drivers in place and into an unaligned destination.
      std::vector<double> copy = x, oddMem(4 * n + 2);
      double* odd = oddMem.data() + (reinterpret_cast<uintptr_t>(oddMem.data()) % 16 ? 0 : 1);
      (fwd ? FftStridedForward : FftStridedInverse)(copy.data(), copy.data(), n, tw, offsets.data(), work);
      (fwd ? FftStridedForward : FftStridedInverse)(x.data(), odd, n, tw, offsets.data(), work);
      for (int i = 0; i < 4 * n; ++i) {
        ASSERT_EQ(Bits(copy[i]), Bits(slots[i])) << "in place at " << i;
        ASSERT_EQ(Bits(odd[i]), Bits(slots[i])) << "unaligned at " << i;
      }
      // Split input and output.
      std::vector<double> outRe(big, 3.0), outIm(big, 3.0);
      (fwd ? FftStridedSplitForward : FftStridedSplitInverse)(re.data(), im.data(), slots, n, tw, offsets.data());
      (fwd ? FftStridedSplitForward : FftStridedSplitInverse)(re.data() + 2, im.data() + 2, slots + 4 * n, n, tw,
                                                              offsets.data());
      (fwd ? FftRadix4CombineSplitForward : FftRadix4CombineSplitInverse)(slots, outRe.data(), outIm.data(), n, n,
                                                                          last);
      for (int k = 0; k < big; ++k) {
        ASSERT_EQ(Bits(outRe[k]), Bits(out[2 * k])) << "split at " << k;
        ASSERT_EQ(Bits(outIm[k]), Bits(out[2 * k + 1])) << "split at " << k;
      }
      // A combine over the first two values of each quarter only.
      std::vector<double> part(2 * big, 3.0);
      (fwd ? FftRadix4CombineForward : FftRadix4CombineInverse)(slots, part.data(), n, 2, last);
      for (int e = 0; e < big; ++e) {
        const bool written = e % n < 2;
        ASSERT_EQ(Bits(part[2 * e]), Bits(written ? out[2 * e] : 3.0)) << e;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, FftSimdBuild, ::testing::Range(0, static_cast<int>(std::size(kBuilds))), BuildName);

// ---- the large-order machinery ----

// One build's large-order routines, with the orders where its bit reversal changes its road.
struct LargeBuild {
  const Build& b;
  int firstOrder;  // the lowest complex order the real transforms hand over
  int tiledOrder;  // tiles in the bit reversal from here; out of place a copy first from gatherLimit
  int gatherLimit;
  void (*getSizes)(int, int*, int*, int*);
  void (*getSizesStep)(int, int*, int*, int*);
  void (*forward)(const FftRealState*, const double*, double*, int, void*);
  void (*inverse)(const FftRealState*, const double*, double*, int, void*);
  void (*forwardStep)(const FftRealState*, double*, int, int, void*);
  void (*column[4])(const void*, void*, int, int, const double*);  // radix 4, 4 inverse, 2, 2 inverse
  void (*gather)(const double*, void*, int, int, int);
  void (*scatter)(double*, const void*, int, int, int, int);
  void (*gatherSplit)(const double*, const double*, void*, int, int, int);
  void (*scatterSplit)(double*, double*, const void*, int, int, int);
  SigStatus (*copyChecked)(const void*, void*, int);
  void* (*tileIndexList)(int, int, int32_t*);
};

#define FFT_LARGE_TEST_BUILD(ns, index, first, tiled, gather)                                     \
  LargeBuild {                                                                                     \
    kBuilds[index], first, tiled, gather, &ns::FftLargeGetSizes, &ns::FftLargeGetSizesStep,        \
        &ns::FftLargeForward, &ns::FftLargeInverse, &ns::FftLargeForwardStep,                      \
        {&ns::FftColumnRadix4Forward, &ns::FftColumnRadix4Inverse, &ns::FftColumnRadix2Forward,    \
         &ns::FftColumnRadix2Inverse},                                                             \
        &ns::FftTileGather, &ns::FftTileScatter, &ns::FftTileGatherSplit, &ns::FftTileScatterSplit, \
        &ns::VecCopyBytesChecked, &ns::FftBuildTileIndexList                                       \
  }

const LargeBuild kLargeBuilds[] = {
    FFT_LARGE_TEST_BUILD(sig_sse2, 0, 14, 16, 17),
    FFT_LARGE_TEST_BUILD(sig_sse3, 1, 15, 17, 18),
    FFT_LARGE_TEST_BUILD(sig_ssse3, 2, 17, 18, 22),
    FFT_LARGE_TEST_BUILD(sig_ssse3bc, 3, 17, 18, 22),
};

class FftSimdLarge : public ::testing::TestWithParam<int> {
 protected:
  const LargeBuild& L() const { return kLargeBuilds[GetParam()]; }
};

// A build's state of complex order f with its work buffer, aligned as the front ends align it.
struct LargeState {
  FftRealState* p = nullptr;
  std::vector<char> work;
  LargeState(SigStatus (*create)(FftRealState**, int, int, int), int f, int flag) {
    EXPECT_EQ(create(&p, f + 1, flag, 0), SigOk);
    work.resize(p->workBytes + 32);
  }
  ~LargeState() { FftRealDestroy(p); }
  void* Work() { return work.data() + (32 - reinterpret_cast<uintptr_t>(work.data()) % 32) % 32; }
};

// The worked sizes of the large-order tables, and the state size the size query builds from them.
TEST(FftSimdLargeSizes, WorkedValues) {
  struct Case {
    int build, f, S, W;
  } cases[] = {
      {0, 14, 278560, 16384},     // 16 rows of 1024 points
      {0, 18, 4325408, 131072},   // 32 rows of 8192, odd A
      {0, 22, 71434272, 131072},  // 16 rows of order 18, each split again
      {1, 15, 557088, 32768},   {2, 17, 2129952, 32768},    {3, 17, 2129952, 32768},
      {2, 21, 33685536, 131072}, {3, 21, 34078752, 524288},  // 256 rows of 8192, 64 rows of 32768
  };
  for (const Case& c : cases) {
    const LargeBuild& lb = kLargeBuilds[c.build];
    SCOPED_TRACE(::testing::Message() << lb.b.name << " f " << c.f);
    int S = -1, I = -1, W = -1;
    lb.getSizes(c.f, &S, &I, &W);
    EXPECT_EQ(S, c.S);
    EXPECT_EQ(I, 0);
    EXPECT_EQ(W, c.W);
  }
  // The level below the top of build 1's order 22 is its order 18 sized on its own.
  int S18, I18, W18, S22, I22, W22;
  kLargeBuilds[0].getSizesStep(18, &S18, &I18, &W18);
  kLargeBuilds[0].getSizes(22, &S22, &I22, &W22);
  EXPECT_EQ(S22 - (16 << 22), S18);
  // Build 1, real order 15: the large tables, the list room, the two real twiddle tables, the header.
  int s, i, w;
  ASSERT_EQ(sig_sse2::FftRealGetSize(15, FftScaleInverse, 0, &s, &i, &w), SigOk);
  EXPECT_EQ(s, 278560 + 16416 + 2 * 131072 + 128);
  EXPECT_EQ(i, 65568 + 32);
  EXPECT_EQ(w, 16384 + 32);
}

// Every large real order of every build: the size query is the large-order sizes plus build 0's
// regions, and a state holds the work size the tables were built with.
TEST_P(FftSimdLarge, SizeQueryFromLargeSizes) {
  const LargeBuild& lb = L();
  for (int order = lb.firstOrder + 1; order <= FftMaxRealOrder; ++order) {
    SCOPED_TRACE(order);
    const int f = order - 1, n = 1 << f;
    int S, I, W, s, i, w;
    lb.getSizes(f, &S, &I, &W);
    ASSERT_EQ(lb.b.getSize(order, FftScaleNone, 0, &s, &i, &w), SigOk);
    EXPECT_EQ(s, S + RoundUp32(n + 4) + 2 * RoundUp32(16 * n / 2) + 128);
    EXPECT_EQ(i, RoundUp32(4 * n + 8) + I + 32);
    EXPECT_EQ(w, W + 32);
    if (f >= lb.tiledOrder) {
      EXPECT_GE(W, 32768);
    }
  }
  LargeState st(lb.b.create, lb.firstOrder, FftScaleNone);
  int S, I, W;
  lb.getSizes(lb.firstOrder, &S, &I, &W);
  EXPECT_EQ(st.p->workBytes, W);
}

// The tile index list (32 rev(i) over f - 10 bits, tile 0 and every self-reversed tile its own
// partner), then build 0's swap pairs of order 10; in a state of a tiled order it is what the
// bit-reversal area holds.
TEST_P(FftSimdLarge, TileIndexListAndSwapTable) {
  const LargeBuild& lb = L();
  alignas(32) static int32_t list[(1 << 12) + 512], pairs[512];
  void* end = lb.tileIndexList(12, 5, list);
  EXPECT_EQ(std::vector<int32_t>(list, list + 4), (std::vector<int32_t>{0, 64, 32, 96}));
  sig_generic::FftBuildBitReverseTable(10, pairs);
  for (int k = 0; k <= 256; ++k) ASSERT_EQ(list[4 + k], pairs[k]) << k;
  EXPECT_EQ(end, reinterpret_cast<void*>(RoundUp32(static_cast<int>(sizeof(int32_t) * (4 + 257))) +
                                         reinterpret_cast<uintptr_t>(list)));
  const int f = lb.tiledOrder, tiles = 1 << (f - 10);
  lb.tileIndexList(f, 5, list);
  int selfPartners = 0;
  for (int i = 0; i < tiles; ++i) {
    int r = 0;
    for (int bit = 0; bit < f - 10; ++bit) r |= ((i >> bit) & 1) << (f - 11 - bit);
    ASSERT_EQ(list[i], 32 * r) << i;
    ASSERT_EQ(list[r], 32 * i) << "partners are mutual at " << i;
    selfPartners += r == i;
  }
  EXPECT_GE(selfPartners, 2);
  LargeState st(lb.b.create, f, FftScaleNone);
  for (int k = 0; k < tiles + 257; ++k) ASSERT_EQ(st.p->swapPairs[k], list[k]) << k;
}

// At the orders where the bit reversal changes its road (the lowest order, the tiled order, the
// first order that copies before exchanging tiles, and the odd split of build 1 at 18): forward and
// inverse against build 0's large-order transform, src untouched out of place, in place the same
// bits; builds 4 and 5 at 21 against build 3 (their other split).
TEST_P(FftSimdLarge, EveryBitReversalRoad) {
  const LargeBuild& lb = L();
  SKIP_WITHOUT_SET(lb.b);
  std::vector<int> orders = {lb.firstOrder, lb.tiledOrder - 1, lb.tiledOrder, lb.gatherLimit};
  if (GetParam() == 0) orders.push_back(18);
  if (lb.gatherLimit > 18) orders = {lb.firstOrder, lb.tiledOrder, lb.gatherLimit};
  if (GetParam() == 3) orders.push_back(21);
  std::sort(orders.begin(), orders.end());
  orders.erase(std::unique(orders.begin(), orders.end()), orders.end());
  for (int f : orders) {
    SCOPED_TRACE(::testing::Message() << "f " << f);
    const int n = 1 << f;
    LargeState st(lb.b.create, f, FftScaleSqrt);
    FftRealState* g = nullptr;
    ASSERT_EQ(sig_generic::FftRealCreate(&g, f + 1, FftScaleSqrt, 0), SigOk);
    std::vector<char> gWork(g->workBytes + 32);
    const std::vector<double> z = RandomSignal(2 * n, 40 + f);
    for (bool fwd : {true, false}) {
      SCOPED_TRACE(fwd ? "forward" : "inverse");
      std::vector<double> src = z, out(2 * n), inPlace = z, want(2 * n);
      (fwd ? lb.forward : lb.inverse)(st.p, src.data(), out.data(), f, st.Work());
      (fwd ? lb.forward : lb.inverse)(st.p, inPlace.data(), inPlace.data(), f, st.Work());
      (fwd ? sig_generic::FftLargeForward : sig_generic::FftLargeInverse)(g, z.data(), want.data(), f, gWork.data());
      for (int i = 0; i < 2 * n; ++i) {
        ASSERT_EQ(Bits(src[i]), Bits(z[i])) << "source changed at " << i;
        ASSERT_EQ(Bits(inPlace[i]), Bits(out[i])) << "in place differs at " << i;
      }
      Real err, mag;
      MaxErr(out, want, 2 * n, err, mag);
      EXPECT_LE(err, Bound(f, mag, 2)) << "against build 0";
      if (GetParam() == 3 && f == 21) {
        LargeState three(sig_ssse3::FftRealCreate, f, FftScaleSqrt);
        EXPECT_NE(three.p->workBytes, st.p->workBytes) << "the same split as build 3";
        std::vector<double> other(2 * n);
        (fwd ? sig_ssse3::FftLargeForward : sig_ssse3::FftLargeInverse)(three.p, z.data(), other.data(), f,
                                                                        three.Work());
        MaxErr(out, other, 2 * n, err, mag);
        EXPECT_LE(err, Bound(f, mag, 2)) << "against build 3";
      }
    }
    FftRealDestroy(g);
  }
}

// A level below the top (build 1, order 18 inside order 22) leaves its result in blocks of two
// values, bit for bit what the same split gives interleaved at the top of an order-18 state.
TEST(FftSimdLargeSteps, DepthOneEndsInBlocks) {
  const int f = 18, n = 1 << f;
  LargeState deep(sig_sse2::FftRealCreate, 22, FftScaleNone), top(sig_sse2::FftRealCreate, f, FftScaleNone);
  const std::vector<double> z = RandomSignal(2 * n, 18);
  std::vector<double> want(2 * n), data(2 * n);
  sig_sse2::FftLargeForward(top.p, z.data(), want.data(), f, top.Work());
  for (int j = 0; j < n; ++j) {
    int r = 0;
    for (int bit = 0; bit < f; ++bit) r |= ((j >> bit) & 1) << (f - 1 - bit);
    data[2 * j] = z[2 * r];
    data[2 * j + 1] = z[2 * r + 1];
  }
  sig_sse2::FftLargeForwardStep(deep.p, data.data(), f, 1, deep.Work());
  for (int k = 0; k < n; ++k) {
    const double* block = data.data() + 2 * (k & ~1);
    ASSERT_EQ(Bits(block[k & 1]), Bits(want[2 * k])) << k;
    ASSERT_EQ(Bits(block[2 + (k & 1)]), Bits(want[2 * k + 1])) << k;
  }
}

// The tile copies: a scatter without conversion then a gather give back the tile bit for bit, into
// an array only 8-byte aligned, touching nothing between the rows; with conversion every block
// leaves as two interleaved values; the split-array copies lay four values out as re, re, im, im.
TEST_P(FftSimdLarge, TileCopies) {
  const LargeBuild& lb = L();
  const int rows = 3, cols = 8, stride = 12;
  alignas(16) double tile[2 * rows * cols], back[2 * rows * cols];
  const std::vector<double> v = RandomSignal(2 * rows * cols, 5);
  std::copy(v.begin(), v.end(), tile);
  std::vector<double> mem(2 * rows * stride + 1, 9.0);
  double* array = mem.data() + (reinterpret_cast<uintptr_t>(mem.data()) % 16 ? 0 : 1);
  lb.scatter(array, tile, stride, rows, cols, 0);
  lb.gather(array, back, stride, rows, cols);
  for (int i = 0; i < 2 * rows * cols; ++i) ASSERT_EQ(Bits(back[i]), Bits(tile[i])) << i;
  for (int r = 0; r < rows; ++r) {
    for (int c = 2 * cols; c < 2 * stride; ++c) ASSERT_EQ(array[2 * r * stride + c], 9.0) << r << " " << c;
  }
  lb.scatter(array, tile, stride, rows, cols, 1);
  for (int r = 0; r < rows; ++r) {
    for (int k = 0; k < cols; ++k) {
      const double* block = tile + 2 * (r * cols + (k & ~1));
      ASSERT_EQ(Bits(array[2 * (r * stride + k)]), Bits(block[k & 1])) << r << " " << k;
      ASSERT_EQ(Bits(array[2 * (r * stride + k) + 1]), Bits(block[2 + (k & 1)])) << r << " " << k;
    }
  }
  std::vector<double> re(rows * stride), im(rows * stride), re2(rows * stride, 9.0), im2(rows * stride, 9.0);
  for (size_t i = 0; i < re.size(); ++i) {
    re[i] = v[i % v.size()];
    im[i] = -v[(i + 7) % v.size()];
  }
  lb.gatherSplit(re.data(), im.data(), back, stride, rows, cols);
  EXPECT_EQ(back[0], re[0]);
  EXPECT_EQ(back[1], re[1]);
  EXPECT_EQ(back[2], im[0]);
  EXPECT_EQ(back[3], im[1]);
  EXPECT_EQ(back[2 * cols], re[stride]);
  lb.scatterSplit(re2.data(), im2.data(), back, stride, rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < stride; ++c) {
      const int i = r * stride + c;
      ASSERT_EQ(re2[i], c < cols ? re[i] : 9.0) << i;
      ASSERT_EQ(im2[i], c < cols ? im[i] : 9.0) << i;
    }
  }
}

// The column passes give the same bits from a separate source as in place; and the checked copy's
// statuses, pointers before the count.
// The column passes against the butterflies written out value by value over the pair-block layout
// (value v: re at 4 (v / 2) + v % 2, im two doubles further), with the twiddles of record e / 2, lane
// e % 2: radix 4 t1 = a1 w2, t2 = a2 w1, t3 = a3 w3, outputs (a0 + t1) + (t2 + t3), (a0 - t1) -+
// i (t2 - t3), (a0 + t1) - (t2 + t3), (a0 - t1) +- i (t2 - t3); radix 2 a + b w, a - b w; the
// inverse passes with the conjugate twiddles and the signs of i exchanged. Every group rereads the
// same records. Random twiddles, so every lane and leg is told apart.
TEST_P(FftSimdLarge, ColumnPassesAgainstTheModel) {
  const LargeBuild& lb = L();
  struct C {
    double re, im;
  };
  auto get = [](const double* d, int v) { return C{d[4 * (v / 2) + v % 2], d[4 * (v / 2) + 2 + v % 2]}; };
  // x times (c, d), d the stored -sin part; the conjugate product for the inverse.
  auto mul = [](C x, const double* rec, int lane, int leg, bool fwd) {
    const double c = rec[4 * leg + lane], d = rec[4 * leg + 2 + lane];
    return fwd ? C{x.re * c - x.im * d, x.im * c + x.re * d} : C{x.re * c + x.im * d, x.im * c - x.re * d};
  };
  for (int b : {2, 4, 8}) {
    for (int g : {1, 3}) {
      for (int pass = 0; pass < 4; ++pass) {
        SCOPED_TRACE(::testing::Message() << "b " << b << " groups " << g << " pass " << pass);
        const bool radix4 = pass < 2, fwd = pass % 2 == 0;
        const int legs = radix4 ? 4 : 2, values = legs * b * g, recordDoubles = radix4 ? 12 : 4;
        std::vector<double> v = RandomSignal(2 * values + recordDoubles * b / 2, 60 + 7 * b + g + pass);
        alignas(16) static double src[2 * 4 * 8 * 3], dst[2 * 4 * 8 * 3], tw[12 * 4];
        std::copy(v.begin(), v.begin() + 2 * values, src);
        std::copy(v.begin() + 2 * values, v.end(), tw);
        std::vector<C> want(values);
        for (int h = 0; h < g; ++h) {
          const int base = legs * b * h;
          for (int e = 0; e < b; ++e) {
            const double* rec = tw + recordDoubles * (e / 2);
            const int lane = e % 2;
            const C a0 = get(src, base + e), x1 = get(src, base + b + e);
            if (!radix4) {
              const C t = mul(x1, rec, lane, 0, fwd);
              want[base + e] = {a0.re + t.re, a0.im + t.im};
              want[base + b + e] = {a0.re - t.re, a0.im - t.im};
              continue;
            }
            const C t1 = mul(x1, rec, lane, 1, fwd), t2 = mul(get(src, base + 2 * b + e), rec, lane, 0, fwd),
                    t3 = mul(get(src, base + 3 * b + e), rec, lane, 2, fwd);
            const C s01{a0.re + t1.re, a0.im + t1.im}, d01{a0.re - t1.re, a0.im - t1.im};
            const C s23{t2.re + t3.re, t2.im + t3.im}, d23{t2.re - t3.re, t2.im - t3.im};
            // -i (x + iy) = y - ix
            const C minusI{d23.im, -d23.re}, plusI{-d23.im, d23.re};
            const C rot1 = fwd ? minusI : plusI, rot3 = fwd ? plusI : minusI;
            want[base + e] = {s01.re + s23.re, s01.im + s23.im};
            want[base + 2 * b + e] = {s01.re - s23.re, s01.im - s23.im};
            want[base + b + e] = {d01.re + rot1.re, d01.im + rot1.im};
            want[base + 3 * b + e] = {d01.re + rot3.re, d01.im + rot3.im};
          }
        }
        lb.column[pass](src, dst, b, g, tw);
        for (int i = 0; i < values; ++i) {
          ASSERT_EQ(Bits(get(dst, i).re), Bits(want[i].re)) << "value " << i;
          ASSERT_EQ(Bits(get(dst, i).im), Bits(want[i].im)) << "value " << i;
        }
      }
    }
  }
}

TEST_P(FftSimdLarge, ColumnPassesOutOfPlaceAndCheckedCopy) {
  const LargeBuild& lb = L();
  const int b = 4, g = 2;
  alignas(16) double src[2 * 4 * b * g], inPlace[2 * 4 * b * g], out[2 * 4 * b * g], tw[6 * b];
  const std::vector<double> v = RandomSignal(2 * 4 * b * g + 6 * b, 11);
  std::copy(v.begin() + 6 * b, v.end(), src);
  std::copy(v.begin(), v.begin() + 6 * b, tw);
  for (int pass = 0; pass < 4; ++pass) {
    SCOPED_TRACE(pass);
    const int groups = pass < 2 ? g : 2 * g;  // the same values as radix-2 groups of 2b
    std::copy(src, src + 2 * 4 * b * g, inPlace);
    lb.column[pass](src, out, b, groups, tw);
    lb.column[pass](inPlace, inPlace, b, groups, tw);
    for (int i = 0; i < 2 * 4 * b * g; ++i) ASSERT_EQ(Bits(inPlace[i]), Bits(out[i])) << i;
  }
  char from[13] = "large orders", to[14] = {};
  EXPECT_EQ(lb.copyChecked(nullptr, to, 4), SigNullPointer);
  EXPECT_EQ(lb.copyChecked(from, nullptr, 0), SigNullPointer);
  EXPECT_EQ(lb.copyChecked(from, to, 0), SigBadLength);
  EXPECT_EQ(lb.copyChecked(from, to, -1), SigBadLength);
  EXPECT_EQ(to[0], 0);
  EXPECT_EQ(lb.copyChecked(from, to, 12), SigOk);
  EXPECT_EQ(std::string(to), "large orders");
  EXPECT_EQ(to[12], 0);
}

std::string LargeBuildName(const ::testing::TestParamInfo<int>& info) { return kLargeBuilds[info.param].b.name; }

INSTANTIATE_TEST_SUITE_P(Builds, FftSimdLarge, ::testing::Range(0, static_cast<int>(std::size(kLargeBuilds))),
                         LargeBuildName);

}  // namespace
