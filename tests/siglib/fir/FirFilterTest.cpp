// FIR state and in-place filtering of every build: a stream cut into blocks of any sizes, through
// either path, must match one long-double direct convolution of the whole stream.
#include "siglib/fir/FirStateLayout.h"
#include "tests/siglib/fir/FirTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using firtest::FailingAllocator;
using firtest::FirBuild;
using firtest::RandomTaps;
using firtest::StatePtr;


StatePtr MakeState(const FirBuild& b, const std::vector<double>& taps, const float* initial = nullptr) {
  FirState* s = nullptr;
  EXPECT_EQ(b.stateCreate(&s, taps.data(), static_cast<int>(taps.size()), initial), SigOk);
  return StatePtr(s);
}

class FirStateTest : public testing::TestWithParam<FirBuild> {};
class FirFilterTest : public testing::TestWithParam<FirBuild> {};


TEST_P(FirStateTest, LayoutByTapCount) {
  const FirBuild& b = GetParam();
  struct Case { int n; int fftSize; int headLimit; };
  // Builds 3 to 5 give no transform below 64 taps (the rows marked 0 for them).
  const Case cases[] = {{1, -1, 5}, {5, -1, 9}, {31, -1, 33}, {32, 128, 33}, {33, 128, 37},
                        {63, 128, 65}, {64, 256, 65}, {512, 2048, 513}, {1000, 2048, 1001}};
  for (Case c : cases) {
    SCOPED_TRACE(c.n);
    if (c.n < b.fftFromTaps) c.fftSize = -1;
    const std::vector<double> h = RandomTaps(c.n, 7);
    StatePtr s = MakeState(b, h);
    ASSERT_TRUE(s);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.get()) % 32, 0u);
    EXPECT_EQ(s->magic, FirMagicFloat);
    EXPECT_EQ(s->fftSize, c.fftSize);
    EXPECT_EQ(s->headLimit, c.headLimit);
    EXPECT_EQ(s->fftState == nullptr, c.fftSize < 0);
    EXPECT_EQ(s->fftTaps == nullptr, c.fftSize < 0);
    for (int i = 0; i < c.n; ++i) {
      ASSERT_EQ(s->taps[i], h[c.n - 1 - i]);
      ASSERT_EQ(s->delayLine[i], 0.0);
    }
    EXPECT_EQ(s->pairedTaps != nullptr, b.pairedTaps);
    if (b.pairedTaps) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s->pairedTaps) % 16, 0u);
      for (int i = 0; i < c.n; ++i) {
        ASSERT_EQ(s->pairedTaps[2 * i], h[i]);
        ASSERT_EQ(s->pairedTaps[2 * i + 1], h[i]);
      }
    }
    if (b.twoRowTaps) {
      // Row A the reversed taps then zeros, row B a zero then the same taps one element on.
      const int m = (c.n + 2) & ~1;
      for (int k = 0; k < m; ++k) {
        ASSERT_EQ(s->taps[k], k < c.n ? h[c.n - 1 - k] : 0.0) << k;
        ASSERT_EQ(s->taps[m + k], k >= 1 && k <= c.n ? h[c.n - k] : 0.0) << k;
      }
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(s->delayLine) - reinterpret_cast<const uint8_t*>(s->taps), 16 * m);
    }
    // Regions in order, each on a 16-byte boundary, the float work last.
    const uint8_t* base = reinterpret_cast<const uint8_t*>(s.get());
    for (const void* p : {static_cast<const void*>(s->taps), static_cast<const void*>(s->delayLine),
                          static_cast<const void*>(s->fftWindow), static_cast<const void*>(s->floatWork)}) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    }
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(s->taps) - base, 112);
    // The transform is this build's own, and its work area the one that FFT asks for.
    EXPECT_EQ(s->fftBuild, b.index);
    if (c.fftSize > 0) {
      int stateBytes = 0, initBytes = 0, work = -1, reported = -1;
      ASSERT_EQ(b.fftGetSize(s->fftState->order, FftScaleInverse, 0, &stateBytes, &initBytes, &work), SigOk);
      ASSERT_EQ(FftRealGetWorkSize(s->fftState, &reported), SigOk);
      EXPECT_EQ(reported, work);
      EXPECT_EQ(1 << s->fftState->order, c.fftSize);
      EXPECT_EQ(s->fftWork == nullptr, work == 0);
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(s->fftWindow) - reinterpret_cast<const uint8_t*>(s->fftTaps),
                8 * c.fftSize + work);
    }
    EXPECT_GE(reinterpret_cast<const uint8_t*>(s->floatWork) - reinterpret_cast<const uint8_t*>(s->fftWindow),
              c.fftSize > 0 ? 8 * c.fftSize : 0);
  }
}

