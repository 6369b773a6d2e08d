// G.726 with 16-bit linear PCM against the spandsp library's coder (linear interface, codes packed
// least significant bit first), on generated audio and on arbitrary code streams. Native tree only.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <spandsp.h>
}

#include "CodecTestSupport.h"
#include "codec/Codec.h"
#include "codec/G726.h"

namespace {

using codec_test::Codec;
using codec_test::OwnedBuffer;
using codec_test::View;

struct Rate {
  uint32_t type;
  int bitRate;
  int codeSize;
};
const Rate kRates[] = {
    {kCodecAdpcm24, 24000, 3}, {kCodecAdpcm32, 32000, 4}, {kCodecAdpcm40, 40000, 5}};

constexpr size_t kBlock = 240;  // samples per call, as the system captures them

struct Peer {
  g726_state_t* s;
  explicit Peer(int bitRate)
      : s(g726_init(nullptr, bitRate, G726_ENCODING_LINEAR, G726_PACKING_RIGHT)) {}
  ~Peer() { g726_free(s); }
};

void ExpectSameEncoding(const Rate& rate, const std::vector<int16_t>& pcm) {
  Codec codec(rate.type);
  Peer peer(rate.bitRate);
  OwnedBuffer out(64);
  std::vector<uint8_t> ours, theirs;
  for (size_t at = 0; at + kBlock <= pcm.size(); at += kBlock) {
    const std::vector<int16_t> block(pcm.begin() + at, pcm.begin() + at + kBlock);
    ASSERT_EQ(codec.Encode(View(codec_test::LittleEndian(block)), out), 0);
    for (uint8_t b : out.Bytes()) ours.push_back(b);
    std::vector<uint8_t> packed(kBlock);
    const int n = g726_encode(peer.s, packed.data(), block.data(), kBlock);
    theirs.insert(theirs.end(), packed.begin(), packed.begin() + n);
  }
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(ours[i], theirs[i]) << "first differing byte " << i;
  }
}

// Decodes the stream in pieces with the operation and with spandsp, and code by code with the
// per-sample routine. The arithmetic must agree exactly with spandsp's: the per-sample result in
// 16 bits is its sample. The operation's samples are the per-sample results clipped to 16 bits,
// which equals spandsp's output except where a stream the encoder would never make pushes SR * 4
// beyond 16 bits (spandsp keeps its low 16 bits). Returns the number of such samples.
size_t ExpectSameDecoding(const Rate& rate, const std::vector<uint8_t>& stream, size_t piece) {
  Codec codec(rate.type), perSample(rate.type);
  auto* coder = static_cast<AdpcmCoder*>(perSample.state);
  Peer peer(rate.bitRate);
  OwnedBuffer out(64);
  std::vector<int16_t> ours, theirs;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const std::vector<uint8_t> part(stream.begin() + at,
                                    stream.begin() + std::min(stream.size(), at + piece));
    EXPECT_EQ(codec.Decode(View(part), out), 0);
    for (int16_t v : out.Samples()) ours.push_back(v);
    std::vector<int16_t> amp(part.size() * 8);
    const int n = g726_decode(peer.s, amp.data(), part.data(), static_cast<int>(part.size()));
    theirs.insert(theirs.end(), amp.begin(), amp.begin() + n);
  }
  const std::vector<int> codes = codec_test::UnpackCodes(stream, rate.codeSize);
  EXPECT_EQ(ours.size(), codes.size());
  EXPECT_EQ(theirs.size(), codes.size());
  if (ours.size() != codes.size() || theirs.size() != codes.size()) return 0;
  size_t clipped = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    const int32_t full = coder->decode(codes[i], kAdpcmLawLinear, coder);
    const int32_t clip = full > 32767 ? 32767 : full < -32768 ? -32768 : full;
    if (static_cast<int16_t>(full) != theirs[i] || ours[i] != clip) {
      ADD_FAILURE() << "sample " << i << ": per-sample " << full << ", operation " << ours[i]
                    << ", spandsp " << theirs[i];
      return clipped;
    }
    if (clip != full) ++clipped;
  }
  return clipped;
}

TEST(G726Spandsp, EncodesGeneratedAudioAlike) {
  for (const Rate& rate : kRates) {
    SCOPED_TRACE(rate.bitRate);
    ExpectSameEncoding(rate, codec_test::SweepWithNoise(kBlock * 200, 1));
    ExpectSameEncoding(rate, codec_test::Overloaded(kBlock * 100, 17));
  }
}

TEST(G726Spandsp, DecodesArbitraryAndEncodedStreamsAlike) {
  for (const Rate& rate : kRates) {
    SCOPED_TRACE(rate.bitRate);
    // Arbitrary codes, in the system's part sizes and in odd pieces that split codes. They reach
    // samples beyond 16 bits, which only the clipping tells apart.
    const std::vector<uint8_t> arbitrary = codec_test::RandomBytes(120 * 300, 2);
    EXPECT_GT(ExpectSameDecoding(rate, arbitrary, 120), 0u);
    ExpectSameDecoding(rate, arbitrary, 7);
    // The codes of generated audio: identical to spandsp's samples. Overloaded audio (clipped
    // full-scale bursts) reconstructs beyond 16 bits too, where spandsp flips the sign.
    struct Audio {
      std::vector<int16_t> pcm;
      bool overloads;
    };
    for (const Audio& audio : {Audio{codec_test::SweepWithNoise(kBlock * 200, 4), false},
                               Audio{codec_test::Overloaded(kBlock * 100, 17), true}}) {
      Codec codec(rate.type);
      OwnedBuffer codes(64);
      ASSERT_EQ(codec.Encode(View(codec_test::LittleEndian(audio.pcm)), codes), 0);
      const size_t clipped = ExpectSameDecoding(rate, codes.Bytes(), 90);
      EXPECT_EQ(clipped > 0, audio.overloads) << clipped;
    }
  }
}

}  // namespace
