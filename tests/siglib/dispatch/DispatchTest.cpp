// The dispatch table, the entries and the build selection.
#include "siglib/dispatch/SigDispatch.h"
#include "siglib/fir/Fir.h"
#include "siglib/fir/FirStateLayout.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// A table cell as an address, so that rows of different types compare in one list.
template <typename F>
const void* Cell(F f) {
  return reinterpret_cast<const void*>(f);
}

// Puts the dispatch words back after each test: the product never changes them.
class DispatchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SigDispatchIndex = 0;
    SigDispatchMode = 0;
    SigSetFeatureMask(0xFFFFFFFFu, 0xFFFFFFFFu);
  }
};

TEST_F(DispatchTest, RowsHoldEachBuildsRoutine) {
  const auto& t = SigDispatchTables;
  for (int b = 0; b < SigBuildCount; ++b) {
    EXPECT_EQ(t.sigFree[b], &sig_common::SigFree) << b;
    EXPECT_EQ(t.sigAllocDoubles[b], &sig_common::SigAllocDoubles) << b;
    EXPECT_EQ(t.sigAllocFloats[b], &sig_common::SigAllocFloats) << b;
  }
  // Every other row holds each build's own routine; builds 3 to 5 share the sig_ssse3 code, but
  // the FIR routines of builds 4 and 5 are sig_ssse3bc's (their own FFT).
  using Cells = std::vector<const void*>;
#define BUILD_CELLS(ns, fir)                                                                       \
  Cells {                                                                                          \
    Cell(&fir::FirStateCreate), Cell(&fir::FirStateDestroy), Cell(&fir::FirDesignLowpass),         \
        Cell(&fir::FirFilterInPlace), Cell(&ns::ConvertFloatToShortScaled),                        \
        Cell(&ns::ConvertShortToFloat), Cell(&ns::UpsampleShort)                                   \
  }
  const Cells want[SigBuildCount] = {
      BUILD_CELLS(sig_generic, sig_generic), BUILD_CELLS(sig_sse2, sig_sse2),
      BUILD_CELLS(sig_sse3, sig_sse3),       BUILD_CELLS(sig_ssse3, sig_ssse3),
      BUILD_CELLS(sig_ssse3, sig_ssse3bc),   BUILD_CELLS(sig_ssse3, sig_ssse3bc)};
#undef BUILD_CELLS
  // Row 1 holds two routines: the generic one, and one that builds 1 to 5 share.
  EXPECT_NE(Cell(t.firStateDestroy[0]), Cell(t.firStateDestroy[1]));
  for (int b = 2; b < SigBuildCount; ++b) EXPECT_EQ(t.firStateDestroy[b], t.firStateDestroy[1]) << b;
  // Builds 4 and 5 make their states apart from build 3.
  EXPECT_NE(Cell(t.firStateCreate[3]), Cell(t.firStateCreate[4]));
  for (int b = 0; b < SigBuildCount; ++b) {
    const Cells got = {Cell(t.firStateCreate[b]),  Cell(t.firStateDestroy[b]),
                       Cell(t.firDesignLowpass[b]), Cell(t.firFilterInPlace[b]),
                       Cell(t.convertFloatToShortScaled[b]), Cell(t.convertShortToFloat[b]),
                       Cell(t.upsampleShort[b])};
    EXPECT_EQ(got, want[b]) << "build " << b;
  }
}

TEST_F(DispatchTest, EntriesRunTheBuildOfTheIndex) {
  // From load every entry runs build 0: a tie rounds away from zero there and to even in the
  // SIMD builds, which tells them apart through the entry.
  EXPECT_EQ(SigDispatchIndex, 0);
  EXPECT_EQ(SigDispatchMode, 0);
  const float tie = 2.5f;
  for (int b = 0; b < SigBuildCount; ++b) {
    SigDispatchIndex = b;
    int16_t out = 0;
    ASSERT_EQ(ConvertFloatToShortScaled(&tie, 1.0f, &out, 1, 0), SigOk);
    EXPECT_EQ(out, b == 0 ? 3 : 2) << b;
    int16_t in[2] = {-32768, 32767}, up[6] = {};
    float f[2] = {};
    ASSERT_EQ(ConvertShortToFloat(in, f, 2), SigOk);
    EXPECT_EQ(f[0], -32768.0f);
    EXPECT_EQ(f[1], 32767.0f);
    int32_t len = 0, phase = 1;
    ASSERT_EQ(UpsampleShort(in, 2, up, &len, 3, &phase), SigOk);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(up[1], -32768);
    EXPECT_EQ(up[4], 32767);
    EXPECT_EQ(UpsampleShort(in, 2, up, &len, 0, &phase), SigBadFactor);  // results pass through
    double* d = SigAllocDoubles(3);
    float* g = SigAllocFloats(5);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g) % 32, 0u);
    EXPECT_EQ(SigAllocDoubles(0), nullptr);
    SigFree(d);
    SigFree(g);
    SigFree(nullptr);
  }
}