TEST_P(FirStateTest, InitialDelayIsNewestFirst) {
  const FirBuild& b = GetParam();
  const float initial[3] = {1, 2, 3};
  StatePtr s = MakeState(b, {0, 0, 1}, initial);
  EXPECT_EQ(s->delayLine[0], 3.0);
  EXPECT_EQ(s->delayLine[1], 2.0);
  EXPECT_EQ(s->delayLine[2], 1.0);
  // y[t] = x[t - 2]: the two newest history samples come out first.
  float data[4] = {0, 0, 0, 0};
  ASSERT_EQ(b.filterInPlace(data, 4, s.get()), SigOk);
  EXPECT_EQ(data[0], 2.0f);
  EXPECT_EQ(data[1], 1.0f);
  EXPECT_EQ(data[2], 0.0f);
}

TEST_P(FirStateTest, CreateAndDestroyStatuses) {
  const FirBuild& b = GetParam();
  const double taps[4] = {1, 2, 3, 4};
  FirState* s = reinterpret_cast<FirState*>(uintptr_t{0x1234});
  EXPECT_EQ(b.stateCreate(nullptr, taps, 4, nullptr), SigNullPointer);
  EXPECT_EQ(b.stateCreate(&s, nullptr, 4, nullptr), SigNullPointer);
  EXPECT_EQ(b.stateCreate(&s, nullptr, 0, nullptr), SigNullPointer);  // null beats the count
  EXPECT_EQ(b.stateCreate(&s, taps, 0, nullptr), SigBadTapCount);
  EXPECT_EQ(b.stateCreate(&s, taps, -3, nullptr), SigBadTapCount);
  // A count whose block would not fit a 32-bit size is refused before anything is read.
  EXPECT_EQ(b.stateCreate(&s, taps, 100000000, nullptr), SigBadTapCount);
  EXPECT_EQ(b.stateCreate(&s, taps, INT32_MAX, nullptr), SigBadTapCount);
  EXPECT_EQ(s, reinterpret_cast<FirState*>(uintptr_t{0x1234}));  // untouched on failure

  EXPECT_EQ(b.stateDestroy(nullptr), SigNullPointer);
  alignas(32) uint8_t fake[256] = {};
  EXPECT_EQ(b.stateDestroy(reinterpret_cast<FirState*>(fake)), SigWrongObject);

  // A state that does not own its block is left alone; the multirate kind is recognised.
  StatePtr real = MakeState(b, {1, 2, 3});
  real->ownsMemory = 0;
  real->magic = FirMagicMultirate;
  EXPECT_EQ(b.stateDestroy(real.get()), SigOk);
  real->magic = FirMagicFloat;
  real->ownsMemory = 1;
}


