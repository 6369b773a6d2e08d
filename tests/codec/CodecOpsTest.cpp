// The operations table and the buffer contract shared by every type: creation, empty input,
// output growth, the odd byte of an encode input, and an output that cannot grow.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "codec/Codec.h"
#include "codec/G726.h"

namespace {

using codec_test::Codec;
using codec_test::OwnedBuffer;
using codec_test::View;

const uint32_t kAllTypes[] = {kCodecUlaw, kCodecAlaw, kCodecAdpcm32, kCodecAdpcm24, kCodecAdpcm40};

TEST(CodecOps, EachTypeHasItsOperationsAndOtherTypesNone) {
  struct Row {
    uint32_t type;
    CodecCodeFn encode, decode;
  };
  const Row rows[] = {{kCodecUlaw, G711Encode, G711Decode},
                      {kCodecAlaw, G711Encode, G711Decode},
                      {kCodecAdpcm32, AdpcmEncode, AdpcmDecode},
                      {kCodecAdpcm24, AdpcmEncode, AdpcmDecode},
                      {kCodecAdpcm40, AdpcmEncode, AdpcmDecode}};
  for (const Row& row : rows) {
    CodecOps* ops = CreateCodecOps(row.type);
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops->type, row.type);
    EXPECT_EQ(ops->encode, row.encode);
    EXPECT_EQ(ops->decode, row.decode);
    EXPECT_EQ(ops->flush, CodecFlush);
    void* state = ops->create();
    ASSERT_NE(state, nullptr);
    OwnedBuffer out(8);
    EXPECT_EQ(ops->flush(&out.b, state), 0);
    EXPECT_EQ(out.b.length, 0u);
    ops->destroy(state);
    CodecFree(ops);
  }
  EXPECT_EQ(CreateCodecOps(5), nullptr);
  EXPECT_EQ(CreateCodecOps(0xFFFFFFFFu), nullptr);
}

TEST(CodecOps, CoderStatesCarryTheirLawAndRate) {
  Codec ulaw(kCodecUlaw), alaw(kCodecAlaw);
  EXPECT_EQ(static_cast<G711Coder*>(ulaw.state)->law, 0u);
  EXPECT_EQ(static_cast<G711Coder*>(alaw.state)->law, 1u);
  struct Rate {
    uint32_t type;
    int32_t codeSize;
    AdpcmSampleFn encode, decode;
  };
  for (const Rate& r : {Rate{kCodecAdpcm32, 4, G726Encode32, G726Decode32},
                        Rate{kCodecAdpcm24, 3, G726Encode24, G726Decode24},
                        Rate{kCodecAdpcm40, 5, G726Encode40, G726Decode40}}) {
    Codec codec(r.type);
    const auto* c = static_cast<const AdpcmCoder*>(codec.state);
    EXPECT_EQ(c->codeSize, r.codeSize);
    EXPECT_EQ(c->encode, r.encode);
    EXPECT_EQ(c->decode, r.decode);
    EXPECT_EQ(c->YL, 34816);
    EXPECT_EQ(c->YU, 544);
    EXPECT_EQ(c->DQ[5], 32);
    EXPECT_EQ(c->SR[1], 32);
    EXPECT_EQ(c->packCount | c->unpackCount, 0);
  }
}

TEST(CodecOps, EmptyInputGivesEmptyOutputAndKeepsItsMemory) {
  for (uint32_t type : kAllTypes) {
    Codec codec(type);
    OwnedBuffer out(32);
    uint8_t* memory = out.b.data;
    out.b.length = 7;
    out.b.position = 5;
    EXPECT_EQ(codec.Encode(View({}), out), 0) << type;
    EXPECT_EQ(out.b.length, 0u);
    EXPECT_EQ(out.b.position, 0u);
    EXPECT_EQ(codec.Decode(View({}), out), 0) << type;
    EXPECT_EQ(out.b.length, 0u);
    EXPECT_EQ(out.b.data, memory);
    EXPECT_EQ(out.b.capacity, 32u);
  }
}

