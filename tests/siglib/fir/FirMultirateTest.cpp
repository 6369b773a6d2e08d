// Polyphase filtering of every build: one table of factors, phases and tap counts against a
// long-double model of up-sampling by zero insertion, filtering and down-sampling, with the stream
// cut at the points where the path changes its way (the buffer capacity, whole cycles, the blocks
// of the outputs' staging); and the states and factors it must refuse.
#include "siglib/fir/FirStateLayout.h"
#include "tests/siglib/fir/FirTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using firtest::FailingAllocator;
using firtest::FirBuild;
using firtest::RandomTaps;
using firtest::StatePtr;


struct Factors {
  int up, down, upPhase, downPhase, taps;
};

// y[m] = sum over j of h[j] * v[m * down + downPhase - j], v holding x[k] at k * up + upPhase and
// zeros elsewhere; also the sum of the magnitudes of the products, which bounds the rounding.
void Model(const Factors& f, const std::vector<double>& h, const std::vector<float>& x, size_t outputs,
           std::vector<long double>& y, std::vector<long double>& mag) {
  y.assign(outputs, 0);
  mag.assign(outputs, 0);
  for (size_t m = 0; m < outputs; ++m) {
    const int64_t r0 = static_cast<int64_t>(m) * f.down + f.downPhase - f.upPhase;
    // Only the taps that meet an input sample: r0 - j a multiple of up.
    for (int64_t j = ((r0 % f.up) + f.up) % f.up; j < f.taps && r0 - j >= 0; j += f.up) {
      const long double p = static_cast<long double>(h[j]) * x[static_cast<size_t>((r0 - j) / f.up)];
      y[m] += p;
      mag[m] += std::fabs(p);
    }
  }
}


class FirMultirateTest : public testing::TestWithParam<FirBuild> {};

TEST_P(FirMultirateTest, StreamsMatchThePolyphaseModel) {
  const FirBuild& b = GetParam();
  // Mode 2 (up 1) at the kernel's short filters (1 to 3, 4 to 7 taps) and long ones; mode 1 (up a
  // multiple of 4) and mode 3 (any other up), each with more and with fewer outputs than inputs,
  // including one tap per window and up-factors whose units need several staging blocks.
  const Factors table[] = {
      {1, 1, 0, 0, 1},   {1, 1, 0, 0, 9},    {1, 2, 0, 1, 3},     {1, 4, 0, 3, 5},   {1, 3, 0, 2, 16},
      {1, 5, 0, 4, 41},  {2, 1, 1, 0, 9},    {3, 2, 2, 1, 31},    {6, 1, 0, 0, 96},  {6, 1, 5, 0, 7},
      {2, 3, 1, 2, 20},  {3, 3, 0, 0, 2},    {5, 7, 4, 6, 33},    {300, 301, 7, 11, 600},
      {4, 1, 0, 0, 32},  {4, 3, 3, 2, 50},   {8, 3, 5, 1, 64},    {4, 5, 2, 4, 37},  {12, 2, 0, 1, 100},
      {4, 4, 0, 0, 4},   {16, 1, 15, 0, 16}, {2048, 4096, 0, 1, 4096},
  };
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const Factors& f : table) {
    SCOPED_TRACE(testing::Message() << "up " << f.up << " down " << f.down << " phases " << f.upPhase << "/"
                                    << f.downPhase << " taps " << f.taps);
    const std::vector<double> h = RandomTaps(f.taps, f.taps + 7 * f.up);
    FirState* raw = nullptr;
    ASSERT_EQ(b.multirateCreate(&raw, h.data(), f.taps, f.up, f.down, f.upPhase, f.downPhase), SigOk);
    StatePtr s(raw);
    ASSERT_EQ(s->magic, FirMagicMultirate);
    EXPECT_EQ(s->multirateMode, f.up == 1 ? 2 : f.up % 4 == 0 ? 1 : 3);

    // Calls of these many units: around the buffer capacity W (buffered below, streaming above),
    // whole and partial cycles of four units, and a call longer than one staging block.
    const int w = s->headLimit / f.down;
    std::vector<int> splits = {1, 3, 4, 5, w - 1, w, w + 1, w + 2, 2 * w + 3, 7, 8, 13, 64};
    if (f.up <= f.down) splits.push_back(4096 / f.up + 1);
    splits.erase(std::remove_if(splits.begin(), splits.end(), [](int n) { return n <= 0; }), splits.end());
    int units = 0;
    for (int n : splits) units += n;
    units = std::max(units, 40000 / f.down);
    std::vector<float> x(static_cast<size_t>(units) * f.down);
    for (float& v : x) v = u(rng);
    x[0] = 1.0f;

    std::vector<float> y;
    for (size_t call = 0, done = 0; done < static_cast<size_t>(units); ++call) {
      const int n = std::min<int>(splits[call % splits.size()], units - static_cast<int>(done));
      std::vector<float> data(static_cast<size_t>(n) * std::max(f.up, f.down), -7.0f);
      std::copy_n(x.begin() + done * f.down, static_cast<size_t>(n) * f.down, data.begin());
      ASSERT_EQ(b.filterInPlace(data.data(), n, s.get()), SigOk) << "call " << call;
      y.insert(y.end(), data.begin(), data.begin() + static_cast<size_t>(n) * f.up);
      done += n;
    }
    std::vector<long double> want, mag;
    Model(f, h, x, y.size(), want, mag);
    int bad = 0;
    for (size_t m = 0; m < y.size() && bad < 5; ++m) {
      const double tol = 6e-8 * std::fabs(static_cast<double>(want[m])) + 1e-14 * static_cast<double>(mag[m]);
      if (std::fabs(y[m] - static_cast<double>(want[m])) > tol) {
        ++bad;
        ADD_FAILURE() << "output " << m << " got " << y[m] << " want " << static_cast<double>(want[m]);
      }
    }
  }
}

