// Real FFT engine: the real-FFT state, its size query and initialisation, and the real forward and
// inverse transforms with packed spectrum multiplication.
//
// A state is sized and filled by one build's FftRealGetSize/FftRealInit (or FftRealCreate) and used
// only by that build's transforms, because the table layouts differ between builds. The generic
// build's routines live in namespace sig_generic; FftRealGetWorkSize, FftRealDestroy and the block
// combine passes serve every build.
#pragma once
#include <cstdint>

#include "siglib/core/SigCore.h"

constexpr int32_t FftRealStateId = 9;

// Which code's FftRealInit laid out a state's tables (FftRealState::maker). Every build's transforms
// refuse a state of another maker: its tables are in another layout. Builds 3 to 5 run one code, but
// builds 4 and 5 split their large orders apart from build 3, so they make states of their own.
constexpr int32_t FftMakerGeneric = 1;
constexpr int32_t FftMakerSse2 = 2;
constexpr int32_t FftMakerSse3 = 3;
constexpr int32_t FftMakerSsse3A = 4;   // build 3
constexpr int32_t FftMakerSsse3BC = 5;  // builds 4 and 5

// Scaling flags: exactly one of these.
constexpr int FftScaleForward = 1;  // forward times 1/N
constexpr int FftScaleInverse = 2;  // inverse times 1/N
constexpr int FftScaleSqrt = 4;     // both directions times 1/sqrt(N)
constexpr int FftScaleNone = 8;

constexpr int FftMaxRealOrder = 26;

// The state header. It begins on a 32-byte boundary of its block and the tables follow it in the
// same block. Every field that an order does not use reads 0 (null).
struct FftRealState {
  int32_t id;            // FftRealStateId while valid, 0 otherwise
  int32_t order;         // real order, N = 2^order
  int32_t scaleForward;  // 1 when the forward result is multiplied by `scale`
  int32_t scaleInverse;  // 1 when the inverse result is multiplied by `scale`
  double scale;          // 1/N, 1/sqrt(N), or 0.0 for FftScaleNone
  int32_t hint;          // stored unchanged, read by no routine
  int32_t workBytes;     // work area a transform needs (0 for none)
  int32_t ownsMemory;    // 1 when FftRealDestroy releases the block
  int32_t maker;         // FftMaker* of the code that built the tables
  int32_t* swapPairs;               // bit-reversal table of the complex order
  double* twiddles;                 // radix-4 twiddles of the (deepest) complex passes
  double* combineTwiddles;          // block-combine table of the large-order block method
  double* combineTwiddlesLarge;     // unused by the generic build
  double* realForwardTwiddles;      // real post-processing twiddles
  double* realInverseTwiddles;      // real pre-processing twiddles
  double* leafTwiddles[3];          // per recursion depth: radix-4 table of the column transforms
  double* columnTwiddles[3];        // per recursion depth: column twiddle matrix
};

static_assert(sizeof(void*) != 4 || sizeof(FftRealState) == 88, "the header is 88 bytes on 32-bit");

// Shared by every build.
SigStatus FftRealGetWorkSize(const FftRealState* state, int* bytes);
SigStatus FftRealDestroy(FftRealState* state);

// Joins n/blockSize transformed blocks (decimation in time, each block in natural order) into the
// n-point transform in place. `twiddles` holds n/4 entries (cos(2*pi*i/n), -sin(2*pi*i/n)).
// `direction` is not read. stripWidth counts doubles; a call with n/blockSize < 2, a stripWidth below
// 4 or not a power of two, or a blockSize below stripWidth returns without touching data.
void FftBlockCombineForward(double* data, int n, int blockSize, const double* twiddles, int direction,
                            int stripWidth);
void FftBlockCombineInverse(double* data, int n, int blockSize, const double* twiddles, int direction,
                            int stripWidth);

namespace sig_generic {

// Sizes in bytes of the state block, the init buffer (needed by FftRealInit from order 11 on) and the
// work buffer of one transform call.
SigStatus FftRealGetSize(int order, int flag, int hint, int* stateBytes, int* initBytes, int* workBytes);
// Builds a state in mem (at least stateBytes) and stores its address (mem rounded up to 32) in *out.
SigStatus FftRealInit(FftRealState** out, int order, int flag, int hint, void* mem, void* initBuf);
// Allocates and builds a state that owns its block; *out is written only on success.
SigStatus FftRealCreate(FftRealState** out, int order, int flag, int hint);

// N reals -> packed spectrum (X0, X(N/2), then Re/Im of bins 1..N/2-1), and back. src == dst is
// allowed; work is null or at least FftRealGetWorkSize bytes.
SigStatus FftRealForward(const double* src, double* dst, const FftRealState* state, void* work);
SigStatus FftRealInverse(const double* src, double* dst, const FftRealState* state, void* work);

// The forward transform, then dst *= spectrum as FftSpectrumMultiply (spectrum, dst, N) does, bit for
// bit; one pass less over the data. A null spectrum is SigNullPointer, tested after the state.
SigStatus FftRealForwardMultiply(const double* src, double* dst, const double* spectrum,
                                 const FftRealState* state, void* work);

// srcDst *= src, element by element, for two packed spectra of n doubles.
SigStatus FftSpectrumMultiply(const double* src, double* srcDst, int n);

}  // namespace sig_generic
