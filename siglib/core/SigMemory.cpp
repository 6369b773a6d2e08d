// Aligned memory: every block of the library is 32-byte aligned and remembers its raw address in
// the word just before it.
#include "siglib/core/SigCore.h"

#include <cstdlib>

namespace sig_common {

SigMemoryHookTable SigMemoryHooks = {&std::malloc, &std::calloc, &std::realloc, &std::free};

namespace {
// The raw block is 36 bytes longer than asked, so the largest byte count whose raw size still
// fits in a signed 32-bit word is 2^31 - 37.
constexpr int32_t kAlignSlack = 36;
constexpr int32_t kMaxBytes = INT32_MAX - kAlignSlack;
}  // namespace

void* SigAlignedAlloc(int32_t bytes) {
  if (bytes <= 0 || bytes > kMaxBytes) return nullptr;
  void* raw = SigMemoryHooks.allocate(static_cast<size_t>(bytes) + kAlignSlack);
  if (!raw) return nullptr;
  // 4 to 35 bytes past the raw address, so the word before the block is inside the raw block.
  uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + 35) & ~static_cast<uintptr_t>(31);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void SigAlignedFree(void* block) {
  if (!block) return;
  SigMemoryHooks.release(static_cast<void**>(block)[-1]);
}

void* SigAlloc(int32_t bytes) { return SigAlignedAlloc(bytes); }

double* SigAllocDoubles(int32_t count) {
  if (count <= 0 || count > kMaxBytes / 8) return nullptr;
  return static_cast<double*>(SigAlignedAlloc(count * 8));
}

float* SigAllocFloats(int32_t count) {
  if (count <= 0 || count > kMaxBytes / 4) return nullptr;
  return static_cast<float*>(SigAlignedAlloc(count * 4));
}

void SigFree(void* block) { SigAlignedFree(block); }

}  // namespace sig_common
