// G.711 mu-law and A-law: the four conversions, and the encode and decode operations.
#include <array>
#include <cstdlib>

#include "codec/Codec.h"
#include "codec/OutputGrowth.h"

namespace {

// Converts between 16-bit little-endian PCM and 8-bit mu-law or A-law codes. Four constexpr
// functions define the conversions; tables built from them serve the block loops and single-code
// decoding, while single-sample encoding calls the functions directly. G711Encode and G711Decode
// pick the law from the coder state and hand their loop to RunG711, which rewinds both buffers,
// reserves output and sets the final positions.
constexpr int16_t kUlawSegmentEnds[8] = {63, 127, 255, 511, 1023, 2047, 4095, 8191};
constexpr int16_t kAlawSegmentEnds[8] = {31, 63, 127, 255, 511, 1023, 2047, 4095};

// The ends must rise; a value above the last one returns count, which the encoders treat as
// overload.
constexpr int32_t SegmentSearch(int32_t value, const int16_t* ends, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (value <= ends[i]) return i;
  }
  return count;
}

// Example: 1000 gives x = 250, 283 with the bias, segment 3 and step 1, so 0x31 ^ 0xFF = 0xCE;
// LinearFromUlaw turns that back into 988.
constexpr uint8_t UlawFromLinear(int32_t sample) {
  int32_t x = sample >> 2;  // 14-bit range
  int32_t mask = 0xFF;
  if (x < 0) {
    x = -x;
    mask = 0x7F;
  }
  // 8159 + 33 is 8192, one above the last segment end, so samples clipped here take the seg >= 8
  // branch.
  if (x > 8159) x = 8159;
  x += 33;  // the bias, 0x84 at the 16-bit scale
  const int32_t seg = SegmentSearch(x, kUlawSegmentEnds, 8);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((seg << 4) | ((x >> (seg + 1)) & 0x0F)) ^ mask);
}

constexpr uint8_t AlawFromLinear(int32_t sample) {
  int32_t x = sample >> 3;  // 13-bit range
  int32_t mask = 0xD5;
  if (x < 0) {
    // Maps -1 to 0 and -4096 to 4095, which still fits the last segment.
    x = -x - 1;  // one's complement
    mask = 0x55;
  }
  const int32_t seg = SegmentSearch(x, kAlawSegmentEnds, 8);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  // Segments 0 and 1 have the same step size, hence the same shift.
  const int32_t bits = (seg < 2 ? x >> 1 : x >> seg) & 0x0F;
  return static_cast<uint8_t>(((seg << 4) | bits) ^ mask);
}

constexpr int16_t LinearFromUlaw(uint8_t code) {
  const int32_t u = ~code & 0xFF;
  const int32_t t = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7);
  return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

