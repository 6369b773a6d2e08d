// Up-sampling by zero insertion in every build: the checks and placements as one table, the
// chunked and interleaving paths of builds 1 to 5 against the generic build, and the element
// members of builds 1 to 5 against a plain reference.
#include "SigTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sigtest::AllBuilds;
using sigtest::Build;

// Reference placement: input k lands at phase + k * factor, so {5, 6} at factor 2 and phase 1
// gives {0, 5, 0, 6}. It checks nothing: the caller must keep 0 <= phase < factor, or the last
// write falls past the end.
std::vector<int16_t> ZeroInserted(const std::vector<int16_t>& in, int factor, int phase) {
  std::vector<int16_t> out(in.size() * factor, 0);
  for (size_t k = 0; k < in.size(); ++k) out[phase + k * factor] = in[k];
  return out;
}

class UpsampleBuildTest : public ::testing::TestWithParam<Build> {};

TEST_P(UpsampleBuildTest, ChecksAndPlacements) {
  const Build& b = GetParam();
  struct Case {
    std::vector<int16_t> in;
    // The count is kept apart from in.size() so that a row can claim a count it has no data for,
    // such as 0x40000000 with two real inputs. Such rows must be refused before any input is read.
    int32_t n, factor, phase;
    SigStatus status;
    std::vector<int16_t> out;  // for a success
  };
  // The success rows cover the first and last phase of a factor. Factor 1 accepts phase 0 alone,
  // so phase 1 is refused there. In the overflow row 0x40000000 * 4 is 2^32, beyond an int32_t
  // length.
  const Case cases[] = {
      {{1, 2, 3}, 3, 3, 0, SigOk, {1, 0, 0, 2, 0, 0, 3, 0, 0}},
      {{1, 2, 3}, 3, 3, 2, SigOk, {0, 0, 1, 0, 0, 2, 0, 0, 3}},
      {{5, 6}, 2, 2, 1, SigOk, {0, 5, 0, 6}},
      {{5, 6}, 2, 2, 0, SigOk, {5, 0, 6, 0}},
      {{-7, 8, -9}, 3, 1, 0, SigOk, {-7, 8, -9}},
      {{4}, 1, 6, 5, SigOk, {0, 0, 0, 0, 0, 4}},
      {{1, 2}, 2, 1, 1, SigBadPhase, {}},
      {{1, 2}, 2, 0, 0, SigBadFactor, {}},
      {{1, 2}, 2, -3, 0, SigBadFactor, {}},
      {{1, 2}, 2, 3, 3, SigBadPhase, {}},
      {{1, 2}, 2, 3, -1, SigBadPhase, {}},
      {{1, 2}, 0, 3, 0, SigBadLength, {}},
      {{1, 2}, -1, 0, 7, SigBadLength, {}},          // the count is checked before the factor
      {{1, 2}, 0x40000000, 4, 0, SigBadLength, {}},  // the output length would not fit
  };
  for (const Case& c : cases) {
    // The four extra elements hold 77 as a guard. They also give the refused rows, whose expected
    // output is empty, a real out[0] to look at.
    std::vector<int16_t> out(c.out.size() + 4, 77);
    // No successful call can report a length of -5, so finding it afterwards shows that a refused
    // call left the length alone.
    int32_t len = -5;
    const int32_t phase = c.phase;
    SigStatus st = b.upsampleShort(c.in.data(), c.n, out.data(), &len, c.factor, &phase);
    ASSERT_EQ(st, c.status) << "n " << c.n << " factor " << c.factor << " phase " << c.phase;
    EXPECT_EQ(phase, c.phase);
    if (st == SigOk) {
      EXPECT_EQ(len, static_cast<int32_t>(c.out.size()));
      EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + c.out.size()), c.out);
      EXPECT_EQ(out[c.out.size()], 77);  // nothing past n * factor
    } else {
      EXPECT_EQ(len, -5);
      EXPECT_EQ(out[0], 77);
    }
  }
  // Null pointers come before the count.
  int16_t s[2] = {1, 2}, d[4];
  int32_t len = 0, phase = 0;
  EXPECT_EQ(b.upsampleShort(nullptr, 2, d, &len, 2, &phase), SigNullPointer);
  // A count of 0 would give SigBadLength on its own, so SigNullPointer here and in the next two
  // calls proves which check runs first.
  EXPECT_EQ(b.upsampleShort(s, 0, nullptr, &len, 2, &phase), SigNullPointer);
  EXPECT_EQ(b.upsampleShort(s, 0, d, nullptr, 2, &phase), SigNullPointer);
  EXPECT_EQ(b.upsampleShort(s, 0, d, &len, 2, nullptr), SigNullPointer);
}

