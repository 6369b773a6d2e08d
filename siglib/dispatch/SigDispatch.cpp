// The dispatch table, the ten entries and the build selection.
#include "siglib/dispatch/SigDispatch.h"

#include "siglib/fir/Fir.h"

// Sends every entry through a constant table of function pointers: the entry fixes the row and
// SigDispatchIndex the column. SigSelectBuild turns a processor type code into that index. The
// index is read afresh on each call, without a lock or a range check, so it must stay within 0 to
// 5 and be set before other threads start calling. Blocks and FIR states do not record here which
// build made them, so a later change of index also redirects calls on existing ones.
int32_t SigDispatchIndex = 0;
int32_t SigDispatchMode = 0;
uint32_t SigFeatureMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};

// Builds 3 to 5 share the sig_ssse3 code.
#define SIG_ROW(name)                                                                              \
  {                                                                                                \
    &sig_generic::name, &sig_sse2::name, &sig_sse3::name, &sig_ssse3::name, &sig_ssse3::name,      \
        &sig_ssse3::name                                                                           \
  }
// The FIR routines of builds 4 and 5 are sig_ssse3bc's: their states run those builds' own FFT.
#define SIG_FIR_ROW(name)                                                                          \
  {                                                                                                \
    &sig_generic::name, &sig_sse2::name, &sig_sse3::name, &sig_ssse3::name, &sig_ssse3bc::name,    \
        &sig_ssse3bc::name                                                                         \
  }
// The release of a FIR state: the generic routine, then one that builds 1 to 5 share.
#define SIG_FIR_DESTROY_ROW                                                                        \
  {                                                                                                \
    &sig_generic::FirStateDestroy, &sig_simd::FirStateDestroy, &sig_simd::FirStateDestroy,         \
        &sig_simd::FirStateDestroy, &sig_simd::FirStateDestroy, &sig_simd::FirStateDestroy         \
  }
// Six equal cells make the entry independent of the index, so a block allocated under one build
// reaches the same SigFree under another.
#define SIG_ONE_ROUTINE_ROW(name)                                                                  \
  {                                                                                                \
    &sig_common::name, &sig_common::name, &sig_common::name, &sig_common::name, &sig_common::name, \
        &sig_common::name                                                                          \
  }

// Rows are matched to the struct's members by position. Cells of one row share a type, so two
// swapped builds would still compile, and a missing cell would become a null pointer. The table
// holds only constant addresses, so it is ready before any dynamic initialisation runs.
const SigDispatchTableSet SigDispatchTables = {
    SIG_ONE_ROUTINE_ROW(SigFree),         // 0
    SIG_FIR_DESTROY_ROW,                  // 1
    SIG_FIR_ROW(FirStateCreate),          // 2
    SIG_FIR_ROW(FirDesignLowpass),        // 3
    SIG_ONE_ROUTINE_ROW(SigAllocDoubles), // 4
    SIG_ROW(ConvertFloatToShortScaled),   // 5
    SIG_FIR_ROW(FirFilterInPlace),        // 6
    SIG_ROW(ConvertShortToFloat),         // 7
    SIG_ONE_ROUTINE_ROW(SigAllocFloats),  // 8
    SIG_ROW(UpsampleShort),               // 9
};

void SigFree(void* block) { SigDispatchTables.sigFree[SigDispatchIndex](block); }

// Indexes 1 to 5 lead to one release routine and index 0 to another, so a switch between 0 and the
// rest during a state's life changes which one releases it.
SigStatus FirStateDestroy(FirState* state) { return SigDispatchTables.firStateDestroy[SigDispatchIndex](state); }

SigStatus FirStateCreate(FirState** state, const double* taps, int32_t tapCount, const float* initialDelay) {
  return SigDispatchTables.firStateCreate[SigDispatchIndex](state, taps, tapCount, initialDelay);
}

SigStatus FirDesignLowpass(double relativeCutoff, double* taps, int32_t tapCount, int32_t window,
                           int32_t normalize) {
  return SigDispatchTables.firDesignLowpass[SigDispatchIndex](relativeCutoff, taps, tapCount, window, normalize);
}

double* SigAllocDoubles(int32_t count) { return SigDispatchTables.sigAllocDoubles[SigDispatchIndex](count); }

SigStatus ConvertFloatToShortScaled(const float* src, float scale, int16_t* dst, int32_t n, int32_t scaleFactor) {
  return SigDispatchTables.convertFloatToShortScaled[SigDispatchIndex](src, scale, dst, n, scaleFactor);
}

// The column is that of the moment of this call, not of the state's creation. Going from index 3
// to 4 in between would hand a sig_ssse3 state to sig_ssse3bc.
SigStatus FirFilterInPlace(float* data, int32_t n, FirState* state) {
  return SigDispatchTables.firFilterInPlace[SigDispatchIndex](data, n, state);
}

SigStatus ConvertShortToFloat(const int16_t* src, float* dst, int32_t n) {
  return SigDispatchTables.convertShortToFloat[SigDispatchIndex](src, dst, n);
}

float* SigAllocFloats(int32_t count) { return SigDispatchTables.sigAllocFloats[SigDispatchIndex](count); }

SigStatus UpsampleShort(const int16_t* src, int32_t n, int16_t* dst, int32_t* dstLen, int32_t factor,
                        const int32_t* phase) {
  return SigDispatchTables.upsampleShort[SigDispatchIndex](src, n, dst, dstLen, factor, phase);
}

SigStatus SigSetFeatureMask(uint32_t first, uint32_t second) {
  SigFeatureMask[0] = first;
  SigFeatureMask[1] = second;
  return SigOk;
}

// The choice is collected in locals and stored after the switch, so an unknown code leaves the
// current build in force. Mode starts at 1 and only the cases that differ override it.
SigStatus SigSelectBuild(int32_t processorType) {
  int32_t build, mode = 1;
  switch (processorType) {
    // -1 is an accepted code, not an error: it selects the generic build.
    case -1: case 0: case 1: case 2: case 3: case 4: case 5: case 16: case 64: case 96:
      build = 0, mode = 0;
      break;
    case 6: case 7: case 9: case 17: case 65:
      build = 1;
      break;
    case 8: case 10: case 11: case 32: case 66:
      build = 2;
      break;
    case 33: case 34: case 67:
      build = 3;
      break;
    case 36:
      // Runs the same routines as codes 33, 34 and 67; only the stored mode differs.
      build = 3, mode = 2;
      break;
    case 35: case 68:
      // Clears bits 7, 10 and 11 of the first word. Codes without such a call leave the mask words
      // as they are, including values set by an earlier selection.
      SigSetFeatureMask(0xFFFFF37Fu, 0xFFFFFFFFu);
      build = 4;
      break;
    case 37: case 69:
      // Clears bits 10 and 11 but keeps bit 7, the one difference from codes 35 and 68.
      SigSetFeatureMask(0xFFFFF3FFu, 0xFFFFFFFFu);
      build = 4;
      break;
    case 38: case 71:
      // With index 4, FirFilterInPlace runs in sig_ssse3bc while ConvertShortToFloat still runs in
      // sig_ssse3.
      build = 4;
      break;
    case 70:
      // In every row cell 5 equals cell 4, so this differs from build 4 only in the stored index.
      build = 5;
      break;
    default:
      return SigUnknownProcessorType;
  }
  SigDispatchIndex = build;
  SigDispatchMode = mode;
  return SigOk;
}
