// Real forward and inverse transforms of every order against outside references, round trips for every
// scaling flag, in place against out of place, the front ends' checks and work buffers, spectrum
// multiplication and the FIR filter's convolution road.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftReal.h"
#include "tests/siglib/fft/FftOracle.h"
#include "tests/siglib/fft/FftTestHeap.h"

using namespace fft_test;
using namespace sig_generic;

namespace {

struct State {
  FftRealState* p = nullptr;
  State(int order, int flag) { EXPECT_EQ(FftRealCreate(&p, order, flag, 0), SigOk) << "order " << order; }
  ~State() {
    if (p) FftRealDestroy(p);
  }
};

class FftRealOrder : public ::testing::TestWithParam<int> {};

// Forward against the reference (or the closed form where there is none), src untouched, in place
// equal to out of place bit for bit in both directions, and the inverse returning the input.
TEST_P(FftRealOrder, MatchesReferenceInAndOutOfPlace) {
  const int order = GetParam(), N = 1 << order;
  State st(order, FftScaleInverse);
  ASSERT_NE(st.p, nullptr);
  int workBytes = 0;
  ASSERT_EQ(FftRealGetWorkSize(st.p, &workBytes), SigOk);
  std::vector<char> workMem(workBytes + 1);
  void* work = workBytes ? workMem.data() + 1 : nullptr;  // misaligned on purpose

  std::vector<std::vector<double>> inputs = {RandomSignal(N, 100 + order)};
  Sparse sp(order, 7 + order);
  inputs.emplace_back(N);
  sp.Fill(inputs.back().data(), N);
  for (size_t which = 0; which < inputs.size(); ++which) {
    SCOPED_TRACE(which == 0 ? "random" : "sparse");
    const std::vector<double>& x = inputs[which];
    std::vector<double> src = x, X(N), inPlace = x;
    ASSERT_EQ(FftRealForward(src.data(), X.data(), st.p, work), SigOk);
    ASSERT_EQ(FftRealForward(inPlace.data(), inPlace.data(), st.p, work), SigOk);
    for (int i = 0; i < N; ++i) {
      ASSERT_EQ(Bits(src[i]), Bits(x[i])) << "source changed at " << i;
      ASSERT_EQ(Bits(inPlace[i]), Bits(X[i])) << "in place differs at " << i;
    }
    const std::vector<Real> ref = Reference(x, order);
    if (!ref.empty()) {
      Real err, mag;
      MaxErr(X, ref, N, err, mag);
      EXPECT_LE(err, Bound(order, mag)) << "max |X| " << static_cast<double>(mag);
    } else if (which == 1) {
      ExpectSparseSpectrum(sp, X.data(), order);
    }
    std::vector<double> back(N), backInPlace = X;
    ASSERT_EQ(FftRealInverse(X.data(), back.data(), st.p, work), SigOk);
    ASSERT_EQ(FftRealInverse(backInPlace.data(), backInPlace.data(), st.p, work), SigOk);
    Real err, mag;
    MaxErr(back, x, N, err, mag);
    EXPECT_LE(err, Bound(order, mag, 2));  // two transforms
    for (int i = 0; i < N; ++i) ASSERT_EQ(Bits(backInPlace[i]), Bits(back[i])) << "inverse in place at " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders0To22, FftRealOrder, ::testing::Range(0, 23));

// The largest orders, one after the other so that at most one of them holds memory at a time: a sparse
// input against its closed form, and a random signal's round trip in place (compared against the
// regenerated sequence, so no second buffer is needed).
TEST(FftRealLargestOrders, SparseSpectrumAndRoundTrip) {
  for (int order = 23; order <= FftMaxRealOrder; ++order) {
    SCOPED_TRACE(order);
    const int N = 1 << order;
    State st(order, FftScaleInverse);
    ASSERT_NE(st.p, nullptr);
    std::vector<double> x(N);
    Sparse sp(order, 11 + order);
    sp.Fill(x.data(), N);
    ASSERT_EQ(FftRealForward(x.data(), x.data(), st.p, nullptr), SigOk);
    ExpectSparseSpectrum(sp, x.data(), order);

    std::mt19937 gen(order);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (auto& v : x) v = d(gen);
    ASSERT_EQ(FftRealForward(x.data(), x.data(), st.p, nullptr), SigOk);
    ASSERT_EQ(FftRealInverse(x.data(), x.data(), st.p, nullptr), SigOk);
    gen.seed(order);
    const double tol = static_cast<double>(Bound(order, 1, 2));
    double worst = 0;
    for (int i = 0; i < N; ++i) worst = std::max(worst, std::fabs(x[i] - d(gen)));
    EXPECT_LE(worst, tol);
  }
}

// Every flag on every path: the pair forward/inverse returns the input (times N without scaling), and
// a scaled direction equals the unscaled one times the scale.
TEST(FftRealScaling, RoundTripForEveryFlag) {
  const int orders[] = {0, 1, 3, 5, 6, 7, 10, 11, 12, 13, 14, 21};
  const int flags[] = {FftScaleForward, FftScaleInverse, FftScaleSqrt, FftScaleNone};
  for (int order : orders) {
    const int N = 1 << order;
    const std::vector<double> x = RandomSignal(N, 5 * order + 1);
    State plain(order, FftScaleNone);
    std::vector<double> Xplain(N);
    ASSERT_EQ(FftRealForward(x.data(), Xplain.data(), plain.p, nullptr), SigOk);
    for (int flag : flags) {
      SCOPED_TRACE(::testing::Message() << "order " << order << " flag " << flag);
      State st(order, flag);
      std::vector<double> X(N), back(N);
      ASSERT_EQ(FftRealForward(x.data(), X.data(), st.p, nullptr), SigOk);
      const double fs = st.p->scaleForward ? st.p->scale : 1.0;
      Real err, mag;
      std::vector<Real> expected(Xplain.begin(), Xplain.end());
      for (auto& v : expected) v *= fs;
      MaxErr(X, expected, N, err, mag);
      EXPECT_LE(err, Bound(order, mag));
      ASSERT_EQ(FftRealInverse(X.data(), back.data(), st.p, nullptr), SigOk);
      const Real gain = flag == FftScaleNone ? N : 1;
      std::vector<Real> want(x.begin(), x.end());
      for (auto& v : want) v *= gain;
      MaxErr(back, want, N, err, mag);
      EXPECT_LE(err, Bound(order, mag, 2));  // two transforms
    }
  }
}

TEST(FftRealScaling, ScaleValues) {
  State sq(11, FftScaleSqrt), none(11, FftScaleNone), fwd(11, FftScaleForward);
  EXPECT_EQ(sq.p->scale, 1.0 / std::sqrt(2048.0));
  EXPECT_EQ(sq.p->scaleForward + sq.p->scaleInverse, 2);
  EXPECT_EQ(Bits(none.p->scale), 0u);
  EXPECT_EQ(none.p->scaleForward + none.p->scaleInverse, 0);
  EXPECT_EQ(fwd.p->scale, 1.0 / 2048);
  // Order 1 in the scaled direction: each sum and difference times 1/2.
  State one(1, FftScaleForward);
  const double x[2] = {3.0, 1.0};
  double X[2];
  ASSERT_EQ(FftRealForward(x, X, one.p, nullptr), SigOk);
  EXPECT_EQ(X[0], 2.0);
  EXPECT_EQ(X[1], 1.0);
}

// Impulse, constant and alternating inputs give exact or near-exact spectra on every path.
TEST(FftRealStructured, ImpulseConstantAlternating) {
  for (int order = 0; order <= 16; ++order) {
    SCOPED_TRACE(order);
    const int N = 1 << order;
    State st(order, FftScaleNone);
    std::vector<double> x(N, 0.0), X(N);
    x[0] = 1.0;
    ASSERT_EQ(FftRealForward(x.data(), X.data(), st.p, nullptr), SigOk);
    for (int i = 0; i < N; ++i) ASSERT_EQ(X[i], (i < 2 || i % 2 == 0) ? 1.0 : 0.0) << i;
    const double tol = static_cast<double>(Bound(order, N));
    std::fill(x.begin(), x.end(), 0.75);
    ASSERT_EQ(FftRealForward(x.data(), X.data(), st.p, nullptr), SigOk);
    EXPECT_NEAR(X[0], 0.75 * N, tol);
    for (int i = 1; i < N; ++i) ASSERT_NEAR(X[i], 0.0, tol) << i;
    if (N < 2) continue;
    for (int i = 0; i < N; ++i) x[i] = i % 2 ? -1.0 : 1.0;
    ASSERT_EQ(FftRealForward(x.data(), X.data(), st.p, nullptr), SigOk);
    EXPECT_NEAR(X[1], N, tol);
    for (int i = 0; i < N; ++i)
      if (i != 1) { ASSERT_NEAR(X[i], 0.0, tol) << i; }
  }
}

// The FIR filter's road: forward both sequences with one order-11 state, multiply the packed spectra,
// inverse: the circular convolution, against a long-double direct convolution.
TEST(FftRealRoad, CircularConvolutionAtOrder11) {
  const int N = 2048;
  State st(11, FftScaleInverse);
  std::vector<double> taps(N, 0.0), signal = RandomSignal(N, 42);
  const std::vector<double> h = RandomSignal(512, 43);
  std::copy(h.begin(), h.end(), taps.begin());
  std::vector<Real> want(N, 0);
  for (int n = 0; n < N; ++n)
    for (int k = 0; k < 512; ++k) want[n] += static_cast<Real>(h[k]) * signal[(n - k + N) % N];
  ASSERT_EQ(FftRealForward(taps.data(), taps.data(), st.p, nullptr), SigOk);
  ASSERT_EQ(FftRealForward(signal.data(), signal.data(), st.p, nullptr), SigOk);
  ASSERT_EQ(FftSpectrumMultiply(taps.data(), signal.data(), N), SigOk);
  ASSERT_EQ(FftRealInverse(signal.data(), signal.data(), st.p, nullptr), SigOk);
  Real err, mag;
  MaxErr(signal, want, N, err, mag);
  EXPECT_LE(err, Bound(11, mag, 16));
}

TEST(FftRealChecks, StatusesBeforeAnyWrite) {
  State st(8, FftScaleInverse);
  FftRealState fake{};
  fake.order = 8;
  double a[256] = {}, b[256];
  using Fn = SigStatus (*)(const double*, double*, const FftRealState*, void*);
  for (Fn fn : {&FftRealForward, &FftRealInverse}) {
    std::fill(b, b + 256, 5.0);
    EXPECT_EQ(fn(a, b, nullptr, nullptr), SigNullPointer);
    EXPECT_EQ(fn(nullptr, nullptr, &fake, nullptr), SigWrongObject);  // the id is tested first
    EXPECT_EQ(fn(nullptr, b, st.p, nullptr), SigNullPointer);
    EXPECT_EQ(fn(a, nullptr, st.p, nullptr), SigNullPointer);
    for (double v : b) ASSERT_EQ(v, 5.0);
  }
}

TEST(FftRealWork, OwnBufferCallerBufferAndIgnoredPointer) {
  // Order 13 needs 1024 bytes of work: the size query adds 32 for rounding the caller's pointer.
  State big(13, FftScaleInverse);
  EXPECT_EQ(big.p->workBytes, 1024);
  int bytes = -1;
  ASSERT_EQ(FftRealGetWorkSize(big.p, &bytes), SigOk);
  EXPECT_EQ(bytes, 1056);
  const int N = 1 << 13;
  const std::vector<double> x = RandomSignal(N, 9);
  std::vector<double> own(N), caller(N);
  std::vector<char> work(bytes + 8);
  ASSERT_EQ(FftRealForward(x.data(), own.data(), big.p, nullptr), SigOk);
  ASSERT_EQ(FftRealForward(x.data(), caller.data(), big.p, work.data() + 8), SigOk);
  for (int i = 0; i < N; ++i) ASSERT_EQ(Bits(own[i]), Bits(caller[i]));

  // Order 11 and 12 need none: a work pointer is ignored (a one-byte buffer would overflow if used).
  for (int order : {11, 12}) {
    State st(order, FftScaleInverse);
    ASSERT_EQ(FftRealGetWorkSize(st.p, &bytes), SigOk);
    EXPECT_EQ(bytes, 0);
    char tiny[1];
    std::vector<double> y = RandomSignal(1 << order, 3);
    EXPECT_EQ(FftRealForward(y.data(), y.data(), st.p, tiny), SigOk);
    EXPECT_EQ(FftRealInverse(y.data(), y.data(), st.p, tiny), SigOk);
  }
}

TEST(FftRealWork, FailedOwnBufferLeavesDestinationUntouched) {
  State st(13, FftScaleInverse);
  const int N = 1 << 13;
  std::vector<double> x(N, 1.0), dst(N, 7.0);
  TestHeap heap;
  heap.FailAfter(0, 1);
  EXPECT_EQ(FftRealForward(x.data(), dst.data(), st.p, nullptr), SigOutOfMemory);
  heap.FailAfter(0, 1);
  EXPECT_EQ(FftRealInverse(x.data(), dst.data(), st.p, nullptr), SigOutOfMemory);
  for (double v : dst) ASSERT_EQ(v, 7.0);
  // A successful call releases its own buffer before it returns.
  EXPECT_EQ(FftRealForward(x.data(), dst.data(), st.p, nullptr), SigOk);
  EXPECT_EQ(heap.Live(), 0);
}

TEST(FftSpectrumMultiply, PackedElementsAndPairs) {
  struct Case {
    int n;
    std::vector<double> a, b, want;
  };
  const Case cases[] = {
      {1, {2}, {3}, {6}},
      {2, {2, 5}, {3, 7}, {6, 35}},
      {3, {2, 1, 2}, {3, 3, 4}, {6, 3 - 8, 6 + 4}},           // one pair after the real element
      {4, {2, 5, 1, 2}, {3, 7, 3, 4}, {6, 35, 3 - 8, 6 + 4}},  // two reals, then one pair
  };
  for (const Case& c : cases) {
    std::vector<double> out = c.b;
    ASSERT_EQ(FftSpectrumMultiply(c.a.data(), out.data(), c.n), SigOk);
    EXPECT_EQ(out, c.want) << "n " << c.n;
  }
  // Squaring in place: pairs become (a*a - b*b, b*a + a*b).
  std::vector<double> s = {3, -2, 1, 2};
  ASSERT_EQ(FftSpectrumMultiply(s.data(), s.data(), 4), SigOk);
  EXPECT_EQ(s, (std::vector<double>{9, 4, -3, 4}));
  double v[2] = {1, 2};
  EXPECT_EQ(FftSpectrumMultiply(v, v, 0), SigBadLength);
  EXPECT_EQ(FftSpectrumMultiply(v, v, -3), SigBadLength);
  EXPECT_EQ(FftSpectrumMultiply(nullptr, v, 0), SigNullPointer);
  EXPECT_EQ(FftSpectrumMultiply(v, nullptr, 2), SigNullPointer);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
}

}  // namespace
