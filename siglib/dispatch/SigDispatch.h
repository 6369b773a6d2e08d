// The dispatching entries: the ten routines that code outside the signal library calls. Each
// entry reads SigDispatchIndex once and hands its call, arguments and result unchanged to that
// build's routine in SigDispatchTables. The index is 0 (the generic build) from load; only
// SigSelectBuild changes it, and nothing in the product calls that.
#pragma once

#include "siglib/core/SigCore.h"

struct FirState;  // the FIR filter state, made and used by the FIR library

// Process-wide words; plain aligned 32-bit words without a lock.
extern int32_t SigDispatchIndex;    // the SigBuild every entry runs
extern int32_t SigDispatchMode;     // 0 for build 0, 2 for type code 36, else 1; read by nothing
extern uint32_t SigFeatureMask[2];  // all ones from load; read by nothing

// One row per entry, six cells indexed by SigBuild.
struct SigDispatchTableSet {
  void (*sigFree[SigBuildCount])(void* block);
  SigStatus (*firStateDestroy[SigBuildCount])(FirState* state);
  SigStatus (*firStateCreate[SigBuildCount])(FirState** state, const double* taps, int32_t tapCount,
                                             const float* initialDelay);
  SigStatus (*firDesignLowpass[SigBuildCount])(double relativeCutoff, double* taps, int32_t tapCount,
                                               int32_t window, int32_t normalize);
  double* (*sigAllocDoubles[SigBuildCount])(int32_t count);
  SigStatus (*convertFloatToShortScaled[SigBuildCount])(const float* src, float scale, int16_t* dst,
                                                        int32_t n, int32_t scaleFactor);
  SigStatus (*firFilterInPlace[SigBuildCount])(float* data, int32_t n, FirState* state);
  SigStatus (*convertShortToFloat[SigBuildCount])(const int16_t* src, float* dst, int32_t n);
  float* (*sigAllocFloats[SigBuildCount])(int32_t count);
  SigStatus (*upsampleShort[SigBuildCount])(const int16_t* src, int32_t n, int16_t* dst,
                                            int32_t* dstLen, int32_t factor, const int32_t* phase);
};
extern const SigDispatchTableSet SigDispatchTables;

// Entries 0 to 9, in table order.
void SigFree(void* block);
SigStatus FirStateDestroy(FirState* state);
SigStatus FirStateCreate(FirState** state, const double* taps, int32_t tapCount, const float* initialDelay);
SigStatus FirDesignLowpass(double relativeCutoff, double* taps, int32_t tapCount, int32_t window,
                           int32_t normalize);
double* SigAllocDoubles(int32_t count);
SigStatus ConvertFloatToShortScaled(const float* src, float scale, int16_t* dst, int32_t n,
                                    int32_t scaleFactor);
SigStatus FirFilterInPlace(float* data, int32_t n, FirState* state);
SigStatus ConvertShortToFloat(const int16_t* src, float* dst, int32_t n);
float* SigAllocFloats(int32_t count);
SigStatus UpsampleShort(const int16_t* src, int32_t n, int16_t* dst, int32_t* dstLen, int32_t factor,
                        const int32_t* phase);

// Maps a processor type code to a build and a mode and stores them; +21 (and nothing written) for
// a code it does not know. It does not test the processor.
SigStatus SigSelectBuild(int32_t processorType);
// Stores the two mask words, first word first; returns 0.
SigStatus SigSetFeatureMask(uint32_t first, uint32_t second);
