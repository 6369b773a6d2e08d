// TEMPORARY local stand-in for the signal-library core (status codes, aligned memory, zeroing) until
// siglib/core provides them; it is replaced by the core headers and removed then.
#pragma once
#include <cstdint>

using SigStatus = int32_t;
constexpr SigStatus SigOk = 0;
constexpr SigStatus SigBadLength = -6;
constexpr SigStatus SigNullPointer = -8;
constexpr SigStatus SigOutOfMemory = -9;
constexpr SigStatus SigBadTransformOrder = -15;
constexpr SigStatus SigBadScaleFlag = -16;
constexpr SigStatus SigWrongObject = -17;

namespace fft_core_shim {
void* SigAlloc(int bytes);
void SigFree(void* block);
// Test hook: the next `count` allocations after `skip` successful ones fail.
void SetAllocFailure(int skip, int count);
int LiveBlocks();
}  // namespace fft_core_shim

using fft_core_shim::SigAlloc;
using fft_core_shim::SigFree;

namespace sig_generic {
void* VecZeroBytes(void* dst, int n);
SigStatus VecZeroDoubles(double* dst, int n);
}  // namespace sig_generic