TEST_P(FirStateTest, FailedCreationLeavesNothingBehind) {
  const FirBuild& b = GetParam();
  FailingAllocator hooks;
  // Every allocation of a state in turn: the build's FFT state and its set-up buffer, then the
  // block. Each failure is reported as the memory it is, and leaves nothing behind. 9000 taps take
  // the large-order tables of build 1's FFT.
  for (int n : {512, 9000}) {
    const std::vector<double> h = RandomTaps(n, 5);
    int made = 0;
    for (int k = 0;; ++k) {
      hooks.Reset(k);
      FirState* s = reinterpret_cast<FirState*>(uintptr_t{0x40});
      const SigStatus st = b.stateCreate(&s, h.data(), n, nullptr);
      if (st == SigOk) {
        made = k;
        EXPECT_EQ(b.stateDestroy(s), SigOk);
        EXPECT_EQ(FailingAllocator::live, 0);
        break;
      }
      EXPECT_EQ(st, SigOutOfMemory) << n << " taps, allocation " << k;
      EXPECT_EQ(s, reinterpret_cast<FirState*>(uintptr_t{0x40})) << k;
      EXPECT_EQ(FailingAllocator::live, 0) << n << " taps, allocation " << k;
    }
    EXPECT_GE(made, 2) << n;
  }
}

TEST_P(FirFilterTest, StatusesChangeNothing) {
  const FirBuild& b = GetParam();
  StatePtr s = MakeState(b, RandomTaps(64, 3));  // with a transform in every build
  float data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const double before = s->delayLine[63];
  s->delayLine[63] = 0.5;
  EXPECT_EQ(b.filterInPlace(data, 8, nullptr), SigNullPointer);
  EXPECT_EQ(b.filterInPlace(nullptr, 8, s.get()), SigNullPointer);
  EXPECT_EQ(b.filterInPlace(nullptr, 0, nullptr), SigNullPointer);
  EXPECT_EQ(b.filterInPlace(data, 0, s.get()), SigBadLength);
  EXPECT_EQ(b.filterInPlace(data, -1, s.get()), SigBadLength);
  s->magic = FirMagicMultirate;  // a float state relabelled: its words are no polyphase state
  EXPECT_EQ(b.filterInPlace(data, 8, s.get()), SigWrongObject);
  s->magic = 0x12345678;
  EXPECT_EQ(b.filterInPlace(data, 8, s.get()), SigWrongObject);
  s->magic = FirMagicFloat;
  EXPECT_EQ(data[0], 1.0f);
  EXPECT_EQ(data[7], 8.0f);
  // A transform made by no build the state could name is not run.
  std::vector<float> longBlock(fir_detail::kFftMinBlock, 1.0f);
  for (int32_t fftBuild : {-1, SigBuildCount}) {
    s->fftBuild = fftBuild;
    EXPECT_EQ(b.filterInPlace(longBlock.data(), fir_detail::kFftMinBlock, s.get()), SigWrongObject);
  }
  s->fftBuild = b.index;
  EXPECT_EQ(longBlock.back(), 1.0f);
  EXPECT_EQ(s->delayLine[63], 0.5);
  s->delayLine[63] = before;
}

// y[t] = sum over j of h[j] x[t - j], with x = 0 before the stream, in long double; also the sum of
// the magnitudes of the products, which bounds the rounding of any method.
void Reference(const std::vector<double>& h, const std::vector<float>& x, std::vector<long double>& y,
               std::vector<long double>& mag) {
  const int L = static_cast<int>(h.size());
  const int n = static_cast<int>(x.size());
  y.assign(n, 0);
  mag.assign(n, 0);
  for (int t = 0; t < n; ++t) {
    long double s = 0, m = 0;
    const int jmax = t < L - 1 ? t : L - 1;
    for (int j = 0; j <= jmax; ++j) {
      const long double p = static_cast<long double>(h[j]) * x[t - j];
      s += p;
      m += std::fabs(p);
    }
    y[t] = s;
    mag[t] = m;
  }
}