// Growth: a byte is stored after doubling when the output is full; a sample after doubling when
// position + 2 reaches the capacity. An output of capacity 0 grows too.
TEST(CodecOps, OutputGrowsByDoubling) {
  struct Case {
    uint32_t type;
    bool encode;
    uint32_t inputBytes;
    uint32_t capacity;
    uint32_t length, finalCapacity;
  };
  const Case cases[] = {
      {kCodecUlaw, true, 600, 1, 300, 512},    // 300 codes: 1, 2, 4, ... 512
      {kCodecUlaw, true, 600, 0, 300, 512},    // from nothing
      {kCodecAlaw, true, 512, 256, 256, 256},  // exactly full: no growth
      {kCodecUlaw, false, 8, 1, 16, 32},       // 8 samples: 2, 4, 8, 16, then 16 is reached
      {kCodecUlaw, false, 7, 16, 14, 16},
      {kCodecUlaw, false, 7, 0, 14, 16},
      {kCodecAdpcm32, true, 600, 1, 150, 256},
      {kCodecAdpcm24, true, 480, 0, 90, 128},
      {kCodecAdpcm32, false, 4, 1, 16, 32},  // 8 samples, as for G.711
      {kCodecAdpcm24, false, 3, 0, 16, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << (c.encode ? " encode " : " decode ")
                                    << c.inputBytes << " bytes into capacity " << c.capacity);
    Codec codec(c.type);
    OwnedBuffer out(c.capacity);
    const std::vector<uint8_t> in = codec_test::RandomBytes(c.inputBytes, 7);
    ASSERT_EQ(c.encode ? codec.Encode(View(in), out) : codec.Decode(View(in), out), 0);
    EXPECT_EQ(out.b.length, c.length);
    EXPECT_EQ(out.b.position, c.length);
    EXPECT_EQ(out.b.capacity, c.finalCapacity);
  }
}

// Growing keeps the contents; shrinking keeps what fits and never leaves length beyond capacity.
TEST(CodecOps, GrowAndShrinkKeepTheContents) {
  OwnedBuffer buf(4);
  EXPECT_EQ(std::vector<uint8_t>(buf.b.data, buf.b.data + 4), std::vector<uint8_t>(4, 0));
  std::memcpy(buf.b.data, "abcd", 4);
  buf.b.length = buf.b.position = 4;
  ASSERT_EQ(GrowByteBuffer(&buf.b, 64), 0);
  EXPECT_EQ(buf.b.capacity, 64u);
  EXPECT_EQ(std::memcmp(buf.b.data, "abcd", 4), 0);
  ASSERT_EQ(GrowByteBuffer(&buf.b, 2), 0);
  EXPECT_EQ(buf.b.capacity, 2u);
  EXPECT_EQ(buf.b.length, 2u);
  EXPECT_EQ(buf.b.position, 2u);
  EXPECT_EQ(std::memcmp(buf.b.data, "ab", 2), 0);
  EXPECT_EQ(FreeByteBuffer(&buf.b), 0);
  EXPECT_EQ(buf.b.data, nullptr);
  EXPECT_EQ(buf.b.capacity | buf.b.length | buf.b.position, 0u);
}

// An encode input of odd length: the dangling byte is never read (the input ends exactly at the
// end of its allocation, so a read past it shows under the address sanitizer).
TEST(CodecOps, OddEncodeInputLeavesTheDanglingByteUnread) {
  const std::vector<int16_t> samples = codec_test::SweepWithNoise(240, 3);
  const std::vector<uint8_t> even = codec_test::LittleEndian(samples);
  for (uint32_t type : kAllTypes) {
    SCOPED_TRACE(type);
    auto* odd = static_cast<uint8_t*>(std::malloc(even.size() + 1));
    std::memcpy(odd, even.data(), even.size());
    odd[even.size()] = 0x5A;
    CodecByteBuffer in{odd, 0, static_cast<uint32_t>(even.size() + 1),
                       static_cast<uint32_t>(even.size() + 1)};
    Codec a(type), b(type);
    OwnedBuffer withOdd(16), plain(16);
    ASSERT_EQ(a.ops->encode(&in, &withOdd.b, a.state), 0);
    EXPECT_EQ(in.position, even.size());
    ASSERT_EQ(b.Encode(View(even), plain), 0);
    EXPECT_EQ(withOdd.Bytes(), plain.Bytes());
    std::free(odd);

    // One byte alone is no sample at all.
    const std::vector<uint8_t> one = {0x12};
    OwnedBuffer none(4);
    EXPECT_EQ(a.Encode(View(one), none), 0);
    EXPECT_EQ(none.b.length, 0u);
  }
}

// An output that would need more than 32 bits of capacity: the call fails before reading any
// input (the input below claims far more bytes than it has) and writes nothing.
TEST(CodecOps, OutputThatCannotGrowFailsWithoutReadingTheInput) {
  for (uint32_t type : kAllTypes) {
    SCOPED_TRACE(type);
    Codec codec(type);
    uint8_t few[4] = {1, 2, 3, 4};
    CodecByteBuffer huge{few, 0, 0xFFFFFFF0u, 0xFFFFFFF0u};
    OwnedBuffer out(8);
    EXPECT_EQ(codec.ops->decode(&huge, &out.b, codec.state), kCodecNoMemory);
    EXPECT_EQ(out.b.length, 0u);
    EXPECT_EQ(huge.position, 0u);
    EXPECT_EQ(out.b.capacity, 8u);
  }
}

}  // namespace
