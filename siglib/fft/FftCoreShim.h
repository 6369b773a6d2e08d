// TEMPORARY bridge from the FFT engine to the signal-library core: the status codes, aligned memory
// and zeroing now come from siglib/core; only the allocation-failure hook of the tests is kept here.
#pragma once
#include "siglib/core/SigCore.h"

namespace fft_core_shim {
using sig_common::SigAlloc;
using sig_common::SigFree;
// Test hook: the next `count` allocations after `skip` successful ones fail.
void SetAllocFailure(int skip, int count);
int LiveBlocks();
}  // namespace fft_core_shim

using fft_core_shim::SigAlloc;
using fft_core_shim::SigFree;