TEST_P(FirFilterTest, BlockSplitsMatchOneLongConvolution) {
  const FirBuild& b = GetParam();
  // Block sizes cycled over the stream: around the overlap-save threshold (512), the outputs per
  // transform of the 512-tap filter (1537), the staging limit (8192) and the direct-form limits
  // (2048, 4096), so that both paths alternate within one stream.
  const std::vector<std::vector<int>> splits = {
      {1 << 30},
      {511, 512, 513, 1, 1536, 1537, 1538, 2, 3074, 3075, 8191, 8192, 8193, 5, 16385},
      {100, 700, 4096, 4097, 2047, 2048, 2049, 1000, 1001, 1002, 6145, 13, 9000, 37, 38, 36},
      {3, 510, 7, 1537, 33, 34, 24577, 4, 8200},
  };
  std::vector<float> x = firtest::RandomSignal(40000, 11);
  x[0] = 1.0f;  // an impulse at the very start shows the taps in order
  // Tap counts around the SIMD kernels' special cases (1 to 4, groups of four) and the transform
  // thresholds of the builds (32, 64).
  for (int L : {1, 2, 3, 4, 5, 7, 31, 32, 33, 63, 64, 512, 1000}) {
    const std::vector<double> h = RandomTaps(L, 100 + L);
    std::vector<long double> y, mag;
    Reference(h, x, y, mag);
    for (size_t si = 0; si < splits.size(); ++si) {
      SCOPED_TRACE(testing::Message() << "taps " << L << " split " << si);
      // This build and build 0, each making and filtering its own state.
      std::vector<float> out[2];
      for (int pass = 0; pass < 2; ++pass) {
        const FirBuild& run = pass == 0 ? b : firtest::GenericFirBuild();
        StatePtr s = MakeState(run, h);
        out[pass] = x;
        std::vector<float>& data = out[pass];
        size_t at = 0;
        for (size_t blk = 0; at < data.size(); ++blk) {
          const size_t len = std::min<size_t>(splits[si][blk % splits[si].size()], data.size() - at);
          ASSERT_EQ(run.filterInPlace(data.data() + at, static_cast<int>(len), s.get()), SigOk);
          ASSERT_EQ(s->delayIndex, 0);
          at += len;
        }
        // The delay line ends holding the stream's last L inputs, oldest first.
        for (int k = 0; k < L; ++k) ASSERT_EQ(s->delayLine[k], x[x.size() - L + k]) << k;
      }
      int bad = 0;
      for (size_t t = 0; t < x.size() && bad < 5; ++t) {
        const double want = static_cast<double>(y[t]);
        const double tol = 6e-8 * std::fabs(want) + 1e-10 * static_cast<double>(mag[t]) + 1e-30;
        if (std::fabs(out[0][t] - want) > tol || std::fabs(out[0][t] - out[1][t]) > 2 * tol) {
          ++bad;
          ADD_FAILURE() << "t " << t << " got " << out[0][t] << " build 0 " << out[1][t] << " want " << want;
        }
      }
    }
  }
}

TEST_P(FirFilterTest, StatesOfOtherBuildsFilterAlike) {
  // A state made by build 0 has no paired taps, one of builds 3 to 5 a second row of taps and no
  // transform below 64 taps, and each build's transform state is laid out for that build's FFT:
  // every build filters every build's state to the same stream. Overlap-save runs the maker's
  // transforms, so it gives the maker's bits; the direct form gives the filtering build's bits (build
  // 0's for a state without paired taps). Either way the state's work areas suffice: nothing is
  // allocated while filtering.
  const FirBuild& b = GetParam();
  const std::vector<float> x = firtest::RandomSignal(3000, 5);
  FailingAllocator hooks;
  // 9000 taps take the large-order transforms of build 1 (order 15).
  for (int L : {3, 9, 40, 300, 9000}) {
    const std::vector<double> h = RandomTaps(L, L);
    std::vector<long double> y, mag;
    Reference(h, x, y, mag);
    for (const FirBuild& maker : firtest::AllFirBuilds()) {
      for (int block : {300, 600}) {
        SCOPED_TRACE(testing::Message() << "taps " << L << " made by " << maker.name << " blocks " << block);
        const auto run = [&](const FirBuild& filterer, const FirBuild& creator) {
          hooks.Reset(-1);
          StatePtr s = MakeState(creator, h);
          EXPECT_EQ(s->fftBuild, creator.index);
          std::vector<float> data = x;
          hooks.Reset(0);
          for (size_t at = 0; at < data.size(); at += block) {
            EXPECT_EQ(filterer.filterInPlace(data.data() + at, block, s.get()), SigOk);
          }
          return std::make_pair(data, s->fftState != nullptr && block >= fir_detail::kFftMinBlock);
        };
        const auto [data, overlapSave] = run(b, maker);
        // The build whose own state gives the same bits (none for long blocks without a transform,
        // where the builds' own states may differ in having one).
        const FirBuild* own = overlapSave                            ? &maker
                              : block >= fir_detail::kFftMinBlock    ? nullptr
                              : b.simd && maker.simd                 ? &b
                                                                     : &firtest::GenericFirBuild();
        const std::vector<float> want = own != nullptr ? run(*own, *own).first : data;
        for (size_t t = 0; t < x.size(); ++t) {
          const double tol = 6e-8 * std::fabs(static_cast<double>(y[t])) + 1e-10 * static_cast<double>(mag[t]);
          ASSERT_NEAR(data[t], static_cast<double>(y[t]), tol) << t;
          ASSERT_EQ(data[t], want[t]) << t << " against " << (own ? own->name : "");
        }
      }
    }
  }
}

