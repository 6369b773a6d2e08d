// G.711 against the golden table taken from Python's audioop (make_g711_golden.py): every one of
// the 65536 linear inputs and 256 codes of both laws, through the conversions and the operations.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "codec/Codec.h"

namespace {

using codec_test::Codec;
using codec_test::OwnedBuffer;

struct G711Run {
  int32_t first;  // first sample of a run of equal codes
  uint8_t code;
};

#include "G711Golden.inc"

template <size_t N>
std::vector<uint8_t> ExpandRuns(const G711Run (&runs)[N]) {
  std::vector<uint8_t> codes(65536);
  for (size_t r = 0; r < N; ++r) {
    const int32_t end = r + 1 < N ? runs[r + 1].first : 32768;
    for (int32_t s = runs[r].first; s < end; ++s) codes[s + 32768] = runs[r].code;
  }
  return codes;
}

struct LawCase {
  const char* name;
  uint32_t type;
  uint8_t (*encodeOne)(int32_t);
  int16_t (*decodeOne)(uint8_t);
  std::vector<uint8_t> codes;  // expected code of sample s at s + 32768
  const int16_t* decoded;      // expected sample of each code
};

std::vector<LawCase> Laws() {
  return {{"mu-law", kCodecUlaw, LinearToUlaw, UlawToLinear, ExpandRuns(kUlawEncodeRuns),
           kUlawDecoded},
          {"A-law", kCodecAlaw, LinearToAlaw, AlawToLinear, ExpandRuns(kAlawEncodeRuns),
           kAlawDecoded}};
}

TEST(G711, EveryLinearInputAndEveryCodeMatchTheReference) {
  for (const LawCase& law : Laws()) {
    SCOPED_TRACE(law.name);
    std::vector<int16_t> all(65536);
    for (int32_t s = -32768; s < 32768; ++s) all[s + 32768] = static_cast<int16_t>(s);

    // The operation, over all inputs at once.
    Codec codec(law.type);
    OwnedBuffer codes(16);
    const std::vector<uint8_t> pcm = codec_test::LittleEndian(all);
    ASSERT_EQ(codec.Encode(codec_test::View(pcm), codes), 0);
    ASSERT_EQ(codes.b.length, 65536u);
    int mismatches = 0;
    for (int32_t s = -32768; s < 32768; ++s) {
      const uint8_t want = law.codes[s + 32768];
      if (codes.b.data[s + 32768] != want || law.encodeOne(s) != want) {
        if (++mismatches <= 5) ADD_FAILURE() << "sample " << s << " expected code " << int(want);
      }
    }
    EXPECT_EQ(mismatches, 0);

    std::vector<uint8_t> everyCode(256);
    for (int c = 0; c < 256; ++c) everyCode[c] = static_cast<uint8_t>(c);
    OwnedBuffer samples(16);
    ASSERT_EQ(codec.Decode(codec_test::View(everyCode), samples), 0);
    const std::vector<int16_t> got = samples.Samples();
    ASSERT_EQ(got.size(), 256u);
    for (int c = 0; c < 256; ++c) {
      EXPECT_EQ(got[c], law.decoded[c]) << "code " << c;
      EXPECT_EQ(law.decodeOne(static_cast<uint8_t>(c)), law.decoded[c]) << "code " << c;
    }
  }
}

TEST(G711, DecodedSamplesAreStoredLowByteFirst) {
  Codec codec(kCodecUlaw);
  OwnedBuffer out(4);
  const std::vector<uint8_t> codes = {0x80, 0x00, 0xFF};  // 32124, -32124, 0
  ASSERT_EQ(codec.Decode(codec_test::View(codes), out), 0);
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{0x7C, 0x7D, 0x84, 0x82, 0x00, 0x00}));
}

}  // namespace