TEST_P(FirMultirateTest, CreationRefusesWhatCouldNotRun) {
  const FirBuild& b = GetParam();
  const double h[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  FirState* s = reinterpret_cast<FirState*>(uintptr_t{0x40});
  struct Case { const char* what; FirState** out; const double* taps; int n, up, down, upPhase, downPhase; SigStatus want; };
  const Case cases[] = {
      {"null out", nullptr, h, 8, 2, 1, 0, 0, SigNullPointer},
      {"null taps", &s, nullptr, 8, 2, 1, 0, 0, SigNullPointer},
      {"no taps", &s, h, 0, 2, 1, 0, 0, SigBadTapCount},
      {"up 0", &s, h, 8, 0, 1, 0, 0, SigBadFactor},
      {"down 0", &s, h, 8, 1, 0, 0, 0, SigBadFactor},
      {"down negative", &s, h, 8, 3, -2, 0, 0, SigBadFactor},
      // Outputs staged in blocks of 4096 div up units: no block at all above 4096.
      {"up 4097 of 4097", &s, h, 8, 4097, 4097, 0, 0, SigBadFactor},
      {"up 5000 of 9000", &s, h, 8, 5000, 9000, 0, 0, SigBadFactor},
      {"up phase", &s, h, 8, 3, 1, 3, 0, SigBadPhase},
      {"down phase", &s, h, 8, 1, 3, 0, -1, SigBadPhase},
  };
  for (const Case& c : cases) EXPECT_EQ(b.multirateCreate(c.out, c.taps, c.n, c.up, c.down, c.upPhase, c.downPhase), c.want) << c.what;
  EXPECT_EQ(s, reinterpret_cast<FirState*>(uintptr_t{0x40}));
}


TEST_P(FirMultirateTest, RefusedStatesAndCallsChangeNothing) {
  const FirBuild& b = GetParam();
  const std::vector<double> h = RandomTaps(24, 1);
  for (const Factors f : {Factors{3, 1, 0, 0, 24}, Factors{1, 2, 0, 0, 24}}) {
    FirState* raw = nullptr;
    ASSERT_EQ(b.multirateCreate(&raw, h.data(), f.taps, f.up, f.down, 0, 0), SigOk);
    StatePtr s(raw);
    std::vector<float> data(60, 0.25f);
    ASSERT_EQ(b.filterInPlace(data.data(), 20, s.get()), SigOk);  // some history
    std::vector<float> history(reinterpret_cast<float*>(s->delayLine),
                               reinterpret_cast<float*>(s->delayLine) + s->tapCountCopy + s->headLimit);
    const FirState saved = *s;
    struct Case { const char* what; void (*spoil)(FirState*); int n; SigStatus want; };
    const Case cases[] = {
        {"mode 0", [](FirState* t) { t->multirateMode = 0; }, 5, SigWrongObject},
        {"mode 4", [](FirState* t) { t->multirateMode = 4; }, 5, SigWrongObject},
        {"taps of another order", [](FirState* t) { t->phaseTapOrder ^= 3; }, 5, SigWrongObject},
        {"up 0", [](FirState* t) { t->upFactor = 0; }, 5, SigBadFactor},
        {"down 0", [](FirState* t) { t->downFactor = 0; }, 5, SigBadFactor},
        {"up 5000 of 6000", [](FirState* t) { t->upFactor = 5000, t->downFactor = 6000; }, 5, SigBadFactor},
        {"samples beyond 32 bits", [](FirState*) {}, INT32_MAX / 2 + 1, SigBadLength},
        {"null data", [](FirState*) {}, -1, SigNullPointer},
        {"no units", [](FirState*) {}, 0, SigBadLength},
    };
    for (const Case& c : cases) {
      c.spoil(s.get());
      std::vector<float> d(60, 0.5f);
      EXPECT_EQ(b.filterInPlace(c.n < 0 ? nullptr : d.data(), c.n < 0 ? 5 : c.n, s.get()), c.want) << c.what;
      *s = saved;
      for (float v : d) ASSERT_EQ(v, 0.5f) << c.what;
    }
    // More outputs than inputs need a copy of the input: without memory, nothing is changed.
    std::vector<float> d(60, 0.5f);
    SigStatus st;
    int calls;
    {
      FailingAllocator hooks(0);
      st = b.filterInPlace(d.data(), 20, s.get());
      calls = FailingAllocator::calls;
    }
    EXPECT_EQ(st, f.up > f.down ? SigOutOfMemory : SigOk);
    if (f.up > f.down) {
      for (float v : d) ASSERT_EQ(v, 0.5f);
      EXPECT_TRUE(std::equal(history.begin(), history.end(), reinterpret_cast<float*>(s->delayLine)));
    } else {
      EXPECT_EQ(calls, 0);  // staged in the state's own work area
    }
  }
}

TEST_P(FirMultirateTest, StatesOfTheOtherTapOrderOnlyWhereTheyReadAlike) {
  // Mode 1's taps are interleaved by lane in every build, and one tap per window reads alike in
  // both orders: such a state of any build is filtered as the filtering build's own. Modes 2 and 3
  // with longer windows are refused by the builds of the other order, and nothing is written.
  const FirBuild& b = GetParam();
  const std::vector<double> h = RandomTaps(24, 1);
  const std::vector<float> x = firtest::RandomSignal(40, 2);
  struct Case { Factors f; bool alike; };
  const Case cases[] = {{{4, 1, 0, 0, 24}, true},   // mode 1
                        {{3, 1, 0, 0, 24}, false},  // mode 3, 8 taps a window
                        {{1, 2, 0, 1, 24}, false},  // mode 2, 24 taps a window
                        {{3, 1, 1, 0, 3}, true},    // mode 3, one tap a window
                        {{1, 2, 0, 0, 1}, true}};   // mode 2, one tap a window
  for (const FirBuild& maker : firtest::AllFirBuilds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "made by " << maker.name << " up " << c.f.up << " taps " << c.f.taps);
      FirState* raw = nullptr;
      ASSERT_EQ(maker.multirateCreate(&raw, h.data(), c.f.taps, c.f.up, c.f.down, c.f.upPhase, c.f.downPhase), SigOk);
      StatePtr theirs(raw);
      ASSERT_EQ(b.multirateCreate(&raw, h.data(), c.f.taps, c.f.up, c.f.down, c.f.upPhase, c.f.downPhase), SigOk);
      StatePtr own(raw);
      ASSERT_EQ(theirs->multirateMode, own->multirateMode);
      const bool readable = maker.simd == b.simd || c.alike;
      std::vector<float> got = x, want = x;
      EXPECT_EQ(b.filterInPlace(got.data(), 10, theirs.get()), readable ? SigOk : SigWrongObject);
      ASSERT_EQ(b.filterInPlace(want.data(), 10, own.get()), SigOk);
      EXPECT_EQ(got, readable ? want : x);
    }
  }
}

