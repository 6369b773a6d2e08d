// How an operation's output grows: private to the codec.
//
// When a byte is to be stored and the output is full, or a 16-bit sample is to be stored and
// position + 2 is at least the capacity, the output doubles (an empty one grows to 1 byte first)
// until the item fits. The hot loops know their output size in advance: ReserveOutput works out the
// capacity that storing item by item would end with and grows to it once, after which the
// per-item checks never fire.
#pragma once

#include <cstdint>

#include "codec/Codec.h"

namespace codec_detail {

// Grows for one item of itemSize bytes at output->position by the doubling rule.
bool GrowForItem(CodecByteBuffer* output, uint32_t itemSize);

// Grows the output, from position 0, to the capacity that storing `items` items of itemSize
// (1 or 2) bytes one by one would leave. False when memory or the 32-bit range runs out; the
// buffer is then unchanged.
bool ReserveOutput(CodecByteBuffer* output, uint32_t items, uint32_t itemSize);

inline bool StoreByte(CodecByteBuffer* output, uint8_t byte) {
  if (output->position >= output->capacity && !GrowForItem(output, 1)) return false;
  output->data[output->position++] = byte;
  return true;
}

inline bool StoreSample(CodecByteBuffer* output, int16_t sample) {
  if (uint64_t{output->position} + 2 >= output->capacity && !GrowForItem(output, 2)) return false;
  const uint16_t u = static_cast<uint16_t>(sample);
  output->data[output->position] = static_cast<uint8_t>(u & 0xFF);
  output->data[output->position + 1] = static_cast<uint8_t>(u >> 8);
  output->position += 2;
  return true;
}

}  // namespace codec_detail
