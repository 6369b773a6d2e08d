// G.711 and G.726 coding behind one table of operations per encoding type.
//
// Every operation works on CodecByteBuffer records. Samples in a byte buffer are 16-bit signed,
// little-endian. The caller owns the CodecOps record and the state its create made:
//
//     CodecOps* ops = CreateCodecOps(kCodecAdpcm32);
//     void* state = ops->create();
//     ops->encode(&pcm, &codes, state);   // any number of calls, one direction per state
//     ops->destroy(state);
//     CodecFree(ops);
//
// Portable C++: no platform headers.
#pragma once

#include <cstdint>

// A growable byte buffer. An output buffer made by InitByteBuffer owns `data` until FreeByteBuffer;
// an input buffer may describe caller memory, which the operations only read.
struct CodecByteBuffer {
  uint8_t* data;
  uint32_t position;  // bytes consumed (input) or written (output) so far
  uint32_t length;    // input: bytes to consume; output: bytes written when an operation ends
  uint32_t capacity;  // bytes allocated at data
};

enum CodecType : uint32_t {
  kCodecUlaw = 0,      // G.711 mu-law, 8 bits per sample
  kCodecAlaw = 1,      // G.711 A-law, 8 bits per sample
  kCodecAdpcm32 = 2,   // G.726 at 32 kbit/s, 4-bit codes
  kCodecAdpcm24 = 3,   // G.726 at 24 kbit/s, 3-bit codes
  kCodecAdpcm40 = 4,   // G.726 at 40 kbit/s, 5-bit codes
};

// Results of the operations. An output that cannot grow (memory exhausted) is the only failure:
// the call then writes nothing (output.length 0), consumes nothing and leaves the coder state as
// it was, so the caller may retry or give up without a half-coded block.
enum : int32_t {
  kCodecOk = 0,
  kCodecNoMemory = -1,
};

using CodecCreateFn = void* (*)();
using CodecCodeFn = int32_t (*)(CodecByteBuffer* input, CodecByteBuffer* output, void* state);
using CodecFlushFn = int32_t (*)(CodecByteBuffer* output, void* state);
using CodecDestroyFn = void (*)(void* state);

// The operations of one encoding type.
struct CodecOps {
  uint32_t type;  // CodecType
  CodecCreateFn create;
  CodecCodeFn encode;  // 16-bit samples to codes
  CodecCodeFn decode;  // codes to 16-bit samples
  CodecFlushFn flush;
  CodecDestroyFn destroy;
};

// A new record for types 0 to 4 (release it with CodecFree); null for any other type or when
// memory is exhausted.
CodecOps* CreateCodecOps(uint32_t type);

// data = n zeroed bytes, capacity = n, position = length = 0. Returns kCodecOk, or kCodecNoMemory
// with all four fields 0.
int32_t InitByteBuffer(CodecByteBuffer* buffer, uint32_t n);
// data reallocated to n bytes, keeping the contents as far as they fit; capacity = n. Shrinking
// also pulls position and length back to n. Returns kCodecOk, or kCodecNoMemory with the buffer
// unchanged.
int32_t GrowByteBuffer(CodecByteBuffer* buffer, uint32_t n);
// Frees data and sets all four fields to 0; returns 0.
int32_t FreeByteBuffer(CodecByteBuffer* buffer);

// Releases a coder state or a CodecOps record (null is allowed).
void CodecFree(void* block);
// Encoders leave no pending bits behind, so there is nothing to flush: returns 0.
int32_t CodecFlush(CodecByteBuffer* output, void* state);

// The G.711 coder state: which law, fixed at creation.
struct G711Coder {
  uint32_t law;  // 0 mu-law, 1 A-law
};

void* CreateUlawCoder();
void* CreateAlawCoder();

// The encode and decode operations of types 0 and 1. Both start at offset 0 of the input and the
// output and end with output.length = output.position. An encode input of odd length leaves its
// last, incomplete sample unread.
int32_t G711Encode(CodecByteBuffer* input, CodecByteBuffer* output, void* state);
int32_t G711Decode(CodecByteBuffer* input, CodecByteBuffer* output, void* state);

// The four conversions. The linear side is the 16-bit sample; values beyond 16 bits clip to the
// largest code like those at the ends of the 16-bit range.
uint8_t LinearToUlaw(int32_t sample);
uint8_t LinearToAlaw(int32_t sample);
int16_t UlawToLinear(uint8_t code);
int16_t AlawToLinear(uint8_t code);

// The index of the first of `count` segment ends that is not below `value`; count when none is.
int32_t G711SegmentSearch(int32_t value, const int16_t* ends, int32_t count);

// The G.726 types (2 to 4) are declared in codec/G726.h.