TEST_P(UpsampleBuildTest, LongBlocksAtEveryFactorAndPhase) {
  // 20000 inputs at factor 3 run three chunks (8192, 8192, 3616) in builds 1 to 5; factor 2 its
  // own interleaving, here also from source and destination addresses off the vector alignment.
  const Build& b = GetParam();
  // Eight spare inputs keep the largest offset, 2, inside the buffer at the longest count, 20000.
  std::vector<int16_t> in(20000 + 8);
  // The multiplier is odd, so the values stay distinct modulo 65536 over the whole buffer and an
  // element copied to the wrong slot shows up. The sequence starts 1, -25032, 15471.
  for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<int16_t>(k * 40503u + 1);
  for (int32_t factor : {2, 3, 4, 6, 7}) {
    for (int32_t phase : {0, 1, factor - 1}) {
      // 8192 fills one chunk exactly and 8193 leaves a second chunk of a single input; 15, 16 and
      // 17 do the same around a much shorter block.
      for (int32_t n : {1, 15, 16, 17, 33, 8192, 8193, 20000}) {
        for (int off : {0, 1, 2}) {
          // The reference gets its own copy starting at off, so it sees the same elements as the
          // call, which reads from in.data() + off.
          std::vector<int16_t> src(in.begin() + off, in.begin() + off + n);
          std::vector<int16_t> out(static_cast<size_t>(n) * factor + 8, 77);
          int32_t len = 0;
          ASSERT_EQ(b.upsampleShort(in.data() + off, n, out.data() + off, &len, factor, &phase), SigOk);
          ASSERT_EQ(len, n * factor);
          const std::vector<int16_t> want = ZeroInserted(src, factor, phase);
          ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin() + off))
              << "factor " << factor << " phase " << phase << " n " << n << " off " << off;
          // The output ends at off + n * factor, and the 8 spare elements leave room for this
          // guard even at offset 2.
          ASSERT_EQ(out[off + n * factor], 77);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, UpsampleBuildTest, ::testing::ValuesIn(AllBuilds()),
                         [](const auto& info) { return std::string(info.param.name); });

// Members of builds 1 to 5 for 4-, 8- and 16-byte elements.
TEST(SimdUpsampleTest, ElementMembersPlaceEachElementAtItsPhase) {
  // One row of function pointers per namespace. The parameter lists differ between members, so
  // each call below is wrapped in a lambda that supplies the right arguments.
  struct Members {
    const char* name;
    void (*spread4)(const void*, int32_t, void*, int32_t, int32_t, int32_t);
    void (*by2of4)(const void*, int32_t, void*, int32_t);
    void (*spread8)(const void*, int32_t, void*, int32_t, int32_t);
    void (*by2of8)(const void*, int32_t, void*, int32_t);
    void (*by2of16)(const void*, int32_t, void*, int32_t);
  };
// Takes all five members from one namespace and uses its name as the label in failure messages.
#define SIGTEST_MEMBERS(ns) \
  Members { #ns, &ns::Upsample4Byte, &ns::Upsample4ByteBy2, &ns::Upsample8Byte, &ns::Upsample8ByteBy2, &ns::Upsample16ByteBy2 }
  const Members builds[] = {SIGTEST_MEMBERS(sig_sse2), SIGTEST_MEMBERS(sig_sse3), SIGTEST_MEMBERS(sig_ssse3)};
  // Reference: element k of size bytes at element index phase + k * factor, zeros elsewhere.
  auto reference = [](const std::vector<uint8_t>& in, int size, int count, int factor, int phase) {
    std::vector<uint8_t> out(static_cast<size_t>(count) * factor * size, 0);
    for (int k = 0; k < count; ++k)
      std::memcpy(&out[(phase + static_cast<size_t>(k) * factor) * size], &in[static_cast<size_t>(k) * size], size);
    return out;
  };
  // The largest read is 33 elements of 16 bytes, 528 of these 640 bytes.
  std::vector<uint8_t> in(16 * 40);
  sigtest::FillPattern(in.data(), in.size(), 17);
  for (const Members& m : builds) {
    for (int count : {1, 2, 3, 4, 5, 9, 17, 33}) {
      for (int off : {0, 4, 8}) {
        auto run = [&](int size, int factor, int phase, auto call) {
          // Everything starts as 0xCD, so a zero slot that a member fails to write differs from
          // the reference, and the 16 bytes at the end serve as a guard.
          std::vector<uint8_t> out(static_cast<size_t>(count) * factor * size + off + 16, 0xCD);
          call(out.data() + off);
          std::vector<uint8_t> got(out.begin() + off, out.begin() + off + static_cast<size_t>(count) * factor * size);
          EXPECT_EQ(got, reference(in, size, count, factor, phase))
              << m.name << " size " << size << " factor " << factor << " phase " << phase << " count " << count;
          EXPECT_EQ(out[off + static_cast<size_t>(count) * factor * size], 0xCD);
        };
        for (int factor : {3, 4, 5}) {
          for (int phase : {0, factor - 1}) {
            // The 4-byte member takes the output count, the stride in bytes and the phase in
            // elements.
            run(4, factor, phase, [&](uint8_t* d) { m.spread4(in.data(), count, d, count * factor, 4 * factor, phase); });
            // The 8-byte member takes both stride and phase in bytes: factor 3 and phase 2 become
            // 24 and 16. Passing the phase in elements here would misplace every value for a
            // nonzero phase.
            run(8, factor, phase, [&](uint8_t* d) { m.spread8(in.data(), count, d, 8 * factor, 8 * phase); });
          }
        }
        for (int phase : {0, 1}) {
          run(4, 2, phase, [&](uint8_t* d) { m.by2of4(in.data(), count, d, phase); });
          run(8, 2, phase, [&](uint8_t* d) { m.by2of8(in.data(), count, d, phase); });
          run(16, 2, phase, [&](uint8_t* d) { m.by2of16(in.data(), count, d, phase); });
        }
      }
    }
  }
}

}  // namespace
