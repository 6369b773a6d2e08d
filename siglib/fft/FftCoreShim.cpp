// TEMPORARY: see FftCoreShim.h.
#include "siglib/fft/FftCoreShim.h"

#include <cstdlib>
#include <cstring>

namespace fft_core_shim {
namespace {
int g_skip = 0, g_fail = 0, g_live = 0;
}
void SetAllocFailure(int skip, int count) { g_skip = skip; g_fail = count; }
int LiveBlocks() { return g_live; }

void* SigAlloc(int bytes) {
  if (bytes <= 0) return nullptr;
  if (g_fail > 0) {
    if (g_skip > 0) --g_skip;
    else { --g_fail; return nullptr; }
  }
  char* raw = static_cast<char*>(std::malloc(static_cast<size_t>(bytes) + 36));
  if (!raw) return nullptr;
  uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + 4 + 31) & ~uintptr_t(31);
  reinterpret_cast<void**>(p)[-1] = raw;
  ++g_live;
  return reinterpret_cast<void*>(p);
}

void SigFree(void* block) {
  if (!block) return;
  --g_live;
  std::free(static_cast<void**>(block)[-1]);
}
}  // namespace fft_core_shim

namespace sig_generic {
void* VecZeroBytes(void* dst, int n) {
  if (n > 0) std::memset(dst, 0, static_cast<size_t>(n));
  return dst;
}
SigStatus VecZeroDoubles(double* dst, int n) {
  if (!dst) return SigNullPointer;
  if (n <= 0) return SigBadLength;
  VecZeroBytes(dst, n * 8);
  return SigOk;
}
}  // namespace sig_generic