TEST_P(FirMultirateTest, CreateAndDestroyKeepNothing) {
  const FirBuild& b = GetParam();
  const std::vector<double> h = RandomTaps(50, 2);
  FailingAllocator hooks;
  FirState* s = nullptr;
  ASSERT_EQ(b.multirateCreate(&s, h.data(), 50, 4, 3, 1, 2), SigOk);
  EXPECT_EQ(FailingAllocator::live, 1);  // one block
  EXPECT_EQ(s->fftState, nullptr);
  std::vector<float> d(400, 0.5f);
  EXPECT_EQ(b.filterInPlace(d.data(), 100, s), SigOk);
  EXPECT_EQ(FailingAllocator::live, 1);  // the input copy is gone again
  EXPECT_EQ(b.stateDestroy(s), SigOk);
  EXPECT_EQ(FailingAllocator::live, 0);
  // Out of memory is reported as such and leaves *out alone.
  hooks.Reset(0);
  FirState* none = reinterpret_cast<FirState*>(uintptr_t{0x40});
  EXPECT_EQ(b.multirateCreate(&none, h.data(), 50, 4, 3, 1, 2), SigOutOfMemory);
  EXPECT_EQ(none, reinterpret_cast<FirState*>(uintptr_t{0x40}));
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, FirMultirateTest, testing::ValuesIn(firtest::AllFirBuilds()));

}  // namespace
