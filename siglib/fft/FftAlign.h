// The 32-byte grid that the FFT's states, tables and work areas are laid out on.
#pragma once
#include <cstdint>

namespace fft_align {

// x rounded up to a multiple of 32.
inline int RoundUp32(int x) { return (x + 31) & ~31; }

// The first 32-byte boundary at or after p.
template <class T>
T* NextBoundary(const void* p) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t(31));
}

}  // namespace fft_align