TEST_F(DispatchTest, FirEntriesRunTheBuildOfTheIndex) {
  // Each build's state is made over its own build's FFT (builds 4 and 5 share theirs), filtered and
  // released through the entries: an impulse comes out as the taps.
  const int32_t fftBuild[SigBuildCount] = {0, 1, 2, 3, 4, 4};
  std::vector<double> h(64);
  ASSERT_EQ(FirDesignLowpass(0.2, h.data(), 64, FirWindowHamming, 1), SigOk);
  for (int b = 0; b < SigBuildCount; ++b) {
    SigDispatchIndex = b;
    FirState* s = nullptr;
    ASSERT_EQ(FirStateCreate(&s, h.data(), 64, nullptr), SigOk) << b;
    EXPECT_EQ(s->fftBuild, fftBuild[b]) << b;
    std::vector<float> data(512, 0.0f);
    data[0] = 1.0f;
    ASSERT_EQ(FirFilterInPlace(data.data(), 512, s), SigOk) << b;
    for (int k = 0; k < 64; ++k) ASSERT_NEAR(data[k], h[k], 1e-6) << b << " tap " << k;
    EXPECT_EQ(FirStateDestroy(s), SigOk) << b;
  }
}

TEST_F(DispatchTest, SelectBuildMapsEveryTypeCode) {
  struct Want {
    int32_t index, mode;
    uint32_t mask0;
  };
  std::map<int32_t, Want> known;
  for (int32_t c : {-1, 0, 1, 2, 3, 4, 5, 16, 64, 96}) known[c] = {0, 0, 0};
  for (int32_t c : {6, 7, 9, 17, 65}) known[c] = {1, 1, 0};
  for (int32_t c : {8, 10, 11, 32, 66}) known[c] = {2, 1, 0};
  for (int32_t c : {33, 34, 67}) known[c] = {3, 1, 0};
  known[36] = {3, 2, 0};
  for (int32_t c : {35, 68}) known[c] = {4, 1, 0xFFFFF37Fu};
  for (int32_t c : {37, 69}) known[c] = {4, 1, 0xFFFFF3FFu};
  for (int32_t c : {38, 71}) known[c] = {4, 1, 0};
  known[70] = {5, 1, 0};
  const uint32_t kUntouched = 0x12345678u;
  for (int32_t code = -5; code <= 100; ++code) {
    SigDispatchIndex = 9;  // values no selection stores, to see what is written
    SigDispatchMode = 9;
    SigSetFeatureMask(kUntouched, kUntouched);
    SigStatus st = SigSelectBuild(code);
    auto it = known.find(code);
    if (it == known.end()) {
      EXPECT_EQ(st, SigUnknownProcessorType) << code;
      EXPECT_EQ(SigDispatchIndex, 9) << code;
      EXPECT_EQ(SigDispatchMode, 9) << code;
      EXPECT_EQ(SigFeatureMask[0], kUntouched) << code;
    } else {
      EXPECT_EQ(st, SigOk) << code;
      EXPECT_EQ(SigDispatchIndex, it->second.index) << code;
      EXPECT_EQ(SigDispatchMode, it->second.mode) << code;
      EXPECT_EQ(SigFeatureMask[0], it->second.mask0 ? it->second.mask0 : kUntouched) << code;
      EXPECT_EQ(SigFeatureMask[1], it->second.mask0 ? 0xFFFFFFFFu : kUntouched) << code;
    }
  }
  for (int32_t code : {INT32_MIN, INT32_MAX, 97, -2}) EXPECT_EQ(SigSelectBuild(code), SigUnknownProcessorType);
  EXPECT_EQ(SigSetFeatureMask(1, 2), SigOk);
  EXPECT_EQ(SigFeatureMask[0], 1u);
  EXPECT_EQ(SigFeatureMask[1], 2u);
}

}  // namespace
