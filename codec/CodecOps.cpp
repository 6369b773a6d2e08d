// The operations table, byte buffers and the shared release and flush routines.
#include <cstdlib>
#include <cstring>

#include "codec/Codec.h"
#include "codec/G726.h"
#include "codec/OutputGrowth.h"

namespace {

// Turns a numeric codec type into a heap-allocated CodecOps and manages the byte buffers that
// codecs read and write. The type is an index into kCodecTypes, so the row order is part of the
// interface. Encoders and decoders call ReserveOutput before their loops, and both it and
// GrowForItem resize through GrowByteBuffer, which keeps capacity, length and position consistent.
struct CodecTypeRow {
  CodecCreateFn create;
  CodecCodeFn encode;
  CodecCodeFn decode;
};

const CodecTypeRow kCodecTypes[] = {
    {CreateUlawCoder, G711Encode, G711Decode},
    {CreateAlawCoder, G711Encode, G711Decode},
    {CreateAdpcm32Coder, AdpcmEncode, AdpcmDecode},
    {CreateAdpcm24Coder, AdpcmEncode, AdpcmDecode},
    {CreateAdpcm40Coder, AdpcmEncode, AdpcmDecode},
};

void DestroyCoder(void* state) { CodecFree(state); }

// Zero becomes 1 because doubling it would never progress; 64 bits let callers detect sizes past
// UINT32_MAX.
uint64_t Doubled(uint64_t capacity) { return capacity ? capacity * 2 : 1; }

}  // namespace

CodecOps* CreateCodecOps(uint32_t type) {
  if (type >= sizeof kCodecTypes / sizeof kCodecTypes[0]) return nullptr;
  auto* ops = static_cast<CodecOps*>(std::malloc(sizeof(CodecOps)));
  if (!ops) return nullptr;
  const CodecTypeRow& row = kCodecTypes[type];
  *ops = CodecOps{type, row.create, row.encode, row.decode, CodecFlush, DestroyCoder};
  return ops;
}

// Overwrites the fields without freeing old data, so a buffer in use must go through
// FreeByteBuffer first.
int32_t InitByteBuffer(CodecByteBuffer* buffer, uint32_t n) {
  *buffer = CodecByteBuffer{nullptr, 0, 0, 0};
  if (n == 0) return kCodecOk;
  buffer->data = static_cast<uint8_t*>(std::calloc(n, 1));
  if (!buffer->data) return kCodecNoMemory;
  buffer->capacity = n;
  return kCodecOk;
}

int32_t GrowByteBuffer(CodecByteBuffer* buffer, uint32_t n) {
  if (n == 0) {
    // realloc to 0 bytes may or may not free; say what we mean.
    std::free(buffer->data);
    buffer->data = nullptr;
  } else {
    void* grown = std::realloc(buffer->data, n);
    // On failure realloc keeps the old block, so the buffer stays valid and unchanged.
    if (!grown) return kCodecNoMemory;
    buffer->data = static_cast<uint8_t*>(grown);
  }
  buffer->capacity = n;
  // A shrunk buffer must not claim bytes it no longer has.
  if (buffer->length > n) buffer->length = n;
  if (buffer->position > n) buffer->position = n;
  return kCodecOk;
}

int32_t FreeByteBuffer(CodecByteBuffer* buffer) {
  std::free(buffer->data);
  *buffer = CodecByteBuffer{nullptr, 0, 0, 0};
  return 0;
}

void CodecFree(void* block) { std::free(block); }

int32_t CodecFlush(CodecByteBuffer*, void*) { return 0; }

namespace codec_detail {

bool GrowForItem(CodecByteBuffer* output, uint32_t itemSize) {
  uint64_t capacity = Doubled(output->capacity);
  while (uint64_t{output->position} + itemSize > capacity) capacity = Doubled(capacity);
  if (capacity > UINT32_MAX) return false;
  return GrowByteBuffer(output, static_cast<uint32_t>(capacity)) == kCodecOk;
}

// Computes the capacity that item-by-item growth would reach, then reallocates at most once. With
// capacity 4 and two 2-byte items, the second store at 2 has 2 + 3 > 4, so the result is 8
// although 4 bytes would hold both.
bool ReserveOutput(CodecByteBuffer* output, uint32_t items, uint32_t itemSize) {
  if (items == 0) return true;
  // A store at position p grows the buffer when p + slack > capacity.
  const uint64_t slack = itemSize == 1 ? 1 : 3;
  const uint64_t last = uint64_t{items - 1} * itemSize;
  uint64_t capacity = output->capacity;
  uint64_t next = 0;  // first position not yet considered
  for (;;) {
    uint64_t trigger = capacity + 1 >= slack ? capacity + 1 - slack : 0;
    // Stores happen only at multiples of itemSize, so round up to the next one.
    trigger = (trigger + itemSize - 1) / itemSize * itemSize;
    if (trigger < next) trigger = next;
    if (trigger > last) break;
    capacity = Doubled(capacity);
    while (trigger + itemSize > capacity) capacity = Doubled(capacity);
    if (capacity > UINT32_MAX) return false;
    next = trigger + itemSize;
  }
  if (capacity == output->capacity) return true;
  return GrowByteBuffer(output, static_cast<uint32_t>(capacity)) == kCodecOk;
}

}  // namespace codec_detail
