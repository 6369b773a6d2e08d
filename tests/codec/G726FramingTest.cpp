// G.726 through the operations: code packing (least significant bit first), padding to a byte
// boundary, bits carried between decode calls, and the pinned first codes.
#include <vector>

#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "codec/Codec.h"
#include "codec/G726.h"

namespace {

using codec_test::Codec;
using codec_test::OwnedBuffer;
using codec_test::View;

struct RateCase {
  uint32_t type;
  int codeSize;
};
const RateCase kRates[] = {{kCodecAdpcm32, 4}, {kCodecAdpcm24, 3}, {kCodecAdpcm40, 5}};

std::vector<uint8_t> EncodeAll(uint32_t type, const std::vector<int16_t>& samples) {
  Codec codec(type);
  OwnedBuffer out(1);
  EXPECT_EQ(codec.Encode(View(codec_test::LittleEndian(samples)), out), 0);
  return out.Bytes();
}

std::vector<int> Unpack(const std::vector<uint8_t>& bytes, int n) {
  return codec_test::UnpackCodes(bytes, n);
}

TEST(G726Framing, EncodedSizesAndPadding) {
  const std::vector<int16_t> block = codec_test::SweepWithNoise(240, 11);
  EXPECT_EQ(EncodeAll(kCodecAdpcm32, block).size(), 120u);
  EXPECT_EQ(EncodeAll(kCodecAdpcm24, block).size(), 90u);
  EXPECT_EQ(EncodeAll(kCodecAdpcm40, block).size(), 150u);

  // One sample: its code, then zero codes up to the byte boundary.
  struct One {
    uint32_t type;
    int codeSize;
    size_t bytes;
  };
  for (const One& one : {One{kCodecAdpcm32, 4, 1}, One{kCodecAdpcm24, 3, 3},
                         One{kCodecAdpcm40, 5, 5}}) {
    SCOPED_TRACE(one.type);
    Codec reference(one.type);
    auto* r = static_cast<AdpcmCoder*>(reference.state);
    const int32_t code = r->encode(1000, kAdpcmLawLinear, r);
    Codec codec(one.type);
    OwnedBuffer out(1);
    ASSERT_EQ(codec.Encode(View(codec_test::LittleEndian({1000})), out), 0);
    ASSERT_EQ(out.b.length, one.bytes);
    const std::vector<int> codes = Unpack(out.Bytes(), one.codeSize);
    EXPECT_EQ(codes[0], code);
    for (size_t k = 1; k < codes.size(); ++k) EXPECT_EQ(codes[k], 0) << k;
    EXPECT_EQ(static_cast<AdpcmCoder*>(codec.state)->packCount, 0);
    EXPECT_EQ(static_cast<AdpcmCoder*>(codec.state)->packRegister, 0u);
  }
}

// Padding codes do not pass through the encoder: encoding in two calls differs from one call
// only by the padding of the first.
TEST(G726Framing, PaddingLeavesTheEncoderStateAlone) {
  const std::vector<int16_t> s = codec_test::SweepWithNoise(16, 5);
  for (const RateCase& rate : kRates) {
    SCOPED_TRACE(rate.type);
    Codec codec(rate.type);
    OwnedBuffer out(4);
    std::vector<int> codes;
    for (size_t half = 0; half < 2; ++half) {
      const std::vector<int16_t> part(s.begin() + half * 8, s.begin() + half * 8 + 8);
      ASSERT_EQ(codec.Encode(View(codec_test::LittleEndian(part)), out), 0);
      for (int c : Unpack(out.Bytes(), rate.codeSize)) codes.push_back(c);
    }
    EXPECT_EQ(codes, Unpack(EncodeAll(rate.type, s), rate.codeSize));
  }
}

TEST(G726Framing, DecodeCarriesTheBitsOfAnIncompleteCode) {
  // 24 kbit/s: 3 bytes are 8 codes; 1 byte is 2 codes and 2 bits that start the next call.
  {
    Codec codec(kCodecAdpcm24);
    OwnedBuffer out(4);
    ASSERT_EQ(codec.Decode(View({0x11, 0x22, 0x33}), out), 0);
    EXPECT_EQ(out.b.length, 16u);
  }
  Codec codec(kCodecAdpcm24);
  OwnedBuffer out(4);
  ASSERT_EQ(codec.Decode(View({0xC5}), out), 0);  // codes 5, 0, then bits 11
  EXPECT_EQ(out.b.length, 4u);
  const auto* c = static_cast<const AdpcmCoder*>(codec.state);
  EXPECT_EQ(c->unpackCount, 2);
  EXPECT_EQ(c->unpackRegister, 3u);
  ASSERT_EQ(codec.Decode(View({0x01}), out), 0);  // next code: 11 | (1 << 2) = 7
  EXPECT_EQ(out.b.length, 6u);
  EXPECT_EQ(c->unpackCount, 1);

  // The same codes decoded one by one through the per-sample routine.
  Codec reference(kCodecAdpcm24);
  auto* r = static_cast<AdpcmCoder*>(reference.state);
  std::vector<int16_t> expected;
  for (int code : {5, 0, 7, 0, 0}) {
    expected.push_back(static_cast<int16_t>(G726Decode24(code, kAdpcmLawLinear, r)));
  }
  std::vector<int16_t> got;
  {
    Codec again(kCodecAdpcm24);
    OwnedBuffer o(4);
    for (uint8_t b : {uint8_t{0xC5}, uint8_t{0x01}}) {
      ASSERT_EQ(again.Decode(View({b}), o), 0);
      for (int16_t v : o.Samples()) got.push_back(v);
    }
  }
  expected.resize(got.size());
  EXPECT_EQ(got, expected);
}

// A stream decoded in pieces of 1, 2, 3, 5 or 7 bytes gives exactly the samples of one call.
TEST(G726Framing, DecodingInPiecesEqualsDecodingWhole) {
  const std::vector<uint8_t> stream = codec_test::RandomBytes(420, 21);
  for (const RateCase& rate : kRates) {
    Codec whole(rate.type);
    OwnedBuffer all(16);
    ASSERT_EQ(whole.Decode(View(stream), all), 0);
    const std::vector<int16_t> expected = all.Samples();
    ASSERT_EQ(expected.size(), stream.size() * 8 / rate.codeSize);
    for (size_t piece : {1, 2, 3, 5, 7}) {
      SCOPED_TRACE(testing::Message() << "type " << rate.type << ", pieces of " << piece);
      Codec codec(rate.type);
      OwnedBuffer out(2);
      std::vector<int16_t> got;
      for (size_t at = 0; at < stream.size(); at += piece) {
        const size_t end = std::min(stream.size(), at + piece);
        ASSERT_EQ(codec.Decode(View({stream.begin() + at, stream.begin() + end}), out), 0);
        for (int16_t v : out.Samples()) got.push_back(v);
      }
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(G726Framing, FirstCodesFromTheResetState) {
  struct Case {
    uint32_t type;
    int16_t sample;
    int code;
  };
  for (const Case& c : {Case{kCodecAdpcm32, 32767, 7}, Case{kCodecAdpcm32, -32768, 8},
                        Case{kCodecAdpcm32, 0, 15}, Case{kCodecAdpcm32, -4, 15}}) {
    SCOPED_TRACE(testing::Message() << c.sample);
    EXPECT_EQ(Unpack(EncodeAll(c.type, {c.sample}), 4)[0], c.code);
  }
}

TEST(G726Framing, PerSampleRoutinesRefuseAnUnknownPcmLaw) {
  const AdpcmSampleFn routines[] = {G726Encode24, G726Decode24, G726Encode32,
                                    G726Decode32, G726Encode40, G726Decode40};
  for (AdpcmSampleFn fn : routines) {
    Codec codec(kCodecAdpcm32);
    auto* c = static_cast<AdpcmCoder*>(codec.state);
    for (int32_t law : {0, 4, -1}) EXPECT_EQ(fn(100, law, c), -1) << law;
    EXPECT_EQ(c->YL, 34816);  // the refused calls left the coder in its reset state
    EXPECT_EQ(c->SR[0], 32);
  }
}

// At 32 kbit/s the code 0 never occurs: small non-negative differences give 15.
TEST(G726Framing, ThirtyTwoKbitNeverSendsCodeZero) {
  std::vector<int16_t> s = codec_test::SweepWithNoise(8000, 9);
  s.insert(s.end(), 400, 0);  // silence after speech: differences around zero
  for (int code : Unpack(EncodeAll(kCodecAdpcm32, s), 4)) ASSERT_NE(code, 0);
}

// The operations run the coder's block loops; the per-sample routines run the blocks one value at
// a time (and are the ones the standard's sequences check). Both must give the same codes and
// samples, on speech-like and overloaded audio and on arbitrary code streams. Overloaded audio
// reconstructs beyond 16 bits, where the decoded samples clip instead of wrapping to the other
// sign.
TEST(G726Framing, OperationsMatchThePerSampleRoutines) {
  for (const RateCase& rate : kRates) {
    SCOPED_TRACE(rate.type);
    for (const std::vector<int16_t>& pcm :
         {codec_test::SweepWithNoise(4000, 8), codec_test::Overloaded(4000, 3)}) {
      Codec perSample(rate.type);
      auto* coder = static_cast<AdpcmCoder*>(perSample.state);
      std::vector<int> expected;
      for (int16_t s : pcm) expected.push_back(coder->encode(s, kAdpcmLawLinear, coder));
      EXPECT_EQ(Unpack(EncodeAll(rate.type, pcm), rate.codeSize), expected);
    }

    struct Stream {
      std::vector<uint8_t> bytes;
      bool overloads;
    };
    for (const Stream& stream :
         {Stream{EncodeAll(rate.type, codec_test::SweepWithNoise(4000, 8)), false},
          Stream{EncodeAll(rate.type, codec_test::Overloaded(4000, 3)), true},
          Stream{codec_test::RandomBytes(2000, 6), true}}) {
      Codec codec(rate.type), perSample(rate.type);
      OwnedBuffer out(16);
      ASSERT_EQ(codec.Decode(View(stream.bytes), out), 0);
      const std::vector<int16_t> got = out.Samples();
      const std::vector<int> codes = Unpack(stream.bytes, rate.codeSize);
      ASSERT_EQ(got.size(), codes.size());
      auto* coder = static_cast<AdpcmCoder*>(perSample.state);
      int beyond = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        const int32_t full = coder->decode(codes[i], kAdpcmLawLinear, coder);
        if (full > 32767 || full < -32768) {
          ++beyond;
          ASSERT_EQ(got[i], full > 0 ? 32767 : -32768) << i;
        } else {
          ASSERT_EQ(got[i], full) << i;
        }
      }
      EXPECT_EQ(beyond > 0, stream.overloads);
    }
  }
}

}  // namespace
