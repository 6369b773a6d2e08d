// G.726 adaptive differential PCM at 40, 32 and 24 kbit/s (codec types 4, 2 and 3 of CodecOps).
//
// The operations take and give 16-bit linear PCM and pack the codes into bytes least significant
// bit first. The per-sample routines also speak G.711 on the PCM side, which is how the standard's
// own test sequences drive them.
#pragma once

#include <cstdint>

#include "codec/Codec.h"

struct AdpcmCoder;

// PCM side of the per-sample routines.
enum : int32_t {
  kAdpcmLawUlaw = 1,    // G.711 mu-law codes
  kAdpcmLawAlaw = 2,    // G.711 A-law codes
  kAdpcmLawLinear = 3,  // 16-bit linear samples
};

using AdpcmSampleFn = int32_t (*)(int32_t value, int32_t law, AdpcmCoder* coder);

// One coder. The floating form of DQ and SR is the 4-bit exponent and 6-bit mantissa as
// exponent * 64 + mantissa, minus 0x400 for a negative value, so negative values are negative
// 16-bit numbers.
struct AdpcmCoder {
  int32_t YL;     // slow (locked) quantizer scale factor
  int16_t YU;     // fast (unlocked) quantizer scale factor
  int16_t DMS;    // short-term average of F(I)
  int16_t DML;    // long-term average of F(I)
  int16_t AP;     // speed control
  int16_t A[2];   // pole predictor coefficients A1, A2
  int16_t B[6];   // zero predictor coefficients B1 ... B6
  int16_t PK[2];  // signs of the last two partial reconstructed signals PK1, PK2 (1 negative)
  int16_t DQ[6];  // last six quantized differences DQ1 ... DQ6, floating form
  int16_t SR[2];  // last two reconstructed signals SR1, SR2, floating form
  uint8_t TD;     // tone detected
  AdpcmSampleFn decode;  // per-sample decoder of the rate
  AdpcmSampleFn encode;  // per-sample encoder of the rate
  int32_t codeSize;      // 4, 3 or 5 bits
  uint32_t packRegister;  // bits waiting to be written
  int32_t packCount;
  uint32_t unpackRegister;  // bits read and not yet used
  int32_t unpackCount;
};

// New coders in the reset state (release with CodecFree); null when memory is exhausted.
void* CreateAdpcm32Coder();
void* CreateAdpcm24Coder();
void* CreateAdpcm40Coder();

// A zeroed coder with both bit registers empty; null when memory is exhausted.
AdpcmCoder* AllocAdpcmCoder();
// The reset values of the signal state; the routines, code size and bit registers stay.
void InitAdpcmState(AdpcmCoder* coder);

// The encode and decode operations of types 2 to 4. Encode completes its last byte with zero codes
// so that every call ends on a byte boundary; decode keeps the bits of an incomplete code for the
// next call, and clips samples to 16 bits (see the per-sample routines below). An encode input of
// odd length leaves its last, incomplete sample unread.
int32_t AdpcmEncode(CodecByteBuffer* input, CodecByteBuffer* output, void* state);
int32_t AdpcmDecode(CodecByteBuffer* input, CodecByteBuffer* output, void* state);

// Appends the n-bit code to the pack register and writes at most one full byte; returns whether
// bits still wait.
bool PackBits(uint32_t code, int32_t n, CodecByteBuffer* output, AdpcmCoder* coder);
// The next n-bit code of the input, or -1 at its end (waiting bits stay for the next call).
int32_t UnpackBits(int32_t n, CodecByteBuffer* input, AdpcmCoder* coder);

// Per-sample routines. Encode: (16-bit sample or G.711 code, law) -> code. Decode: (code, law) ->
// the reconstructed signal SR times 4 (law 3), or the G.711 code after synchronous coding
// adjustment (laws 1, 2). Any other law gives -1. SR times 4 is a 16-bit sample for every stream
// an encoder makes; on arbitrary codes it can reach 18 bits, which AdpcmDecode clips to 16.
int32_t G726Encode32(int32_t value, int32_t law, AdpcmCoder* coder);
int32_t G726Decode32(int32_t code, int32_t law, AdpcmCoder* coder);
int32_t G726Encode24(int32_t value, int32_t law, AdpcmCoder* coder);
int32_t G726Decode24(int32_t code, int32_t law, AdpcmCoder* coder);
int32_t G726Encode40(int32_t value, int32_t law, AdpcmCoder* coder);
int32_t G726Decode40(int32_t code, int32_t law, AdpcmCoder* coder);
