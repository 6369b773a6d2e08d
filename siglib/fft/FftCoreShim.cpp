// TEMPORARY: see FftCoreShim.h. Allocation failures are injected through the core's hook table.
#include "siglib/fft/FftCoreShim.h"

#include <cstdlib>

namespace fft_core_shim {
namespace {
int g_skip = 0, g_fail = 0;

void* FailingAllocate(size_t bytes) {
  if (g_fail > 0) {
    if (g_skip > 0) {
      --g_skip;
    } else {
      if (--g_fail == 0) sig_common::SigMemoryHooks.allocate = &std::malloc;
      return nullptr;
    }
  }
  return std::malloc(bytes);
}
}  // namespace

void SetAllocFailure(int skip, int count) {
  g_skip = skip;
  g_fail = count;
  sig_common::SigMemoryHooks.allocate = count > 0 ? &FailingAllocate : &std::malloc;
}
int LiveBlocks() { return 0; }
}  // namespace fft_core_shim
