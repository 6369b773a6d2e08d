// Small helpers shared by the codec tests: owned buffers and coders, sample packing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/Codec.h"

namespace codec_test {

// A CodecByteBuffer made by InitByteBuffer and freed with the test.
struct OwnedBuffer {
  CodecByteBuffer b{};
  explicit OwnedBuffer(uint32_t capacity) { InitByteBuffer(&b, capacity); }
  ~OwnedBuffer() { FreeByteBuffer(&b); }
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(b.data, b.data + b.length); }
  std::vector<int16_t> Samples() const {
    std::vector<int16_t> s(b.length / 2);
    for (size_t i = 0; i < s.size(); ++i) {
      s[i] = static_cast<int16_t>(b.data[2 * i] | (b.data[2 * i + 1] << 8));
    }
    return s;
  }
};

// An input buffer over caller memory.
inline CodecByteBuffer View(const std::vector<uint8_t>& bytes) {
  return CodecByteBuffer{const_cast<uint8_t*>(bytes.data()), 0,
                         static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size())};
}

inline std::vector<uint8_t> LittleEndian(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes;
  for (int16_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(s & 0xFF));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return bytes;
}

// The operations record and one state made from it, released in the order the callers use.
struct Codec {
  CodecOps* ops;
  void* state;
  explicit Codec(uint32_t type) : ops(CreateCodecOps(type)), state(ops ? ops->create() : nullptr) {}
  ~Codec() {
    if (ops) {
      ops->destroy(state);
      CodecFree(ops);
    }
  }
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
  int32_t Encode(CodecByteBuffer in, OwnedBuffer& out) { return ops->encode(&in, &out.b, state); }
  int32_t Decode(CodecByteBuffer in, OwnedBuffer& out) { return ops->decode(&in, &out.b, state); }
};

// The n-bit codes of a packed stream, least significant bit first; bits of an incomplete last code
// are dropped.
std::vector<int> UnpackCodes(const std::vector<uint8_t>& bytes, int n);

// Speech-like test audio: a rising sweep with a slow amplitude swell, plus noise, reproducible.
std::vector<int16_t> SweepWithNoise(size_t n, uint32_t seed);
// Overloading audio: full-scale noise alternating with clipped full-scale square bursts.
std::vector<int16_t> Overloaded(size_t n, uint32_t seed);
// Arbitrary bytes, reproducible.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

}  // namespace codec_test