// The 8 is half a step of 16, placing the result mid-interval. 1000 encodes to 0xFA, which gives a
// = 0xAF, segment 2 and (240 + 264) << 1 = 1008.
constexpr int16_t LinearFromAlaw(uint8_t code) {
  const int32_t a = code ^ 0x55;
  int32_t t = (a & 0x0F) << 4;
  const int32_t seg = (a >> 4) & 7;
  if (seg == 0) {
    t += 8;
  } else if (seg == 1) {
    t += 0x108;
  } else {
    t = (t + 0x108) << (seg - 1);
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// The conversions as tables for the block loops. The encoders only look at the bits above the
// shift, so mu-law needs 2^14 entries and A-law 2^13.
template <typename T, size_t N, typename F>
constexpr std::array<T, N> BuildTable(F entry) {
  std::array<T, N> table{};
  for (size_t i = 0; i < N; ++i) table[i] = entry(i);
  return table;
}

// Entry i serves the samples whose s >> 2 is i - 8192, so G711Encode must add the same 8192 to
// look it up.
constexpr auto kUlawEncode = BuildTable<uint8_t, 16384>(
    [](size_t i) { return UlawFromLinear((static_cast<int32_t>(i) - 8192) * 4); });
constexpr auto kAlawEncode = BuildTable<uint8_t, 8192>(
    [](size_t i) { return AlawFromLinear((static_cast<int32_t>(i) - 4096) * 8); });
constexpr auto kUlawDecode =
    BuildTable<int16_t, 256>([](size_t i) { return LinearFromUlaw(static_cast<uint8_t>(i)); });
constexpr auto kAlawDecode =
    BuildTable<int16_t, 256>([](size_t i) { return LinearFromAlaw(static_cast<uint8_t>(i)); });

void* CreateG711Coder(uint32_t law) {
  auto* coder = static_cast<G711Coder*>(std::malloc(sizeof(G711Coder)));
  if (coder) coder->law = law;
  return coder;
}

// Shared start and end of both operations; the caller has reserved `items` items of output.
template <typename Body>
int32_t RunG711(CodecByteBuffer* input, CodecByteBuffer* output, uint32_t items, uint32_t itemSize,
                Body body) {
  output->position = 0;
  input->position = 0;
  // Reserving may move output->data, so body receives the pointer only afterwards.
  if (!codec_detail::ReserveOutput(output, items, itemSize)) {
    output->length = 0;
    return kCodecNoMemory;
  }
  body(input->data, output->data);
  input->position = items * (itemSize == 1 ? 2 : 1);
  // This cannot wrap, because ReserveOutput has already refused sizes above UINT32_MAX.
  output->position = items * itemSize;
  output->length = output->position;
  return kCodecOk;
}

}  // namespace

int32_t G711SegmentSearch(int32_t value, const int16_t* ends, int32_t count) {
  return SegmentSearch(value, ends, count);
}

// Computed, not looked up: an int32_t sample can exceed the 16-bit range that the table covers.
uint8_t LinearToUlaw(int32_t sample) { return UlawFromLinear(sample); }
uint8_t LinearToAlaw(int32_t sample) { return AlawFromLinear(sample); }
int16_t UlawToLinear(uint8_t code) { return kUlawDecode[code]; }
int16_t AlawToLinear(uint8_t code) { return kAlawDecode[code]; }

void* CreateUlawCoder() { return CreateG711Coder(0); }
void* CreateAlawCoder() { return CreateG711Coder(1); }

int32_t G711Encode(CodecByteBuffer* input, CodecByteBuffer* output, void* state) {
  const uint32_t law = static_cast<G711Coder*>(state)->law;
  const uint32_t samples = input->length / 2;  // a dangling odd byte is not a sample
  return RunG711(input, output, samples, 1, [&](const uint8_t* in, uint8_t* out) {
    if (law == 0) {
      for (uint32_t i = 0; i < samples; ++i) {
        const int16_t s = static_cast<int16_t>(in[2 * i] | (in[2 * i + 1] << 8));
        out[i] = kUlawEncode[(s >> 2) + 8192];
      }
    } else {
      for (uint32_t i = 0; i < samples; ++i) {
        const int16_t s = static_cast<int16_t>(in[2 * i] | (in[2 * i + 1] << 8));
        out[i] = kAlawEncode[(s >> 3) + 4096];
      }
    }
  });
}

int32_t G711Decode(CodecByteBuffer* input, CodecByteBuffer* output, void* state) {
  const int16_t* table = static_cast<G711Coder*>(state)->law == 0 ? kUlawDecode.data()
                                                                   : kAlawDecode.data();
  const uint32_t codes = input->length;
  return RunG711(input, output, codes, 2, [&](const uint8_t* in, uint8_t* out) {
    for (uint32_t i = 0; i < codes; ++i) {
      // Unsigned, so that the shift yields the plain high byte: -1000 is 0xFC18, stored as 0x18
      // then 0xFC.
      const uint16_t s = static_cast<uint16_t>(table[in[i]]);
      out[2 * i] = static_cast<uint8_t>(s & 0xFF);
      out[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
  });
}