TEST(FirLargeStates, BuildsFourAndFiveFilterThroughTheirOwnTransform) {
  // 2^20 taps take a transform of complex order 21, whose tables and work area builds 4 and 5 lay
  // out apart from build 3: each of the two makes its state over its own FFT, and every build's
  // filter runs that FFT on it. One block within one transform is checked against the window
  // transformed by hand with the maker's routines.
  const int L = 1 << 20, count = 600;
  const std::vector<double> h = RandomTaps(L, 21);
  const std::vector<float> x = firtest::RandomSignal(count, 22);
  const std::vector<FirBuild>& builds = firtest::AllFirBuilds();
  for (const FirBuild& maker : {builds[3], builds[4]}) {
    SCOPED_TRACE(maker.name);
    StatePtr s = MakeState(maker, h);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->fftBuild, maker.index);
    const int N = s->fftSize;
    ASSERT_EQ(N, 1 << 22);
    int stateBytes = 0, initBytes = 0, work = 0, reported = 0;
    ASSERT_EQ(maker.fftGetSize(22, FftScaleInverse, 0, &stateBytes, &initBytes, &work), SigOk);
    ASSERT_EQ(FftRealGetWorkSize(s->fftState, &reported), SigOk);
    EXPECT_EQ(reported, work);

    std::vector<double> w(N, 0.0);
    std::copy(h.begin(), h.end(), w.begin());
    ASSERT_EQ(maker.fftForward(w.data(), w.data(), s->fftState, nullptr), SigOk);
    ASSERT_TRUE(std::equal(w.begin(), w.end(), s->fftTaps));
    std::fill(w.begin(), w.end(), 0.0);
    std::copy(x.begin(), x.end(), w.begin() + (L - 1));
    ASSERT_EQ(maker.fftForwardMultiply(w.data(), w.data(), s->fftTaps, s->fftState, nullptr), SigOk);
    ASSERT_EQ(maker.fftInverse(w.data(), w.data(), s->fftState, nullptr), SigOk);
    // Builds 3 to 5 share one filter routine.
    for (const FirBuild& filterer : {builds[0], builds[1], builds[2], builds[3]}) {
      std::fill(s->delayLine, s->delayLine + L, 0.0);
      std::vector<float> data = x;
      ASSERT_EQ(filterer.filterInPlace(data.data(), count, s.get()), SigOk) << filterer.name;
      for (int t = 0; t < count; ++t) {
        ASSERT_EQ(data[t], static_cast<float>(w[L - 1 + t])) << filterer.name << " output " << t;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, FirStateTest, testing::ValuesIn(firtest::AllFirBuilds()));
INSTANTIATE_TEST_SUITE_P(AllBuilds, FirFilterTest, testing::ValuesIn(firtest::AllFirBuilds()));

}  // namespace
